// The rules of the accounts' records: user records, contact lists, the companies' rules and the
// registration log. Each rule names the flow it serves.

#include <algorithm>
#include <iterator>

#include "rules/area.h"

namespace kovrel::server::rules::accounts {

namespace {

constexpr const char* kIsAdmin = "isAdmin";
constexpr const char* kIsMaster = "isMaster";
constexpr const char* kIsBlocked = "isBlocked";
constexpr const char* kEmail = "email";
constexpr const char* kUid = "uid";
constexpr const char* kDomain = "domain";
constexpr const char* kFirstName = "firstName";
constexpr const char* kLastName = "lastName";
constexpr const char* kCrossDomainMessaging = "crossDomainMessaging";

// Push-token slots and the device's position: another user's record is served without them.
constexpr std::string_view kUserRecordPrivateKeys[] = {"fcmToken", "fcmToken1", "fcmToken2", "fcmToken3", "location"};

// Sign-up and profile: the user's own record. Change user account: the company's administrator
// updates a colleague's names, mobile number and country, and nothing else, in a record that
// exists (an update); whether the caller is the administrator is decided at commit. Nobody writes
// another's record otherwise, nor deletes it.
constexpr std::string_view kEditableByAdministrator[] = {"firstName", "middleName", "lastName", "mobile", "country"};

void writeUserRecord(const Caller& caller, const cloud::Write& write, const Target& target) {
  if (!isOwnCompany(caller, write.path)) deny();
  if (target.owner == caller.uid) return;  // what the change check lets through
  if (write.kind != cloud::Write::Kind::Update || write.fields.empty()) deny();
  for (const auto& [key, value] : write.fields) {
    const bool editable = std::find(std::begin(kEditableByAdministrator), std::end(kEditableByAdministrator), key) !=
                          std::end(kEditableByAdministrator);
    if (!editable || !value.isText()) deny();
  }
}

// Colleagues read and list each other's records (domain members read their company's records).
void queryOwnCompany(const Caller& caller, const cloud::Query&, const Target& collection, ReadView&) {
  requireOwnCompany(caller, collection);
}

// Contacts: a user from another company is read (and followed) by those who keep it in their own
// contact list; the chats across companies show its name, picture and presence.
void getUserRecord(const Caller& caller, const Target& record, ReadView& stored) {
  if (isOwnCompany(caller, *record.path)) return;
  if (caller.uid.empty() || caller.domain.empty()) deny();
  const auto entry = stored.get(userRecordPath(caller).child(kAddedUsers).child(record.owner));
  if (!entry) deny();
}

// Contacts: the owner keeps its list. Chat: a sender missing from a colleague's list puts itself
// there (the one entry keyed by its own uid), holding its own uid and address and two names, so
// that the colleague sees the conversation; only once (checked at commit), and never more than
// those keys: the entry is the colleague's to change or remove afterwards.
bool isOwnList(const Caller& caller, const Target& target) {
  return isOwnCompany(caller, *target.path) && target.owner == caller.uid;
}

bool isOwnEntryInColleaguesList(const Caller& caller, const Target& target) {
  return isOwnCompany(caller, *target.path) && target.contact == caller.uid && !caller.uid.empty();
}

void getContactEntry(const Caller& caller, const Target& entry, ReadView&) {
  if (!isOwnList(caller, entry) && !isOwnEntryInColleaguesList(caller, entry)) deny();
}

void queryContactList(const Caller& caller, const cloud::Query&, const Target& list, ReadView&) {
  if (!isOwnList(caller, list)) deny();
}

void writeContactEntry(const Caller& caller, const cloud::Write& write, const Target& entry) {
  if (isOwnList(caller, entry)) return;
  if (!isOwnEntryInColleaguesList(caller, entry) || write.kind != cloud::Write::Kind::Set) deny();
  const auto& fields = write.fields;
  const auto isText = [&](const char* key) {
    const auto it = fields.find(key);
    return it != fields.end() && it->second.isText();
  };
  if (fields.size() != 4 || !isText(kFirstName) || !isText(kLastName)) deny();
  if (!isText(kUid) || fields.at(kUid).asText() != caller.uid) deny();
  if (!isText(kEmail) || fields.at(kEmail).asText() != caller.email) deny();
}

void checkContactEntryChange(const Caller& caller, const cloud::DocumentChange& change, const Target& entry,
                             ReadView&) {
  if (isOwnList(caller, entry)) return;
  if (change.before) deny();  // an entry that exists stays as its owner has it
}

// Whether a written key holds the caller's own value (a key left as it was, or removed, passes).
bool ownValue(const cloud::DocumentChange& change, const char* key, const std::string& own) {
  return sameField(change, key) || !fieldOf(change.after, key) || textEquals(change.after, key, own);
}

// Sign-up: the new user's own record. Sign-up and the profile write the account's own address and
// uid into it, never another's. isMaster and isBlocked are the operators' and the administrators'
// keys; isAdmin is granted once, to the first record of a company, and never changed by the user
// afterwards. Deciding "first" here, inside the commit's transaction, makes two simultaneous first
// sign-ups of one company yield a single administrator.
void checkUserRecordChange(const Caller& caller, const cloud::DocumentChange& change, const Target& target,
                           ReadView& view) {
  if (target.owner != caller.uid) {
    // An administrator's edit (writeUserRecord let only its keys through).
    if (!change.before || !change.after || !portals::isAdministrator(caller, view)) deny();
    return;
  }
  if (!ownValue(change, kEmail, caller.email) || !ownValue(change, kUid, caller.uid)) deny();
  if (!sameField(change, kIsMaster) || !sameField(change, kIsBlocked)) deny();
  if (sameField(change, kIsAdmin)) return;
  if (fieldOf(change.before, kIsAdmin)) deny();  // a granted or refused flag stays as it is
  const auto* after = fieldOf(change.after, kIsAdmin);
  if (!after->isBool()) deny();
  if (after->asBool() && othersExist(view, change.path.parent(), change.path)) deny();
}

// Registration: the company's rules are read by its users and written, never deleted, for the
// caller's own company ...
void getDomainRules(const Caller& caller, const Target& document, ReadView&) {
  if (caller.domain.empty() || document.path->id() != caller.domain) deny();
}
void writeDomainRules(const Caller& caller, const cloud::Write& write, const Target&) {
  if (caller.domain.empty() || write.path.id() != caller.domain) deny();
  if (write.kind == cloud::Write::Kind::Delete) deny();
}
// ... by its administrator, whose own record says so: registering writes the defaults into a
// company that has no rules yet, and the portal switches cross-company messaging; the limit and
// the other keys are the operators' (set-key).
const cloud::Map& registrationDefaults() {
  static const cloud::Map defaults = {{"max_user_allowed", 10},         {"inactive_time", 30},
                                      {"away_time", 30},                {"block_account_date", nullptr},
                                      {"data_storage_allowed", 1000},   {kCrossDomainMessaging, true}};
  return defaults;
}

// Whether `after` is `before` (empty when missing) with at most crossDomainMessaging changed, to a
// bool.
bool onlyCrossDomainSwitched(const cloud::Map& before, const cloud::Map& after) {
  const auto switched = after.find(kCrossDomainMessaging);
  if (switched != after.end() && !switched->second.isBool()) return false;
  auto rest = [](cloud::Map fields) {
    fields.erase(kCrossDomainMessaging);
    return fields;
  };
  return rest(before) == rest(after);
}

void checkDomainRulesChange(const Caller& caller, const cloud::DocumentChange& change, const Target&, ReadView& view) {
  auto record = view.get(userRecordPath(caller));
  if (!record || !isTrue(fieldOf(record, kIsAdmin))) deny();
  if (!change.after) deny();
  if (!change.before && change.after->fields == registrationDefaults()) return;
  if (!onlyCrossDomainSwitched(change.before ? change.before->fields : cloud::Map(), change.after->fields)) deny();
}

// Registration: one entry per company, made by the registering user with its own address and
// domain; entries are never changed afterwards (the change check makes sure it is new and the
// only one of its company).
void writeRegistration(const Caller& caller, const cloud::Write& write, const Target&) {
  if (caller.domain.empty()) deny();
  if (write.kind != cloud::Write::Kind::Set && write.kind != cloud::Write::Kind::Merge) deny();
}
void checkRegistrationChange(const Caller& caller, const cloud::DocumentChange& change, const Target&,
                             ReadView& view) {
  if (change.before || !change.after) deny();
  if (!textEquals(change.after, kEmail, caller.email) || !textEquals(change.after, kDomain, caller.domain)) deny();
  if (othersExist(view, change.path.parent(), change.path,
                  {cloud::Filter{kDomain, cloud::Filter::Op::Equal, caller.domain}})) {
    deny();
  }
}

}  // namespace

// Nothing else under <root>/users is written (the document <root>/users itself neither).
const KindRules kUsersTree{.get = requireOwnCompany, .query = queryOwnCompany};

const KindRules kUserRecord{.get = getUserRecord,
                            .query = queryOwnCompany,
                            .write = writeUserRecord,
                            .change = checkUserRecordChange,
                            .privateKeys = kUserRecordPrivateKeys};

const KindRules kContactEntry{
    .get = getContactEntry, .write = writeContactEntry, .change = checkContactEntryChange};

const KindRules kContactList{.query = queryContactList};

const KindRules kDomainRules{.get = getDomainRules, .write = writeDomainRules, .change = checkDomainRulesChange};

// The registration log is written only; nobody reads or lists it through the API.
const KindRules kRegistrationEntry{.write = writeRegistration, .change = checkRegistrationChange};

}  // namespace kovrel::server::rules::accounts
