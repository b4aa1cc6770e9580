// The front of the rules: each request's paths are classified (paths.h) and handed to the rules
// of their kind, which live in one file per area (area.h). What no rule allows is refused.

#include "rules/rules.h"

#include <algorithm>

#include "rules/area.h"
#include "rules/paths.h"

namespace kovrel::server {

namespace {

using rules::KindRules;
using rules::PathKind;

const KindRules& rulesFor(PathKind kind) {
  switch (kind) {
    case PathKind::CompanyRecord:
      return rules::company::kRecord;
    case PathKind::UsersTree:
      return rules::accounts::kUsersTree;
    case PathKind::UserRecord:
      return rules::accounts::kUserRecord;
    case PathKind::ContactEntry:
      return rules::accounts::kContactEntry;
    case PathKind::DomainRules:
      return rules::accounts::kDomainRules;
    case PathKind::RegistrationEntry:
      return rules::accounts::kRegistrationEntry;
    case PathKind::GroupsTree:
      return rules::groups::kTree;
    case PathKind::GroupRecord:
      return rules::groups::kRecord;
    case PathKind::GroupMessage:
      return rules::groups::kMessage;
    case PathKind::GroupTypingMarker:
      return rules::groups::kTypingMarker;
    case PathKind::GroupUpload:
      return rules::storage::kGroupUpload;
    case PathKind::ProfileImage:
      return rules::storage::kProfileImage;
    case PathKind::UploadsTree:
      return rules::storage::kUploadsTree;
    case PathKind::StorageObject:
      return rules::storage::kObject;
  }
  rules::deny();
}

bool checkedAtCommit(const cloud::Path& path) {
  return rulesFor(rules::classifyDocument(path).kind).change != nullptr;
}

// Reads through the store itself, outside any commit.
class StoreView : public ReadView {
 public:
  explicit StoreView(DocumentStore& store) : _store(store) {}
  std::optional<cloud::Document> get(const cloud::Path& path) override { return _store.get(path); }
  std::vector<cloud::Document> query(const cloud::Query& query) override { return _store.query(query); }

 private:
  DocumentStore& _store;
};

}  // namespace

Rules::Rules(DocumentStore& store) : _stored(std::make_shared<StoreView>(store)) {}

void Rules::checkGet(const Caller& caller, const cloud::Path& document) const {
  auto target = rules::classifyDocument(document);
  target.stored = _stored.get();
  const auto check = rulesFor(target.kind).get;
  if (!check) rules::deny();
  check(caller, target);
}

// Collection-group queries across companies are not open to anyone yet.
void Rules::checkQuery(const Caller& caller, const cloud::Query& query) const {
  if (query.collectionGroup) rules::deny();
  auto target = rules::classifyDocument(query.collection);
  target.stored = _stored.get();
  const auto check = rulesFor(target.kind).query;
  if (!check) rules::deny();
  check(caller, query, target);
}

void Rules::checkWrites(const Caller& caller, const std::vector<cloud::Write>& writes) const {
  for (const auto& write : writes) {
    const auto target = rules::classifyDocument(write.path);
    const auto check = rulesFor(target.kind).write;
    if (!check) rules::deny();
    check(caller, write, target);
  }
}

CommitCheck Rules::commitCheck(const Caller& caller) const {
  return [caller](const std::vector<cloud::DocumentChange>& changes, ReadView& view) {
    for (const auto& change : changes) {
      const auto target = rules::classifyDocument(change.path);
      if (const auto check = rulesFor(target.kind).change) check(caller, change, target, view);
    }
  };
}

// A commit has one change per written path, so writes that touch no kind checked at commit make a
// check that passes every time; none at all spares the store the work around one.
CommitCheck Rules::commitCheck(const Caller& caller, const std::vector<cloud::Write>& writes) const {
  const bool needed =
      std::any_of(writes.begin(), writes.end(), [](const cloud::Write& write) { return checkedAtCommit(write.path); });
  return needed ? commitCheck(caller) : CommitCheck();
}

void Rules::checkStorage(const Caller& caller, const cloud::Path& path, StorageAccess access) const {
  auto target = rules::classifyObject(path);
  target.stored = _stored.get();
  const auto check = rulesFor(target.kind).object;
  if (!check) rules::deny();
  check(caller, target, access);
}

Rules::StorageWrite Rules::storageWrite(const cloud::Path& path) const {
  const auto& kind = rulesFor(rules::classifyObject(path).kind);
  return StorageWrite{kind.createOnly, kind.maxObjectBytes};
}

}  // namespace kovrel::server
