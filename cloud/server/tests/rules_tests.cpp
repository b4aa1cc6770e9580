// Who may read and write what: one table of callers, requests and verdicts.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "kovrel/cloud/company.h"
#include "kovrel/cloud/error.h"
#include "rules/rules.h"

namespace kovrel::server {
namespace {

using cloud::Path;
using cloud::Query;
using Access = Rules::StorageAccess;

// Every caller gets the same uid, "uid-1", whatever the address. The tables rely on this: a record
// under uids/uid-1 is the caller's own, and one under another id belongs to somebody else. The
// address is kept exactly as given, while the domain is derived from it by companyRoot.
Caller callerOf(const std::string& email) {
  Caller caller;
  caller.uid = "uid-1";
  caller.email = email;
  caller.domain = cloud::companyRoot(email);
  return caller;
}

// One row of the table. `request` makes a call on the rules and returns nothing: a refusal is a
// thrown cloud::Error, and a normal return means allowed. Since it is a std::function, reads,
// queries, writes and storage requests share one loop. `what` only labels a failure.
struct Case {
  const char* what;
  std::string email;
  std::function<void(const Rules&, const Caller&)> request;
  bool allowed;
};

void get(const Rules& rules, const Caller& caller, const std::string& path) {
  rules.checkGet(caller, Path::parse(path));
}
// Puts all paths into one batch of Set writes and has it judged by a single checkWrites call, so a
// row with several paths tests the verdict on the batch. The writes carry no fields, so these rows
// test paths and kinds, not contents.
void write(const Rules& rules, const Caller& caller, std::vector<std::string> paths) {
  std::vector<cloud::Write> writes;
  for (auto& path : paths) writes.push_back(cloud::Write{cloud::Write::Kind::Set, Path::parse(path), {}, {}});
  rules.checkWrites(caller, writes);
}
// For rows where the verdict depends on the kind of write: users/e1 is allowed as a Set through
// write(), but refused as an Update or a Delete.
void writeKind(const Rules& rules, const Caller& caller, cloud::Write::Kind kind, const std::string& path) {
  rules.checkWrites(caller, {cloud::Write{kind, Path::parse(path), {}, {}}});
}
void storage(const Rules& rules, const Caller& caller, const std::string& path, Access access) {
  rules.checkStorage(caller, Path::parse(path), access);
}

TEST(RulesTest, CallersReachOnlyTheirOwnDomain) {
  // Most refusals sit beside an allowed row that differs in one respect. acme.com.evil shows that
  // the domain must match a whole path segment and not just its beginning, and ACME.com shows that
  // the path is compared with its letter case, although the caller's address may be in mixed case.
  const std::vector<Case> cases = {
      {"own document", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/u1"); }, true},
      {"own deep document", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/chats/rooms/r1/messages/m1"); },
       true},
      {"mixed-case address", "Ann@ACME.Com", [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/u1"); }, true},
      {"other domain", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "other.org/users/uids/u1"); }, false},
      {"domain prefix", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com.evil/users/uids/u1"); }, false},
      {"domain lower than path", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "ACME.com/users/uids/u1"); }, false},
      {"subdomain", "ann@mail.acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/u1"); }, false},
      {"root-level collection", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "users/u1"); }, false},
      {"domain deeper in path", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "users/acme.com"); }, false},
      {"no domain", "", [](auto& r, auto& c) { get(r, c, "x/y"); }, false},

      {"query own collection", "ann@acme.com",
       [](auto& r, auto& c) { r.checkQuery(c, Query::of(Path::parse("acme.com/chats/rooms/r1/messages"))); }, true},
      {"query the domain collection", "ann@acme.com",
       [](auto& r, auto& c) { r.checkQuery(c, Query::of(Path::parse("acme.com"))); }, true},
      {"query other domain", "ann@acme.com",
       [](auto& r, auto& c) { r.checkQuery(c, Query::of(Path::parse("other.org/chats/rooms"))); }, false},
      {"query root-level collection", "ann@acme.com",
       [](auto& r, auto& c) { r.checkQuery(c, Query::of(Path::parse("users"))); }, false},
      {"collection group", "ann@acme.com", [](auto& r, auto& c) { r.checkQuery(c, Query::group("uids")); }, false},
      {"collection group named like the domain", "ann@acme.com",
       [](auto& r, auto& c) { r.checkQuery(c, Query::group("acme.com")); }, false},

      {"write own", "ann@acme.com",
       [](auto& r, auto& c) {
         // Both paths are outside the users collection, where narrower rules hold, and they differ
         // in depth: two segments and four.
         write(r, c, {"acme.com/a", "acme.com/c/d/e"});
       },
       true},
      {"write one foreign among own", "ann@acme.com",
       [](auto& r, auto& c) {
         // The first path would pass alone, as the row above shows, so this refusal can only come
         // from the second one: a single foreign path refuses the whole batch.
         write(r, c, {"acme.com/a", "other.org/a"});
       },
       false},
      {"write root-level", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"chats/u1"}); }, false},
      {"write under a reserved name used as domain", "ann@users",
       [](auto& r, auto& c) { write(r, c, {"users/users/uids/uid-1"}); }, false},

      // Sign-up: of the user records, only the caller's own (its keys are checked at commit).
      {"write own user record", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"acme.com/users/uids/uid-1"}); },
       true},
      {"write another user's record", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/users/uids/uid-2"}); }, false},
      {"write own record in another domain", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"other.org/users/uids/uid-1"}); }, false},
      {"write own contact entry", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/users/uids/uid-1/addedUsers/uid-7"}); }, true},
      {"add self to another's contacts", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/users/uids/uid-7/addedUsers/uid-1"}); }, false},
      {"write another's contact entry", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/users/uids/uid-7/addedUsers/uid-8"}); }, false},
      {"write the users document", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"acme.com/users"}); }, false},
      {"write elsewhere under a user record", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/users/uids/uid-1/other/x"}); }, false},
      {"write beside uids", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"acme.com/users/admins/uid-1"}); },
       false},

      // Registration: the company's rules (the administrator is checked at commit) and its entry.
      {"write own domain rules", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"master_admin_control/acme.com"}); },
       true},
      {"write another domain's rules", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"master_admin_control/other.org"}); }, false},
      {"delete own domain rules", "ann@acme.com",
       [](auto& r, auto& c) { writeKind(r, c, cloud::Write::Kind::Delete, "master_admin_control/acme.com"); }, false},
      {"add a registration entry", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"users/e1"}); }, true},
      {"update a registration entry", "ann@acme.com",
       [](auto& r, auto& c) { writeKind(r, c, cloud::Write::Kind::Update, "users/e1"); }, false},
      {"delete a registration entry", "ann@acme.com",
       [](auto& r, auto& c) { writeKind(r, c, cloud::Write::Kind::Delete, "users/e1"); }, false},
      {"read own domain rules", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "master_admin_control/acme.com"); },
       true},
      {"read another domain's rules", "ann@acme.com",
       [](auto& r, auto& c) { get(r, c, "master_admin_control/other.org"); }, false},
      {"query all domain rules", "ann@acme.com",
       [](auto& r, auto& c) { r.checkQuery(c, Query::of(Path::parse("master_admin_control"))); }, false},
      {"read a registration entry", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "users/e1"); }, false},

      {"storage under group chats", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "group_chats/acme.com/r1/photo.jpg", Access::Write); }, true},
      {"storage profile image", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "profile_images/acme.com/u1.png", Access::Read); }, true},
      {"storage domain first", "ann@acme.com", [](auto& r, auto& c) { storage(r, c, "acme.com/x.txt", Access::Read); },
       true},
      {"storage list own folder", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "group_chats/acme.com", Access::List); }, true},
      {"storage other domain", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "group_chats/other.org/r1/photo.jpg", Access::Read); }, false},
      {"storage domain third", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "a/b/acme.com/x.txt", Access::Write); }, false},
      {"storage list top folder", "ann@acme.com", [](auto& r, auto& c) { storage(r, c, "group_chats", Access::List); },
       false},
  };

  // One Rules object serves all rows. The requests take it as const, so no row can influence the
  // verdict of a later one.
  Rules rules;
  for (const auto& c : cases) {
    auto caller = callerOf(c.email);
    try {
      // Control reaches the next line only if nothing was thrown, so a row that expects a refusal
      // fails there. The expectations are not fatal, so the remaining rows still run and one run
      // shows all wrong verdicts.
      c.request(rules, caller);
      EXPECT_TRUE(c.allowed) << c.what << ": allowed, should be refused";
    } catch (const cloud::Error& e) {
      EXPECT_FALSE(c.allowed) << c.what << ": refused (" << e.what() << "), should be allowed";
      // Without this check a row could pass for the wrong reason, with some other cloud::Error
      // counted as a refusal.
      EXPECT_EQ(e.code(), cloud::code::kPermissionDenied) << c.what;
    }
  }
}

// The state a commit check reads: the documents after the commit, as the store's view has them.
class MemoryView : public ReadView {
 public:
  // Keyed by the document's full path as text, the same form that get() looks up. Whoever fills
  // the map must use the document's own path as its key.
  std::map<std::string, cloud::Document> documents;

  // Returns a copy, and an absent document is an empty optional rather than an error, so a check
  // can ask whether a record exists.
  std::optional<cloud::Document> get(const Path& path) override {
    auto it = documents.find(path.str());
    if (it == documents.end()) return std::nullopt;
    return it->second;
  }
  // Does no selecting itself: documents of all collections and domains are handed to Query::apply,
  // which decides what matches. The rows that store a document of other.org beside the caller's
  // depend on that selection.
  std::vector<cloud::Document> query(const Query& query) override {
    std::vector<cloud::Document> all;
    for (const auto& [path, doc] : documents) all.push_back(doc);
    return query.apply(std::move(all));
  }
};

// Fills in path and fields only; whatever else a Document holds keeps its default.
cloud::Document docAt(const std::string& path, cloud::Map fields) {
  cloud::Document doc;
  doc.path = Path::parse(path);
  doc.fields = std::move(fields);
  return doc;
}

// One commit of a single change. An empty `before` means the document is created, an empty `after`
// that it is deleted, and both set that it is changed. `others` should not contain `path` itself,
// because the loop overwrites or erases that entry.
struct CommitCase {
  const char* what;
  std::string path;
  std::optional<cloud::Map> before;
  std::optional<cloud::Map> after;
  std::vector<cloud::Document> others;  // further stored documents
  bool allowed;
};

TEST(RulesTest, CommitChecksDecideSignUpAndRegistrationOnTheStoredState) {
  const std::string own = "acme.com/users/uids/uid-1";
  const std::string entry = "users/e1";
  const cloud::Map admin{{"isAdmin", true}};
  const cloud::Map plain{{"firstName", "Ann"}};
  // An administrator, but not the caller. In the row where the caller has no record, this shows
  // that a colleague's flag does not give the caller the right to write the domain's rules.
  const auto colleague = docAt("acme.com/users/uids/uid-2", {{"isAdmin", true}});
  const auto ownAdmin = docAt(own, admin);
  const auto ownPlain = docAt(own, {{"isAdmin", false}});
  const cloud::Map registration{{"email", "Ann@acme.com"}, {"domain", "acme.com"}, {"first_name", "Ann"}};
  // Copies the valid registration and replaces or adds one key, so that a refused row differs from
  // the accepted one in just that field and the refusal can be traced to it.
  auto registrationWith = [&](const char* key, cloud::Value value) {
    auto fields = registration;
    fields[key] = std::move(value);
    return fields;
  };

  // The first three rows show the pattern. The caller creates its record with isAdmin true: alone
  // in the domain it is allowed, beside uid-2 of acme.com it is refused, and beside uid-2 of
  // other.org it is allowed again. Later rows change the flags on an existing record, where even
  // giving isAdmin up is refused.
  const std::vector<CommitCase> cases = {
      {"first record of the domain as administrator", own, std::nullopt, admin, {}, true},
      {"administrator while another record exists", own, std::nullopt, admin, {colleague}, false},
      {"administrator beside a record of another domain", own, std::nullopt, admin,
       {docAt("other.org/users/uids/uid-2", {})}, true},
      {"not administrator while another record exists", own, std::nullopt, cloud::Map{{"isAdmin", false}}, {colleague},
       true},
      {"administrator flag set on an existing record later", own, plain, cloud::Map{{"firstName", "Ann"}, {"isAdmin", true}},
       {colleague}, false},
      {"administrator flag given up", own, admin, cloud::Map{{"isAdmin", false}}, {}, false},
      {"administrator flag raised", own, cloud::Map{{"isAdmin", false}}, admin, {}, false},
      {"administrator flag not a bool", own, std::nullopt, cloud::Map{{"isAdmin", "yes"}}, {}, false},
      {"profile change keeps the flags", own, cloud::Map{{"isAdmin", true}, {"isMaster", true}},
       cloud::Map{{"isAdmin", true}, {"isMaster", true}, {"firstName", "Ann"}}, {colleague}, true},
      {"isMaster set", own, plain, cloud::Map{{"firstName", "Ann"}, {"isMaster", true}}, {}, false},
      {"isMaster false on a new record", own, std::nullopt, cloud::Map{{"isMaster", false}}, {}, false},
      {"isMaster removed by a set", own, cloud::Map{{"isMaster", true}}, plain, {}, false},
      {"isBlocked cleared", own, cloud::Map{{"isBlocked", true}}, cloud::Map{{"isBlocked", false}}, {}, false},
      {"blocked record deleted", own, cloud::Map{{"isBlocked", true}}, std::nullopt, {}, false},
      {"plain record deleted", own, plain, std::nullopt, {}, true},

      {"domain rules by the administrator", "master_admin_control/acme.com", std::nullopt, cloud::Map{{"away_time", 30}},
       {ownAdmin}, true},
      {"domain rules by a user who is not administrator", "master_admin_control/acme.com", std::nullopt,
       cloud::Map{{"away_time", 30}}, {ownPlain}, false},
      {"domain rules by a user without a record", "master_admin_control/acme.com", std::nullopt,
       cloud::Map{{"away_time", 30}}, {colleague}, false},

      {"registration with own address and domain", entry, std::nullopt, registration,
       {docAt("users/e0", {{"domain", "other.org"}})}, true},
      {"registration with another address", entry, std::nullopt, registrationWith("email", "bob@acme.com"), {}, false},
      {"registration with the address in other letter case", entry, std::nullopt,
       registrationWith("email", "ann@acme.com"), {}, false},
      {"registration with another domain", entry, std::nullopt, registrationWith("domain", "other.org"), {}, false},
      {"registration without a domain", entry, std::nullopt, cloud::Map{{"email", "Ann@acme.com"}}, {}, false},
      {"second registration of the domain", entry, std::nullopt, registration,
       {docAt("users/e0", {{"domain", "acme.com"}})}, false},
      {"registration entry changed", entry, registration, registrationWith("first_name", "Anne"), {}, false},
  };

  Rules rules;
  Caller caller = callerOf("Ann@acme.com");
  for (const auto& c : cases) {
    // A new view for each row, so documents of one row cannot count as existing records in the
    // next.
    MemoryView view;
    // The other documents go in first; the changed document is then laid over them, which gives
    // the state after the commit.
    for (const auto& doc : c.others) view.documents[doc.path.str()] = doc;
    cloud::DocumentChange change{Path::parse(c.path), std::nullopt, std::nullopt};
    // The old state goes into the change only. The view stands for the time after the commit, so a
    // check that compares old and new flags has to take the old ones from the change.
    if (c.before) change.before = docAt(c.path, *c.before);
    if (c.after) {
      change.after = docAt(c.path, *c.after);
      // Stores the same document that the change carries, so the change and the view agree. The
      // caller's new record is therefore itself among the results when a check queries the
      // domain's records, and must not be mistaken for another user's.
      view.documents[c.path] = *change.after;
    } else {
      // A deleted document must not be visible after the commit. If it was never stored, erase
      // does nothing.
      view.documents.erase(c.path);
    }
    try {
      // commitCheck binds the caller and returns a function, which is called here at once with a
      // list of one change and the view. As in the first test, a refusal is an exception and a
      // normal return lets the commit through.
      rules.commitCheck(caller)({change}, view);
      EXPECT_TRUE(c.allowed) << c.what << ": allowed, should be refused";
    } catch (const cloud::Error& e) {
      EXPECT_FALSE(c.allowed) << c.what << ": refused (" << e.what() << "), should be allowed";
      // Holds a refusal at commit to the same error code as a refusal of the request.
      EXPECT_EQ(e.code(), cloud::code::kPermissionDenied) << c.what;
    }
  }
}

}  // namespace
}  // namespace kovrel::server
