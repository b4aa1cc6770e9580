#pragma once

// The rules' case tables: a caller, a request and the verdict, run against one Rules. Each area
// has its table in its own file.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kovrel/cloud/company.h"
#include "kovrel/cloud/error.h"
#include "rules/rules.h"

namespace kovrel::server::testing {

using Access = Rules::StorageAccess;

inline Caller callerOf(const std::string& email) {
  Caller caller;
  caller.uid = "uid-1";
  caller.email = email;
  caller.domain = cloud::companyRoot(email);
  return caller;
}

struct Case {
  const char* what;
  std::string email;
  std::function<void(const Rules&, const Caller&)> request;
  bool allowed;
};

inline void get(const Rules& rules, const Caller& caller, const std::string& path) {
  rules.checkGet(caller, cloud::Path::parse(path));
}
inline void query(const Rules& rules, const Caller& caller, const cloud::Query& query) {
  rules.checkQuery(caller, query);
}
inline void write(const Rules& rules, const Caller& caller, std::vector<std::string> paths) {
  std::vector<cloud::Write> writes;
  for (auto& path : paths) writes.push_back(cloud::Write{cloud::Write::Kind::Set, cloud::Path::parse(path), {}, {}});
  rules.checkWrites(caller, writes);
}
inline void writeKind(const Rules& rules, const Caller& caller, cloud::Write::Kind kind, const std::string& path) {
  rules.checkWrites(caller, {cloud::Write{kind, cloud::Path::parse(path), {}, {}}});
}
inline void writeFields(const Rules& rules, const Caller& caller, cloud::Write::Kind kind, const std::string& path,
                        cloud::Map fields) {
  rules.checkWrites(caller, {cloud::Write{kind, cloud::Path::parse(path), std::move(fields), {}}});
}
inline void storage(const Rules& rules, const Caller& caller, const std::string& path, Access access) {
  rules.checkStorage(caller, cloud::Path::parse(path), access);
}

// The state a commit check reads: the documents after the commit, as the store's view has them;
// or the stored documents that other checks read.
class MemoryView : public ReadView {
 public:
  std::map<std::string, cloud::Document> documents;

  std::optional<cloud::Document> get(const cloud::Path& path) override {
    auto it = documents.find(path.str());
    if (it == documents.end()) return std::nullopt;
    return it->second;
  }
  std::vector<cloud::Document> query(const cloud::Query& query) override {
    std::vector<cloud::Document> all;
    for (const auto& [path, doc] : documents) all.push_back(doc);
    return query.apply(std::move(all));
  }
};

inline cloud::Document docAt(const std::string& path, cloud::Map fields) {
  cloud::Document doc;
  doc.path = cloud::Path::parse(path);
  doc.fields = std::move(fields);
  return doc;
}

// Every refusal is permission-denied. `stored` is what the rules find when they read the store
// (a contact entry, a company's rules, a group's members).
inline void expectVerdicts(const std::vector<Case>& cases, std::shared_ptr<ReadView> stored) {
  Rules rules(std::move(stored));
  for (const auto& c : cases) {
    auto caller = callerOf(c.email);
    try {
      c.request(rules, caller);
      EXPECT_TRUE(c.allowed) << c.what << ": allowed, should be refused";
    } catch (const cloud::Error& e) {
      EXPECT_FALSE(c.allowed) << c.what << ": refused (" << e.what() << "), should be allowed";
      EXPECT_EQ(e.code(), cloud::code::kPermissionDenied) << c.what;
    }
  }
}

inline void expectVerdicts(const std::vector<Case>& cases, const std::vector<cloud::Document>& stored = {}) {
  auto view = std::make_shared<MemoryView>();
  for (const auto& doc : stored) view->documents[doc.path.str()] = doc;
  expectVerdicts(cases, std::move(view));
}

struct CommitCase {
  const char* what;
  std::string path;
  std::optional<cloud::Map> before;
  std::optional<cloud::Map> after;
  std::vector<cloud::Document> others;  // further stored documents
  bool allowed;
};

// Each case is one change of a commit by `caller`, checked against its stored state.
inline void expectCommitVerdicts(const Caller& caller, const std::vector<CommitCase>& cases) {
  Rules rules;
  for (const auto& c : cases) {
    MemoryView view;
    for (const auto& doc : c.others) view.documents[doc.path.str()] = doc;
    cloud::DocumentChange change{cloud::Path::parse(c.path), std::nullopt, std::nullopt};
    if (c.before) change.before = docAt(c.path, *c.before);
    if (c.after) {
      change.after = docAt(c.path, *c.after);
      view.documents[c.path] = *change.after;
    } else {
      view.documents.erase(c.path);
    }
    try {
      rules.commitCheck(caller)({change}, view);
      EXPECT_TRUE(c.allowed) << c.what << ": allowed, should be refused";
    } catch (const cloud::Error& e) {
      EXPECT_FALSE(c.allowed) << c.what << ": refused (" << e.what() << "), should be allowed";
      EXPECT_EQ(e.code(), cloud::code::kPermissionDenied) << c.what;
    }
  }
}

}  // namespace kovrel::server::testing
