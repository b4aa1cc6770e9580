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
    case PathKind::ContactList:
      return rules::accounts::kContactList;
    case PathKind::DomainRules:
      return rules::accounts::kDomainRules;
    case PathKind::RegistrationEntry:
      return rules::accounts::kRegistrationEntry;
    case PathKind::ChatRoom:
      return rules::chats::kRoom;
    case PathKind::ChatMessage:
      return rules::chats::kMessage;
    case PathKind::ChatsTree:
      return rules::chats::kTree;
    case PathKind::TypingMarker:
      return rules::chats::kTypingMarker;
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
    case PathKind::ChatUpload:
      return rules::chats::kUpload;
    case PathKind::DomainSettings:
      return rules::portals::kDomainSettings;
    case PathKind::Slide:
      return rules::portals::kSlide;
  }
  rules::deny();
}

bool checkedAtCommit(const cloud::Write& write) {
  const auto& kind = rulesFor(rules::classifyDocument(write.path).kind);
  return kind.change && (!kind.checkedAtCommit || kind.checkedAtCommit(write));
}

// The first key of a dotted field path ("location.latitude" names `location`).
std::string_view topKey(std::string_view fieldPath) { return fieldPath.substr(0, fieldPath.find('.')); }

bool isPrivate(const KindRules& kind, std::string_view fieldPath) {
  const auto key = topKey(fieldPath);
  return std::find(kind.privateKeys.begin(), kind.privateKeys.end(), key) != kind.privateKeys.end();
}

// Reads that find nothing: for Rules made without a store.
class NoReads final : public ReadView {
 public:
  std::optional<cloud::Document> get(const cloud::Path&) override { return std::nullopt; }
  std::vector<cloud::Document> query(const cloud::Query&) override { return {}; }
};

class StoreReads final : public ReadView {
 public:
  explicit StoreReads(DocumentStore& store) : _store(store) {}
  std::optional<cloud::Document> get(const cloud::Path& path) override { return _store.get(path); }
  std::vector<cloud::Document> query(const cloud::Query& query) override { return _store.query(query); }

 private:
  DocumentStore& _store;
};

}  // namespace

Rules::Rules() : _stored(std::make_shared<NoReads>()) {}

Rules::Rules(std::shared_ptr<ReadView> stored) : _stored(std::move(stored)) {}

Rules::Rules(DocumentStore& store) : _stored(std::make_shared<StoreReads>(store)) {}

void Rules::checkGet(const Caller& caller, const cloud::Path& document) const {
  const auto target = rules::classifyDocument(document);
  const auto check = rulesFor(target.kind).get;
  if (!check) rules::deny();
  check(caller, target, *_stored);
}

// Collection-group queries across companies are the portals' (portals.cpp). A query may not look
// at what the caller would not be shown: filtering or ordering by a private key is refused, also
// where the caller's own record would be the only match.
void Rules::checkQuery(const Caller& caller, const cloud::Query& query) const {
  rules::PathKind documentsKind;
  if (query.collectionGroup) {
    rules::portals::checkCollectionGroupQuery(caller, query, *_stored);
    documentsKind = rules::PathKind::UserRecord;  // the only group allowed
  } else {
    const auto target = rules::classifyDocument(query.collection);
    const auto check = rulesFor(target.kind).query;
    if (!check) rules::deny();
    check(caller, query, target, *_stored);
    documentsKind = rules::classifyDocumentsOf(query.collection);
  }
  const auto& documents = rulesFor(documentsKind);
  if (documents.privateKeys.empty()) return;
  for (const auto& filter : query.filters) {
    if (isPrivate(documents, filter.field)) rules::deny();
  }
  if (query.orderBy && isPrivate(documents, query.orderBy->field)) rules::deny();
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

// A commit has one change per written path, so writes that need no check at commit make a check
// that passes every time; none at all spares the store the work around one.
CommitCheck Rules::commitCheck(const Caller& caller, const std::vector<cloud::Write>& writes) const {
  const bool needed =
      std::any_of(writes.begin(), writes.end(), [](const cloud::Write& write) { return checkedAtCommit(write); });
  return needed ? commitCheck(caller) : CommitCheck();
}

void Rules::checkStorage(const Caller& caller, const cloud::Path& path, StorageAccess access) const {
  const auto target = rules::classifyObject(path);
  const auto check = rulesFor(target.kind).object;
  if (!check) rules::deny();
  check(caller, target, access, *_stored);
}

bool Rules::mayFindOtherCompanies(const Caller& caller) const {
  return rules::chats::mayFindOtherCompanies(caller, *_stored);
}

bool Rules::isAdministrator(const Caller& caller) const { return rules::portals::isAdministrator(caller, *_stored); }

bool Rules::isMaster(const Caller& caller) const { return rules::portals::isMaster(caller, *_stored); }

bool Rules::showsPublicForm(const Caller& caller, const cloud::Path& path) const {
  const auto target = rules::classifyDocument(path);
  return !rulesFor(target.kind).privateKeys.empty() && (caller.uid.empty() || target.owner != caller.uid);
}

bool Rules::mayShowPublicForms(const Caller&, const cloud::Query& query) const {
  if (query.collectionGroup) return true;  // each document is looked at
  return !rulesFor(rules::classifyDocumentsOf(query.collection)).privateKeys.empty();
}

cloud::Document Rules::publicForm(cloud::Document document) {
  const auto& kind = rulesFor(rules::classifyDocument(document.path).kind);
  for (const auto key : kind.privateKeys) document.fields.erase(std::string(key));
  return document;
}

cloud::Document Rules::shown(const Caller& caller, cloud::Document document) const {
  return showsPublicForm(caller, document.path) ? publicForm(std::move(document)) : std::move(document);
}

Rules::StorageWrite Rules::storageWrite(const cloud::Path& path) const {
  const auto& kind = rulesFor(rules::classifyObject(path).kind);
  return StorageWrite{kind.createOnly, kind.maxObjectBytes};
}

}  // namespace kovrel::server
