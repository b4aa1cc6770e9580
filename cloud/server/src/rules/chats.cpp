// The rules of the one-to-one chats: rooms and their messages, typing markers, the rooms'
// attachment folders and whom the user search finds beyond the caller's company. Each rule names
// the flow it serves.
//
// A room is named by its two participants' uids, sorted and joined by "_" (uids hold no "_"), so
// the room's id alone tells who may use it: `<root>/chats/<a>_<b>` belongs to a and b as members
// of <root>, `shared_chats/chats/<a>_<b>` to a and b of any companies. A typing marker
// `typing_status/<typer>_<peer>` names its two users the same way, unsorted: the typer first.

#include <optional>

#include "kovrel/cloud/error.h"
#include "rules/area.h"

namespace kovrel::server::rules::chats {

namespace {

using cloud::Value;

constexpr const char* kSenderId = "senderId";
constexpr const char* kReceiverId = "receiverId";
constexpr const char* kIsRead = "isRead";
constexpr const char* kTimestamp = "timestamp";

struct Pair {
  std::string_view first;
  std::string_view second;
};

// "<x>_<y>": two non-empty ids joined by the one "_".
std::optional<Pair> splitPair(std::string_view id) {
  const auto at = id.find('_');
  if (at == std::string_view::npos || at == 0 || at + 1 == id.size()) return std::nullopt;
  if (id.find('_', at + 1) != std::string_view::npos) return std::nullopt;
  return Pair{id.substr(0, at), id.substr(at + 1)};
}

// The caller's peer in the room, when the room's id is a pair in order that holds the caller.
std::optional<std::string_view> peerIn(const Caller& caller, std::string_view room) {
  const auto pair = splitPair(room);
  if (!pair || !(pair->first < pair->second) || caller.uid.empty()) return std::nullopt;
  if (pair->first == caller.uid) return pair->second;
  if (pair->second == caller.uid) return pair->first;
  return std::nullopt;
}

bool isShared(const Target& target) { return target.path->segments().front() == kSharedChats; }

// The room's two participants, and for a company's room only as members of that company.
std::string_view requireParticipant(const Caller& caller, const Target& room) {
  if (!isShared(room) && !isOwnCompany(caller, *room.path)) deny();
  const auto peer = peerIn(caller, room.room);
  if (!peer) deny();
  return *peer;
}

void getInRoom(const Caller& caller, const Target& target, ReadView&) { requireParticipant(caller, target); }

void queryRoom(const Caller& caller, const cloud::Query&, const Target& room, ReadView&) { requireParticipant(caller, room); }

// ---- messages ----

bool isSegment(const Value& value) {
  if (!value.isText()) return false;
  try {
    cloud::Path::validateSegment(value.asText());
    return true;
  } catch (const cloud::Error&) {
    return false;
  }
}

// What a new message holds: the keys the send writes, each of its kind, and nothing else (its
// time the client's clock, or the server's as written). The reading keys that this system's sends
// never write (`font`, `readBy`) are refused too.
struct MessageKey {
  const char* name;
  bool required;
  bool (*valid)(const Value& value, const Caller& caller, std::string_view peer);
};

constexpr MessageKey kMessageKeys[] = {
    {kSenderId, true, [](const Value& v, const Caller& c, std::string_view) { return v.isText() && v.asText() == c.uid; }},
    {kReceiverId, true, [](const Value& v, const Caller&, std::string_view peer) { return v.isText() && v.asText() == peer; }},
    {kIsRead, true, [](const Value& v, const Caller&, std::string_view) { return v.isBool() && !v.asBool(); }},
    {kTimestamp, true,
     [](const Value& v, const Caller&, std::string_view) {
       return v.isTimestamp() || v.kind() == Value::Kind::ServerTime;
     }},
    {"text", true, [](const Value& v, const Caller&, std::string_view) { return v.isText(); }},
    {"repliedTo", false, [](const Value& v, const Caller&, std::string_view) { return v.isNull() || isSegment(v); }},
    {"isBold", false, [](const Value& v, const Caller&, std::string_view) { return v.isBool(); }},
    {"isItalic", false, [](const Value& v, const Caller&, std::string_view) { return v.isBool(); }},
    {"fileUrl", false, [](const Value& v, const Caller&, std::string_view) { return v.isText(); }},
    {"fileName", false, [](const Value& v, const Caller&, std::string_view) { return v.isText(); }},
    {"fileType", false, [](const Value& v, const Caller&, std::string_view) { return v.isText(); }},
};

void requireNewMessage(const Caller& caller, std::string_view peer, const cloud::Map& fields) {
  std::size_t known = 0;
  for (const auto& key : kMessageKeys) {
    const auto it = fields.find(key.name);
    if (it == fields.end()) {
      if (key.required) deny();
      continue;
    }
    if (!key.valid(it->second, caller, peer)) deny();
    ++known;
  }
  if (known != fields.size()) deny();
}

// Whether the two maps hold the same keys and values, `except` aside.
bool sameExcept(const cloud::Map& a, const cloud::Map& b, const std::string& except) {
  auto x = a.begin();
  auto y = b.begin();
  for (;;) {
    while (x != a.end() && x->first == except) ++x;
    while (y != b.end() && y->first == except) ++y;
    if (x == a.end() || y == b.end()) return x == a.end() && y == b.end();
    if (x->first != y->first || !(x->second == y->second)) return false;
    ++x;
    ++y;
  }
}

// An add with a new id: a set that the store refuses when the document exists.
bool isAdd(const cloud::Write& write) {
  return write.kind == cloud::Write::Kind::Set && write.precondition.exists == std::optional<bool>(false);
}

// Send: a participant adds messages; nobody deletes one. An add holds what it writes, so it is
// decided here; every other write on the stored state at commit.
void writeMessage(const Caller& caller, const cloud::Write& write, const Target& message) {
  const auto peer = requireParticipant(caller, message);
  if (write.kind == cloud::Write::Kind::Delete) deny();
  if (isAdd(write)) requireNewMessage(caller, peer, write.fields);
}

// An add to a shared room still reads the sender's company rules at commit.
bool messageCheckedAtCommit(const cloud::Write& write) {
  return !isAdd(write) || write.path.segments().front() == kSharedChats;
}

// Send: a new message is the caller's to its peer, unread, of the send's keys; a shared room takes
// new messages only while the sender's company lets its users chat with other companies.
// Read marks: afterwards the receiver alone marks it read, and nothing else of it ever changes.
void checkMessageChange(const Caller& caller, const cloud::DocumentChange& change, const Target& message,
                        ReadView& view) {
  if (!change.after) deny();
  if (!change.before) {
    requireNewMessage(caller, requireParticipant(caller, message), change.after->fields);
    if (isShared(message) && !crossCompanyAllowed(caller, view)) deny();
    return;
  }
  if (!textEquals(change.before, kReceiverId, caller.uid)) deny();
  const auto* wasRead = fieldOf(change.before, kIsRead);
  if (!wasRead || !wasRead->isBool() || !isTrue(fieldOf(change.after, kIsRead))) deny();
  if (!sameExcept(change.before->fields, change.after->fields, kIsRead)) deny();
}

// ---- typing markers ----

// Chat pages: the typer writes its marker and removes it; the typer and its peer follow it.
std::optional<Pair> markerPair(const Target& marker) {
  auto pair = splitPair(marker.room);
  if (!pair || pair->first == pair->second) return std::nullopt;
  return pair;
}

void getMarker(const Caller& caller, const Target& marker, ReadView&) {
  const auto pair = markerPair(marker);
  if (!pair || (pair->first != caller.uid && pair->second != caller.uid)) deny();
}

// The marker's one key is the server's time of the write, so that a client's clock never stands
// in for it.
void writeMarker(const Caller& caller, const cloud::Write& write, const Target& marker) {
  const auto pair = markerPair(marker);
  if (!pair || pair->first != caller.uid) deny();
  if (write.kind == cloud::Write::Kind::Delete) return;
  if (write.kind != cloud::Write::Kind::Set || write.fields.size() != 1) deny();
  const auto it = write.fields.find(kTimestamp);
  if (it == write.fields.end() || it->second.kind() != Value::Kind::ServerTime) deny();
}

// ---- attachments ----

// Attachments: chat_uploads/<root>/<room>/<object> for a company's room and
// chat_uploads/shared/<room>/<object> for a shared one; the room's participants upload (each
// object once, never over another's) and read them, and list the room's folder. A shared room's
// folder takes uploads only while the uploader's company lets its users chat with other
// companies, as its messages do. The download address of an object works for whoever holds it.
void checkUpload(const Caller& caller, const Target& object, StorageAccess access, ReadView& stored) {
  const auto& s = object.path->segments();
  const std::size_t depth = access == StorageAccess::List ? 3 : 4;
  if (s.size() != depth) deny();
  const bool shared = s[1] == kSharedUploads;
  if (!shared && (caller.domain.empty() || s[1] != caller.domain)) deny();
  if (!peerIn(caller, object.room)) deny();
  if (shared && access == StorageAccess::Write && !crossCompanyAllowed(caller, stored)) deny();
}

}  // namespace

// Search: another company's accounts are found (by their address) only while the caller could
// then chat with them.
bool mayFindOtherCompanies(const Caller& caller, ReadView& stored) { return crossCompanyAllowed(caller, stored); }

const KindRules kRoom{.query = queryRoom};

const KindRules kMessage{.get = getInRoom,
                         .write = writeMessage,
                         .change = checkMessageChange,
                         .checkedAtCommit = messageCheckedAtCommit};

// The documents <root>/chats and shared_chats/chats are never written, nor anything else there.
const KindRules kTree{};

const KindRules kTypingMarker{.get = getMarker, .write = writeMarker};

const KindRules kUpload{.object = checkUpload, .createOnly = true};

}  // namespace kovrel::server::rules::chats
