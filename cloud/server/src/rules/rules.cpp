#include "rules/rules.h"

#include <algorithm>
#include <string_view>

#include "kovrel/cloud/error.h"

namespace kovrel::server {

namespace {

using cloud::Path;

// Fixed names of the records that the sign-up and registration flows write.
constexpr std::string_view kUsers = "users";                      // <domain>/users/uids/<uid>, and the top-level log
constexpr std::string_view kUids = "uids";
constexpr std::string_view kAddedUsers = "addedUsers";            // <domain>/users/uids/<uid>/addedUsers/<contact>
constexpr std::string_view kDomainRules = "master_admin_control";  // master_admin_control/<domain>
constexpr const char* kIsAdmin = "isAdmin";
constexpr const char* kIsMaster = "isMaster";
constexpr const char* kIsBlocked = "isBlocked";
constexpr const char* kEmail = "email";
constexpr const char* kDomain = "domain";

[[noreturn]] void deny() { throw cloud::Error(cloud::code::kPermissionDenied, "Missing or insufficient permissions."); }

// Every record of a company lives under the top-level collection named after its e-mail domain
// (never one of the deployment's own top-level collections, whatever an address ends in).
bool isOwnDomain(const Caller& caller, const Path& path) {
  if (caller.domain.empty() || caller.domain == kUsers || caller.domain == kDomainRules) return false;
  return !path.isRoot() && path.segments().front() == caller.domain;
}

// What a path is, as far as the rules care. `owner` is the uid in a user record's path.
enum class Kind { Other, UsersTree, UserRecord, ContactEntry, DomainRules, RegistrationEntry };

struct Classified {
  Kind kind = Kind::Other;
  std::string_view owner;
  std::string_view contact;
};

// Paths under <domain>/users are user records, their contact lists or nothing that may be written;
// the top-level `master_admin_control` and `users` hold the companies' rules and registrations.
Classified classify(const Path& path) {
  const auto& s = path.segments();
  if (s.size() == 2 && s[0] == kDomainRules) return {Kind::DomainRules, {}, {}};
  if (s.size() == 2 && s[0] == kUsers) return {Kind::RegistrationEntry, {}, {}};
  if (s.size() < 2 || s[1] != kUsers) return {};
  if (s.size() == 4 && s[2] == kUids) return {Kind::UserRecord, s[3], {}};
  if (s.size() == 6 && s[2] == kUids && s[4] == kAddedUsers) return {Kind::ContactEntry, s[3], s[5]};
  return {Kind::UsersTree, {}, {}};
}

Path userRecordPath(const Caller& caller) {
  return Path::fromSegments({caller.domain, std::string(kUsers), std::string(kUids), caller.uid});
}

const cloud::Value* fieldOf(const std::optional<cloud::Document>& doc, const char* key) {
  if (!doc) return nullptr;
  auto it = doc->fields.find(key);
  return it == doc->fields.end() ? nullptr : &it->second;
}

bool sameField(const cloud::DocumentChange& change, const char* key) {
  const auto* before = fieldOf(change.before, key);
  const auto* after = fieldOf(change.after, key);
  if (!before || !after) return before == after;
  return *before == *after;
}

bool isTrue(const cloud::Value* value) { return value && value->isBool() && value->asBool(); }

bool textEquals(const std::optional<cloud::Document>& doc, const char* key, const std::string& expected) {
  const auto* value = fieldOf(doc, key);
  return value && value->isText() && value->asText() == expected;
}

// Whether some document of `collection` other than `self` matches `filters`.
bool othersExist(ReadView& view, const Path& collection, const Path& self, std::vector<cloud::Filter> filters = {}) {
  auto query = cloud::Query::of(collection);
  query.filters = std::move(filters);
  query.limit = 2;  // self and one other at most are needed to decide
  for (const auto& doc : view.query(query)) {
    if (doc.path != self) return true;
  }
  return false;
}

// Sign-up: the new user's own record. isMaster and isBlocked are the operators' and the
// administrators' keys; isAdmin is granted once, to the first record of a company, and never
// changed by the user afterwards. Deciding "first" here, inside the commit's transaction, makes
// two simultaneous first sign-ups of one company yield a single administrator.
void checkUserRecordChange(const cloud::DocumentChange& change, ReadView& view) {
  if (!sameField(change, kIsMaster) || !sameField(change, kIsBlocked)) deny();
  if (sameField(change, kIsAdmin)) return;
  if (fieldOf(change.before, kIsAdmin)) deny();  // a granted or refused flag stays as it is
  const auto* after = fieldOf(change.after, kIsAdmin);
  if (!after->isBool()) deny();
  if (after->asBool() && othersExist(view, change.path.parent(), change.path)) deny();
}

// Registration: the company's rules are written by its administrator, whose own record says so.
void checkDomainRulesChange(const Caller& caller, ReadView& view) {
  auto record = view.get(userRecordPath(caller));
  if (!record || !isTrue(fieldOf(record, kIsAdmin))) deny();
}

// Registration: one entry per company, made by the registering user with its own address and
// domain; entries are never changed afterwards.
void checkRegistrationChange(const Caller& caller, const cloud::DocumentChange& change, ReadView& view) {
  if (change.before || !change.after) deny();
  if (!textEquals(change.after, kEmail, caller.email) || !textEquals(change.after, kDomain, caller.domain)) deny();
  if (othersExist(view, change.path.parent(), change.path, {cloud::Filter{kDomain, cloud::Filter::Op::Equal, caller.domain}})) {
    deny();
  }
}

// The kinds of record that commitCheck() checks.
bool checkedInTransaction(Kind kind) {
  return kind == Kind::UserRecord || kind == Kind::DomainRules || kind == Kind::RegistrationEntry;
}

}  // namespace

// Domain members read their company's records (users, chats, messages); the registration flow
// reads the company's rules.
void Rules::checkGet(const Caller& caller, const Path& document) const {
  auto what = classify(document);
  if (what.kind == Kind::DomainRules) {
    if (caller.domain.empty() || document.id() != caller.domain) deny();
    return;
  }
  if (!isOwnDomain(caller, document)) deny();
}

// Domain members list their company's collections (user lists, chat rooms, messages); group
// queries across companies are not open to anyone yet.
void Rules::checkQuery(const Caller& caller, const cloud::Query& query) const {
  if (query.collectionGroup) deny();
  if (!isOwnDomain(caller, query.collection)) deny();
}

// Domain members write their company's records (chats, messages), but of the user records only
// their own; the registration flow writes the company's rules and its registration entry.
void Rules::checkWrites(const Caller& caller, const std::vector<cloud::Write>& writes) const {
  for (const auto& write : writes) {
    auto what = classify(write.path);
    switch (what.kind) {
      case Kind::DomainRules:
        // Registration: the company's rules, never deleted.
        if (caller.domain.empty() || write.path.id() != caller.domain) deny();
        if (write.kind == cloud::Write::Kind::Delete) deny();
        break;
      case Kind::RegistrationEntry:
        // Registration: a new entry (the commit check makes sure it is new and the only one).
        if (caller.domain.empty()) deny();
        if (write.kind != cloud::Write::Kind::Set && write.kind != cloud::Write::Kind::Merge) deny();
        break;
      case Kind::UserRecord:
        // Sign-up and profile: the user's own record (its keys are checked against the state).
        if (!isOwnDomain(caller, write.path) || what.owner != caller.uid) deny();
        break;
      case Kind::ContactEntry:
        // Contacts: each user keeps its own list, and only its own.
        if (!isOwnDomain(caller, write.path) || what.owner != caller.uid) deny();
        break;
      case Kind::UsersTree:
        // Nothing else under <domain>/users is written (the document <domain>/users itself neither).
        deny();
      case Kind::Other:
        if (!isOwnDomain(caller, write.path)) deny();
        break;
    }
  }
}

// The checks that depend on stored state: user records' keys, the administrator behind a
// company's rules, and the single registration of a company.
CommitCheck Rules::commitCheck(const Caller& caller) const {
  return [caller](const std::vector<cloud::DocumentChange>& changes, ReadView& view) {
    for (const auto& change : changes) {
      switch (classify(change.path).kind) {
        case Kind::UserRecord:
          checkUserRecordChange(change, view);
          break;
        case Kind::DomainRules:
          checkDomainRulesChange(caller, view);
          break;
        case Kind::RegistrationEntry:
          checkRegistrationChange(caller, change, view);
          break;
        default:
          break;
      }
    }
  };
}

// A commit has one change per written path, so writes that touch no checked record make a check
// that passes every time; none at all spares the store the work around one.
CommitCheck Rules::commitCheck(const Caller& caller, const std::vector<cloud::Write>& writes) const {
  const bool needed = std::any_of(writes.begin(), writes.end(), [](const cloud::Write& write) {
    return checkedInTransaction(classify(write.path).kind);
  });
  return needed ? commitCheck(caller) : CommitCheck();
}

// Group chat files and profile images, stored under group_chats/<domain>/... and
// profile_images/<domain>/...: only the caller's own company's folder.
void Rules::checkStorage(const Caller& caller, const Path& path, StorageAccess /*access*/) const {
  const auto& segments = path.segments();
  if (caller.domain.empty()) deny();
  bool first = !segments.empty() && segments[0] == caller.domain;
  bool second = segments.size() >= 2 && segments[1] == caller.domain;
  if (!first && !second) deny();
}

}  // namespace kovrel::server
