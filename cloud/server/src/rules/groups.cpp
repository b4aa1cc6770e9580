// The rules of group chats: a group's record, its messages and its typing markers. Each rule names
// the flow it serves.
//
// A group is its record <root>/group_chat_name/grp_uids/<groupId>. Its messages and markers live
// under <root>/group_chats/<groupName>/<groupId>/ and belong to it only while that record holds
// that `groupName`, which never changes; whoever its `members` hold may reach them. Members are
// never removed, so a membership found when a read or a subscription starts holds for as long as
// it runs, and a write's membership is decided inside its commit.

#include <algorithm>
#include <set>
#include <string>

#include "kovrel/cloud/error.h"
#include "rules/area.h"

namespace kovrel::server::rules::groups {

namespace {

constexpr const char* kGroupName = "groupName";
constexpr const char* kMembers = "members";
constexpr const char* kCreatedAt = "createdAt";
constexpr const char* kCreatedBy = "createdBy";
constexpr const char* kSender = "sender";
constexpr const char* kReadBy = "readBy";

bool holdsText(const cloud::Value* list, const std::string& text) {
  if (!list || !list->isList()) return false;
  const auto& elements = list->asList();
  return std::any_of(elements.begin(), elements.end(),
                     [&](const cloud::Value& element) { return element.isText() && element.asText() == text; });
}

// Whether every key but `except` is the same before and after the change.
bool onlyChanges(const cloud::DocumentChange& change, const char* except) {
  std::set<std::string> keys;
  for (const auto& [key, value] : change.before->fields) keys.insert(key);
  for (const auto& [key, value] : change.after->fields) keys.insert(key);
  return std::all_of(keys.begin(), keys.end(),
                     [&](const std::string& key) { return key == except || sameField(change, key.c_str()); });
}

// Whether `after` is `before` (a missing one counting as empty) with `appended` entries added at
// its end: what an array union, or an update that keeps what others added meanwhile, writes.
bool appendsTo(const cloud::Value* before, const cloud::Value* after, cloud::List& appended) {
  static const cloud::List kEmpty;
  if (before && !before->isList()) return false;
  if (!after || !after->isList()) return false;
  const auto& old = before ? before->asList() : kEmpty;
  const auto& now = after->asList();
  if (now.size() < old.size() || !std::equal(old.begin(), old.end(), now.begin())) return false;
  appended.assign(now.begin() + static_cast<std::ptrdiff_t>(old.size()), now.end());
  return true;
}

// The group's name stands as one segment of its messages' path, and the chat page refuses a path
// that holds "\" or "?" besides what no segment may hold ("/", control characters, "." or "..");
// a name of spaces only is a name.
bool isGroupName(const cloud::Value* name) {
  if (!name || !name->isText()) return false;
  const auto& text = name->asText();
  if (text.find_first_of("\\?") != std::string::npos) return false;
  try {
    cloud::Path::validateSegment(text);
  } catch (const cloud::Error&) {
    return false;
  }
  return true;
}

// Every entry a text naming a user record of the caller's company.
bool allCompanyUsers(const Caller& caller, const cloud::List& uids, ReadView& view) {
  std::set<std::string> checked;
  for (const auto& uid : uids) {
    if (uid.isText() && checked.contains(uid.asText())) continue;
    if (!isCompanyUser(caller, uid, view)) return false;
    checked.insert(uid.asText());
  }
  return true;
}

// ---- the group record -----------------------------------------------------------------------

// Home page and chat page: the group's record is read by its members ...
void getRecord(const Caller& caller, const Target& document, ReadView& stored) {
  requireOwnCompany(caller, document);
  const auto record = stored.get(*document.path);
  if (!holdsText(fieldOf(record, kMembers), caller.uid)) deny();
}

// ... and the company's groups are listed only as the groups whose members hold the caller.
void queryRecords(const Caller& caller, const cloud::Query& query, const Target& collection, ReadView&) {
  requireOwnCompany(caller, collection);
  const bool own = std::any_of(query.filters.begin(), query.filters.end(), [&](const cloud::Filter& filter) {
    return filter.op == cloud::Filter::Op::ArrayContains && filter.field == kMembers && filter.value.isText() &&
           filter.value.asText() == caller.uid;
  });
  if (!own) deny();
}

// Creation dialog and member addition; a group is never deleted (the change check decides the
// rest on the stored record).
void writeRecord(const Caller& caller, const cloud::Write& write, const Target& document) {
  requireOwnCompany(caller, document);
  if (write.kind == cloud::Write::Kind::Delete) deny();
}

// Creation dialog: the caller's group, named as its pages can use, made of the caller and users of
// its company, with exactly the record's four keys.
void checkNewGroup(const Caller& caller, const std::optional<cloud::Document>& record, ReadView& view) {
  if (record->fields.size() != 4 || !textEquals(record, kCreatedBy, caller.uid)) deny();
  if (!isGroupName(fieldOf(record, kGroupName))) deny();
  const auto* createdAt = fieldOf(record, kCreatedAt);
  if (!createdAt || !createdAt->isTimestamp()) deny();
  const auto* members = fieldOf(record, kMembers);
  if (!holdsText(members, caller.uid) || !allCompanyUsers(caller, members->asList(), view)) deny();
}

// Chat page, "Add User to Group": only the creator, and only by appending users of the company to
// `members` (keeping those another device appended meanwhile); nothing else of the record changes.
void checkRecordChange(const Caller& caller, const cloud::DocumentChange& change, const Target&, ReadView& view) {
  if (!change.after) deny();
  if (!change.before) {
    checkNewGroup(caller, change.after, view);
    return;
  }
  if (!textEquals(change.before, kCreatedBy, caller.uid) || !onlyChanges(change, kMembers)) deny();
  cloud::List added;
  if (!appendsTo(fieldOf(change.before, kMembers), fieldOf(change.after, kMembers), added)) deny();
  if (!allCompanyUsers(caller, added, view)) deny();
}

// ---- messages and typing markers ------------------------------------------------------------

// Whether the caller is a member of the group whose id and name the target's path holds.
bool isMember(const Caller& caller, const Target& target, ReadView& view) {
  return isOwnCompany(caller, *target.path) && isGroupMember(caller, target.group, target.groupName, view);
}

// Message list, read marks and the home page's unread counts: members read the group's messages
// and markers.
void getMembersOnly(const Caller& caller, const Target& document, ReadView& stored) {
  if (!isMember(caller, document, stored)) deny();
}
void queryMembersOnly(const Caller& caller, const cloud::Query&, const Target& collection, ReadView& stored) {
  if (!isMember(caller, collection, stored)) deny();
}

// Sends and read marks; a message is never deleted.
void writeMessage(const Caller& caller, const cloud::Write& write, const Target& document) {
  requireOwnCompany(caller, document);
  if (write.kind == cloud::Write::Kind::Delete) deny();
}

// Send and upload: a member's message under its own address, read by nobody yet. Read marks: only
// `readBy` changes afterwards, by the caller's own address added once at its end.
void checkMessageChange(const Caller& caller, const cloud::DocumentChange& change, const Target& target,
                        ReadView& view) {
  if (!change.after || !isMember(caller, target, view)) deny();
  if (!change.before) {
    if (!textEquals(change.after, kSender, caller.email) || fieldOf(change.after, kReadBy)) deny();
    return;
  }
  if (!onlyChanges(change, kReadBy)) deny();
  if (sameField(change, kReadBy)) return;
  const auto* before = fieldOf(change.before, kReadBy);
  cloud::List added;
  if (!appendsTo(before, fieldOf(change.after, kReadBy), added)) deny();
  if (added.size() != 1 || !added.front().isText() || added.front().asText() != caller.email) deny();
  if (holdsText(before, caller.email)) deny();  // each reader once
}

// Typing: each member sets and deletes its own marker, the one named by its uid.
void writeMarker(const Caller& caller, const cloud::Write&, const Target& document) {
  requireOwnCompany(caller, document);
  if (document.owner != caller.uid) deny();
}
void checkMarkerChange(const Caller& caller, const cloud::DocumentChange&, const Target& target, ReadView& view) {
  if (!isMember(caller, target, view)) deny();
}

}  // namespace

// Nothing else under <root>/group_chat_name and <root>/group_chats is read or written: the
// documents above the messages are path parents only.
const KindRules kTree{};

const KindRules kRecord{.get = getRecord, .query = queryRecords, .write = writeRecord, .change = checkRecordChange};

const KindRules kMessage{
    .get = getMembersOnly, .query = queryMembersOnly, .write = writeMessage, .change = checkMessageChange};

const KindRules kTypingMarker{
    .get = getMembersOnly, .query = queryMembersOnly, .write = writeMarker, .change = checkMarkerChange};

}  // namespace kovrel::server::rules::groups

namespace kovrel::server::rules {

bool isGroupMember(const Caller& caller, std::string_view groupId, std::string_view groupName, ReadView& view) {
  if (caller.domain.empty()) return false;
  std::optional<cloud::Document> record;
  try {
    record = view.get(cloud::Path::fromSegments(
        {caller.domain, std::string(kGroupChatName), std::string(kGroupUids), std::string(groupId)}));
  } catch (const cloud::Error&) {
    return false;  // no group can live at a path that cannot be built
  }
  return textEquals(record, groups::kGroupName, std::string(groupName)) &&
         groups::holdsText(fieldOf(record, groups::kMembers), caller.uid);
}

}  // namespace kovrel::server::rules
