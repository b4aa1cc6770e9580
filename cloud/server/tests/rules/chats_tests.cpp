// The chats' records: rooms and messages, typing markers, the entries a sender puts in a
// colleague's contact list, another company's records and the rooms' attachment folders; first on
// the requests alone, then on the stored state at commit. The caller is uid-1; uid-7 its peer,
// uid-2 a third user.

#include "rules_cases.h"

namespace kovrel::server::testing {
namespace {

using cloud::Path;
using cloud::Query;
using Kind = cloud::Write::Kind;

// The one shape of marker these tests expect to be accepted: a timestamp taken from the server and
// no other key. The refused cases vary its content, its kind of write or its target.
const cloud::Map kMarker{{"timestamp", cloud::ServerTime{}}};

// Decides on the path and the caller alone, with no stored documents. Each row gives a label, the
// caller's address, the request to try and whether it should be allowed; the address matters
// because its domain is the caller's company.
TEST(ChatRules, RoomsAndMessagesBelongToTheirTwoParticipants) {
  // A room id must be exactly two uids, in order, one of them the caller's. For uid-1 that admits
  // uid-1_uid-7 and uid-0_uid-1, but not uid-7_uid-1, where the order is wrong, nor ids of one or
  // three parts. Accepting the reversed form would give one pair two separate rooms.
  expectVerdicts({
      {"message of own room", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/chats/uid-1_uid-7/m1"); }, true},
      {"own room, the caller second", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/chats/uid-0_uid-1/m1"); },
       true},
      {"another pair's room of the company", "ann@acme.com",
       [](auto& r, auto& c) { get(r, c, "acme.com/chats/uid-2_uid-7/m1"); }, false},
      {"the pair out of order", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/chats/uid-7_uid-1/m1"); },
       false},
      {"a room of three", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/chats/uid-1_uid-7_uid-8/m1"); },
       false},
      {"a room of one", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/chats/uid-1/m1"); }, false},
      {"own pair under another company", "ann@acme.com",
       [](auto& r, auto& c) { get(r, c, "other.org/chats/uid-1_uid-7/m1"); }, false},
      {"own pair under a reserved root", "ann@acme.com",
       [](auto& r, auto& c) { get(r, c, "users/chats/uid-1_uid-7/m1"); }, false},
      {"shared room of any company", "carol@other.org",
       [](auto& r, auto& c) { get(r, c, "shared_chats/chats/uid-1_uid-7/m1"); }, true},
      {"another pair's shared room", "carol@other.org",
       [](auto& r, auto& c) { get(r, c, "shared_chats/chats/uid-2_uid-7/m1"); }, false},
      {"below a message", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/chats/uid-1_uid-7/m1/x/y"); },
       false},
      {"the chats document", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/chats"); }, false},

      {"query own room", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("acme.com/chats/uid-1_uid-7"))); }, true},
      {"query own shared room", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("shared_chats/chats/uid-1_uid-7"))); }, true},
      {"query another pair's room", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("acme.com/chats/uid-2_uid-7"))); }, false},
      {"query the shared rooms' root", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("shared_chats"))); }, false},
      {"query the typing markers", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("typing_status"))); }, false},

      // Adds and read marks are decided at commit; the room decides who may try at all.
      {"write in own room", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"acme.com/chats/uid-1_uid-7/m1"}); },
       true},
      {"write in another pair's room", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/chats/uid-2_uid-7/m1"}); }, false},
      {"delete a message", "ann@acme.com",
       [](auto& r, auto& c) { writeKind(r, c, Kind::Delete, "acme.com/chats/uid-1_uid-7/m1"); }, false},
      {"write the chats document", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"acme.com/chats"}); }, false},
  });
}

// The id names the typer first and the peer second, without sorting. Both may read uid-1_uid-7,
// but uid-1 alone may set or delete it; for uid-7_uid-1 the roles are swapped.
TEST(ChatRules, TypingMarkersAreTheTypersAndReadByItsPeer) {
  expectVerdicts({
      {"read own marker", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "typing_status/uid-1_uid-7"); }, true},
      {"read the peer's marker", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "typing_status/uid-7_uid-1"); }, true},
      {"read a stranger's marker", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "typing_status/uid-2_uid-7"); },
       false},
      {"read a marker of one id", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "typing_status/uid-1"); }, false},
      {"set own marker with server time", "ann@acme.com",
       [](auto& r, auto& c) { writeFields(r, c, Kind::Set, "typing_status/uid-1_uid-7", kMarker); }, true},
      {"delete own marker", "ann@acme.com",
       [](auto& r, auto& c) { writeKind(r, c, Kind::Delete, "typing_status/uid-1_uid-7"); }, true},
      {"set the peer's marker", "ann@acme.com",
       [](auto& r, auto& c) { writeFields(r, c, Kind::Set, "typing_status/uid-7_uid-1", kMarker); }, false},
      {"delete the peer's marker", "ann@acme.com",
       [](auto& r, auto& c) { writeKind(r, c, Kind::Delete, "typing_status/uid-7_uid-1"); }, false},
      {"set own marker with the client's time", "ann@acme.com",
       [](auto& r, auto& c) {
         // The shape is right and the value is a proper timestamp, but it was chosen by the
         // client. Just the server's time is accepted, so a typer can't date its marker into the
         // future or the past.
         writeFields(r, c, Kind::Set, "typing_status/uid-1_uid-7", {{"timestamp", cloud::Timestamp{1}}});
       },
       false},
      {"set own marker with another key", "ann@acme.com",
       [](auto& r, auto& c) {
         // The required timestamp is there, so the extra key alone causes the refusal. Without
         // this rule a marker could carry any content to the peer.
         writeFields(r, c, Kind::Set, "typing_status/uid-1_uid-7", {{"timestamp", cloud::ServerTime{}}, {"x", 1}});
       },
       false},
      {"merge into own marker", "ann@acme.com",
       [](auto& r, auto& c) { writeFields(r, c, Kind::Merge, "typing_status/uid-1_uid-7", kMarker); }, false},
      {"a marker for oneself", "ann@acme.com",
       [](auto& r, auto& c) { writeFields(r, c, Kind::Set, "typing_status/uid-1_uid-1", kMarker); }, false},
  });
}

// Checks what a request may contain when it writes into someone else's list. Whether an entry
// already exists can't be seen at this stage; that half of the rule is tested with the commit
// checks at the end.
TEST(ChatRules, ASenderPutsOnlyItsOwnEntryIntoAColleaguesContactList) {
  // uid-7 owns the list and uid-1, the caller, is the entry's key. The last part of the path has
  // to match the caller's uid, as must the "uid" field inside.
  const std::string bobsEntryForAnn = "acme.com/users/uids/uid-7/addedUsers/uid-1";
  // The smallest entry that is accepted. The variants below change, add or drop one key, so a
  // refusal can be put down to that key.
  const cloud::Map entry{{"uid", "uid-1"}, {"email", "ann@acme.com"}, {"firstName", "Ann"}, {"lastName", "Lee"}};
  // Copies the accepted entry before changing it, so the variants don't affect one another. It
  // serves both for replacing a value and for adding a key the entry lacks.
  const auto entryWith = [&](const char* key, cloud::Value value) {
    auto fields = entry;
    fields[key] = std::move(value);
    return fields;
  };
  auto entryWithout = entry;
  entryWithout.erase("lastName");
  // Returns the action for a table row. The inner lambda copies its captures because it runs
  // later, inside expectVerdicts, when the parameters of this call are gone. A row that names no
  // path writes to the caller's entry in uid-7's list.
  const auto setEntry = [&](cloud::Map fields, Kind kind = Kind::Set, std::string path = "") {
    return [=](const Rules& r, const Caller& c) { writeFields(r, c, kind, path.empty() ? bobsEntryForAnn : path, fields); };
  };

  expectVerdicts({
      {"own entry in a colleague's list", "ann@acme.com", setEntry(entry), true},
      {"with a push token besides", "ann@acme.com", setEntry(entryWith("fcmToken1", "t")), false},
      {"with another address", "ann@acme.com", setEntry(entryWith("email", "bob@acme.com")), false},
      {"with the address in other letter case", "ann@acme.com", setEntry(entryWith("email", "Ann@acme.com")), false},
      {"with another uid", "ann@acme.com", setEntry(entryWith("uid", "uid-2")), false},
      {"with a name that is not a text", "ann@acme.com", setEntry(entryWith("firstName", 1)), false},
      {"without a last name", "ann@acme.com", setEntry(entryWithout), false},
      {"merged", "ann@acme.com", setEntry(entry, Kind::Merge), false},
      {"updated", "ann@acme.com", setEntry(entry, Kind::Update), false},
      {"deleted", "ann@acme.com", [&](auto& r, auto& c) { writeKind(r, c, Kind::Delete, bobsEntryForAnn); }, false},
      {"another uid's entry in the list", "ann@acme.com",
       setEntry(entry, Kind::Set, "acme.com/users/uids/uid-7/addedUsers/uid-2"), false},
      {"own entry in a list of another company", "ann@acme.com",
       setEntry(entry, Kind::Set, "other.org/users/uids/uid-7/addedUsers/uid-1"), false},

      {"read own entry in a colleague's list", "ann@acme.com", [&](auto& r, auto& c) { get(r, c, bobsEntryForAnn); },
       true},
      {"read another entry of a colleague's list", "ann@acme.com",
       [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/uid-7/addedUsers/uid-2"); }, false},
      {"read an entry of own list", "ann@acme.com",
       [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/uid-1/addedUsers/uid-7"); }, true},
      {"list own contacts", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("acme.com/users/uids/uid-1/addedUsers"))); }, true},
      {"list a colleague's contacts", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("acme.com/users/uids/uid-7/addedUsers"))); }, false},
  });
}

// Joins two rules on user records: a stored contact entry opens a single record across companies,
// and queries that touch a private key are refused even among colleagues.
TEST(ChatRules, AnotherCompanysRecordNeedsAContactEntryAndPrivateKeysStayOutOfQueries) {
  // The entry sits in the caller's own list, under other.org and uid-1, and its key uid-7 names
  // the contact. It therefore opens acme.com's record of uid-7 and not that of uid-2, and neither
  // the whole collection nor the contact's own list.
  const std::vector<cloud::Document> stored = {
      docAt("other.org/users/uids/uid-1/addedUsers/uid-7", {{"email", "bob@acme.com"}})};
  // Makes a query on the colleagues' records with one equality filter. The value "x" plays no part
  // in the verdict; the rows differ in the field alone, so "email" passes where "fcmToken1" does
  // not.
  const auto filtered = [](const char* field) {
    return [=](const Rules& r, const Caller& c) {
      auto q = Query::of(Path::parse("acme.com/users/uids"));
      q.filters.push_back(cloud::Filter{field, cloud::Filter::Op::Equal, "x"});
      query(r, c, q);
    };
  };
  // The row "location.latitude" shows that a filter on a part of a private key counts as a filter
  // on the key. Comparing just the full field name with a list of private keys would let it
  // through.
  expectVerdicts(
      {
          {"a contact's record in its company", "carol@other.org",
           [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/uid-7"); }, true},
          {"a record of another company without a contact entry", "carol@other.org",
           [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/uid-2"); }, false},
          {"a contact's records of another company listed", "carol@other.org",
           [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("acme.com/users/uids"))); }, false},
          {"a contact's contact list", "carol@other.org",
           [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/uid-7/addedUsers/uid-2"); }, false},

          {"colleagues filtered by address", "ann@acme.com", filtered("email"), true},
          {"colleagues filtered by a push token", "ann@acme.com", filtered("fcmToken1"), false},
          {"colleagues filtered by the administrator's token", "ann@acme.com", filtered("fcmToken"), false},
          {"colleagues filtered inside the location", "ann@acme.com", filtered("location.latitude"), false},
          {"colleagues ordered by location", "ann@acme.com",
           [](auto& r, auto& c) {
             auto q = Query::of(Path::parse("acme.com/users/uids"));
             // Ordering reveals something as well: the sequence of the results would tell how the
             // hidden positions compare, even with the key itself removed from each record.
             q.orderBy = cloud::OrderBy{"location", false};
             query(r, c, q);
           },
           false},
      },
      stored);
}

// Tests the step that prepares a record for its reader. It doesn't refuse anything; it returns the
// record with or without the private keys, depending on who asks.
TEST(ChatRules, OnlyTheOwnerIsShownAUserRecordsPrivateKeys) {
  Rules rules;
  const auto ann = callerOf("ann@acme.com");
  // Holds all five private keys beside two public ones. fcmToken2 is null on purpose: the key has
  // to disappear too, not merely its value.
  auto record = docAt("acme.com/users/uids/uid-7", {{"firstName", "Bob"},
                                                    {"fcmToken", "t0"},
                                                    {"fcmToken1", "t1"},
                                                    {"fcmToken2", nullptr},
                                                    {"fcmToken3", "t3"},
                                                    {"location", cloud::GeoPoint{1, 2}},
                                                    {"status", "online"}});
  // Compares the whole map, so the test fails both when a private key remains and when a public
  // one is lost.
  EXPECT_EQ(rules.shown(ann, record).fields, (cloud::Map{{"firstName", "Bob"}, {"status", "online"}}));
  // Only the uid is changed and the address stays Ann's, so the result shows that ownership is
  // judged by comparing the uid with the one in the record's path.
  auto bob = ann;
  bob.uid = "uid-7";
  EXPECT_EQ(rules.shown(bob, record).fields, record.fields);

  // Other records keep every key, whoever reads them.
  auto message = docAt("acme.com/chats/uid-1_uid-7/m1", {{"location", "here"}, {"fcmToken1", "x"}});
  EXPECT_EQ(rules.shown(ann, message).fields, message.fields);

  // The answer depends on the collection queried: true for the user records, whose private keys
  // shown() removes, and false for a chat room, whose messages it leaves as they are.
  EXPECT_TRUE(rules.mayShowPublicForms(ann, Query::of(Path::parse("acme.com/users/uids"))));
  EXPECT_FALSE(rules.mayShowPublicForms(ann, Query::of(Path::parse("acme.com/chats/uid-1_uid-7"))));
}

// The folders follow the rooms' rule on paths: the caller's company or "shared", then an ordered
// pair that includes the caller, then one object name. Uploads to shared folders also depend on
// the stored company rules.
TEST(ChatRules, AttachmentFoldersBelongToTheirRoomsParticipants) {
  // Gives the three possible states of the setting: acme.com allows, beta.com forbids and
  // other.org, which the third caller belongs to, has no document at all. The missing document
  // must count as a refusal.
  const std::vector<cloud::Document> stored = {
      docAt("master_admin_control/acme.com", {{"crossDomainMessaging", true}}),
      docAt("master_admin_control/beta.com", {{"crossDomainMessaging", false}})};
  expectVerdicts(
      {
          {"upload to own room", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/acme.com/uid-1_uid-7/a.pdf", Access::Write); }, true},
          {"read from own room", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/acme.com/uid-1_uid-7/a.pdf", Access::Read); }, true},
          {"list own room's folder", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/acme.com/uid-1_uid-7", Access::List); }, true},
          {"upload to another pair's room", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/acme.com/uid-2_uid-7/a.pdf", Access::Write); }, false},
          {"read from another pair's room", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/acme.com/uid-2_uid-7/a.pdf", Access::Read); }, false},
          {"upload to own pair under another company", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/other.org/uid-1_uid-7/a.pdf", Access::Write); }, false},
          {"list the company's rooms", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/acme.com", Access::List); }, false},
          {"upload below an object", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/acme.com/uid-1_uid-7/a/b.pdf", Access::Write); }, false},
          {"upload to the room's folder itself", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/acme.com/uid-1_uid-7", Access::Write); }, false},
          {"upload to a shared room while the company allows it", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/shared/uid-1_uid-7/a.pdf", Access::Write); }, true},
          {"upload to a shared room while the company forbids it", "bob@beta.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/shared/uid-1_uid-7/a.pdf", Access::Write); }, false},
          {"upload to a shared room without company rules", "carol@other.org",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/shared/uid-1_uid-7/a.pdf", Access::Write); }, false},
          {"read from a shared room while the company forbids uploads", "bob@beta.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/shared/uid-1_uid-7/a.pdf", Access::Read); }, true},
          {"read from another pair's shared room", "bob@beta.com",
           [](auto& r, auto& c) { storage(r, c, "chat_uploads/shared/uid-2_uid-7/a.pdf", Access::Read); }, false},
      },
      stored);

  Rules rules;
  // An attachment may be created but not replaced, so the file a message points to stays the one
  // that was sent. A profile image lacks this flag, as it keeps one path per user and a new
  // picture has to take the place of the old.
  EXPECT_TRUE(rules.storageWrite(Path::parse("chat_uploads/acme.com/uid-1_uid-7/a.pdf")).createOnly);
  EXPECT_FALSE(rules.storageWrite(Path::parse("profile_images/acme.com/uid-1.jpg")).createOnly);
}

// An add (a set of a new id) is decided on what it writes, before the commit is queued, and costs
// the store no check inside the commit, except in a shared room, whose sender's company rules are
// read there.
TEST(ChatRules, AddsAreDecidedOnTheirWriteAndOthersAtCommit) {
  // A valid message in request form, its time still the server's placeholder. The optional style
  // and reply keys are left out.
  const cloud::Map sent{{"text", "Hi"}, {"senderId", "uid-1"}, {"receiverId", "uid-7"},
                        {"timestamp", cloud::ServerTime{}}, {"isRead", false}};
  // The flag makes the difference between an add and a plain set: exists=false promises that
  // nothing is stored under the id. With it, the written fields are enough to decide; without it,
  // pre stays empty and the set might replace a message.
  const auto write = [](Kind kind, const std::string& path, cloud::Map fields, bool add) {
    cloud::Precondition pre;
    if (add) pre.exists = false;
    return cloud::Write{kind, Path::parse(path), std::move(fields), pre};
  };
  const auto withKey = [&](const char* key, cloud::Value value) {
    auto fields = sent;
    fields[key] = std::move(value);
    return fields;
  };
  const std::string own = "acme.com/chats/uid-1_uid-7/m1";
  const std::string shared = "shared_chats/chats/uid-1_uid-7/m1";

  // For the refused rows checkedAtCommit is not reached, because checkWrites throws before
  // commitCheck is asked. It carries meaning in the four allowed rows alone.
  const struct {
    const char* what;
    cloud::Write write;
    bool allowed;
    bool checkedAtCommit;
  } cases[] = {
      {"an add", write(Kind::Set, own, sent, true), true, false},
      {"an add to a shared room", write(Kind::Set, shared, sent, true), true, true},
      {"an add with a forged sender", write(Kind::Set, own, withKey("senderId", "uid-7"), true), false, false},
      {"an add sent as read", write(Kind::Set, own, withKey("isRead", true), true), false, false},
      {"an add with a font", write(Kind::Set, own, withKey("font", "Arial"), true), false, false},
      {"an add with a list for a time", write(Kind::Set, own, withKey("timestamp", cloud::ArrayUnion{}), true), false,
       false},
      {"a set that may replace", write(Kind::Set, own, sent, false), true, true},
      {"a read mark", write(Kind::Update, own, {{"isRead", true}}, false), true, true},
  };
  Rules rules;
  const auto caller = callerOf("ann@acme.com");
  for (const auto& c : cases) {
    try {
      // A refusal is a thrown cloud::Error, so reaching the next line means the write was allowed.
      // Both outcomes are compared with the expectation: here for a write that passed, in the
      // catch for one that didn't.
      rules.checkWrites(caller, {c.write});
      EXPECT_TRUE(c.allowed) << c.what << ": allowed, should be refused";
      // commitCheck returns something that tests false when nothing is left to check. An add to
      // the caller's own company room must give that empty result, while the shared room must not,
      // as the company's setting still has to be read.
      EXPECT_EQ(static_cast<bool>(rules.commitCheck(caller, {c.write})), c.checkedAtCommit) << c.what;
    } catch (const cloud::Error& e) {
      EXPECT_FALSE(c.allowed) << c.what << ": refused (" << e.what() << "), should be allowed";
    }
  }
}

// Judges a change by its two ends, the document before and after, as they are known inside the
// commit. This is where rules on existing content are decided: who received the message, what
// changed in it and whether an entry was there already.
TEST(ChatRules, CommitChecksDecideSendsAndReadMarksOnTheStoredState) {
  const std::string own = "acme.com/chats/uid-1_uid-7/m1";
  const std::string shared = "shared_chats/chats/uid-1_uid-7/m1";
  // A full message as it would be stored. The time is a resolved Timestamp here, not the
  // ServerTime placeholder of the request test, since this is the state after the write.
  const cloud::Map sent{{"text", "Hi"},        {"senderId", "uid-1"}, {"receiverId", "uid-7"},
                        {"timestamp", cloud::Timestamp{5}}, {"isBold", false},     {"isItalic", false},
                        {"repliedTo", nullptr}, {"isRead", false}};
  const auto sentWith = [&](const char* key, cloud::Value value) {
    auto fields = sent;
    fields[key] = std::move(value);
    return fields;
  };
  // Drops the three optional keys, leaving text, senderId, receiverId, timestamp and isRead. The
  // table accepts this and refuses the message without text.
  auto minimal = sent;
  for (const char* key : {"isBold", "isItalic", "repliedTo"}) minimal.erase(key);
  auto withoutText = sent;
  withoutText.erase("text");
  // A message from the peer to the caller, and one the caller sent.
  const cloud::Map received{{"text", "Hello"}, {"senderId", "uid-7"}, {"receiverId", "uid-1"},
                            {"timestamp", cloud::Timestamp{4}}, {"isRead", false}};
  // Applied to "received" it gives the state after a mark. With isRead true it serves as the
  // "after" of a first mark, and as both "before" and "after" when a read message is marked again.
  const auto receivedWith = [&](const char* key, cloud::Value value) {
    auto fields = received;
    fields[key] = std::move(value);
    return fields;
  };
  // Makes the one stored document that a shared send consults, with the given setting. Rows that
  // pass {} instead have no such document, which must refuse a shared send just as false does.
  const auto allows = [](bool allowed) {
    return std::vector<cloud::Document>{docAt("master_admin_control/acme.com", {{"crossDomainMessaging", allowed}})};
  };

  // Each row gives a label, the path, the state before, the state after, the other stored
  // documents and the verdict. No value before means a create, and no value after means a delete.
  expectCommitVerdicts(callerOf("ann@acme.com"), {
      {"a send", own, std::nullopt, sent, {}, true},
      {"a send with only the needed keys", own, std::nullopt, minimal, {}, true},
      {"a reply", own, std::nullopt, sentWith("repliedTo", "m0"), {}, true},
      {"a file", own, std::nullopt,
       [&] {
         // The three file keys are added to an ordinary message, so the text stays required with a
         // file as well. They are optional but not unchecked: a later row with a number as fileUrl
         // is refused.
         auto fields = sent;
         fields["fileUrl"] = "http://x/files/a.pdf";
         fields["fileName"] = "a.pdf";
         fields["fileType"] = "application/pdf";
         return fields;
       }(),
       {}, true},
      {"a forged sender", own, std::nullopt, sentWith("senderId", "uid-7"), {}, false},
      {"a receiver other than the peer", own, std::nullopt, sentWith("receiverId", "uid-2"), {}, false},
      {"sent as read", own, std::nullopt, sentWith("isRead", true), {}, false},
      {"a client time that is not a timestamp", own, std::nullopt, sentWith("timestamp", 5), {}, false},
      {"no text", own, std::nullopt, withoutText, {}, false},
      {"a text that is not a text", own, std::nullopt, sentWith("text", cloud::List{}), {}, false},
      {"a reply to a path", own, std::nullopt, sentWith("repliedTo", "m0/x"), {}, false},
      {"a style flag that is not a bool", own, std::nullopt, sentWith("isBold", "yes"), {}, false},
      {"a file address that is not a text", own, std::nullopt, sentWith("fileUrl", 1), {}, false},
      {"a font", own, std::nullopt, sentWith("font", "Arial"), {}, false},
      {"readers", own, std::nullopt, sentWith("readBy", cloud::List{"ann@acme.com"}), {}, false},
      {"another key", own, std::nullopt, sentWith("priority", 1), {}, false},
      {"a shared send while the company allows it", shared, std::nullopt, sent, allows(true), true},
      {"a shared send while the company forbids it", shared, std::nullopt, sent, allows(false), false},
      {"a shared send without company rules", shared, std::nullopt, sent, {}, false},

      {"the receiver marks read", own, received, receivedWith("isRead", true), {}, true},
      {"the receiver marks read in a shared room the company forbids", shared, received,
       receivedWith("isRead", true), allows(false), true},
      {"a read message marked again", own, receivedWith("isRead", true), receivedWith("isRead", true), {}, true},
      {"the sender marks its own message read", own, sent, sentWith("isRead", true), {}, false},
      {"the receiver marks unread", own, receivedWith("isRead", true), received, {}, false},
      {"the receiver changes the text", own, received,
       [&] {
         // Combines the allowed mark with a changed text. The mark must not carry other changes
         // along, so the whole update is refused and not reduced to its permitted part.
         auto fields = receivedWith("isRead", true);
         fields["text"] = "Changed";
         return fields;
       }(),
       {}, false},
      {"the receiver adds a key", own, received, receivedWith("font", "Arial"), {}, false},
      {"a message without a read flag marked", own,
       [&] {
         // Takes the flag out of the state before. The mark is accepted as a change of an existing
         // isRead, so one that would add the key is refused, even from the receiver.
         auto fields = received;
         fields.erase("isRead");
         return fields;
       }(),
       receivedWith("isRead", true), {}, false},
      {"the sender rewrites its message", own, sent, sentWith("text", "Changed"), {}, false},
      {"a message deleted", own, received, std::nullopt, {}, false},

      {"own entry put in a colleague's list", "acme.com/users/uids/uid-7/addedUsers/uid-1", std::nullopt,
       cloud::Map{{"uid", "uid-1"}}, {}, true},
      {"own entry in a colleague's list replaced", "acme.com/users/uids/uid-7/addedUsers/uid-1",
       cloud::Map{{"uid", "uid-1"}}, cloud::Map{{"uid", "uid-1"}}, {}, false},
      {"an entry of own list replaced", "acme.com/users/uids/uid-1/addedUsers/uid-7", cloud::Map{{"uid", "uid-7"}},
       cloud::Map{{"uid", "uid-7"}, {"email", "bob@acme.com"}}, {}, true},
  });
}

}  // namespace
}  // namespace kovrel::server::testing
