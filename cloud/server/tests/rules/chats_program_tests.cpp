// The chats' rules through the real program: forged requests over HTTP and the WebSocket are
// refused, the honest ones of the chat flows go through. Ann, Bob and Cat work at acme.com (Ann
// registered it), Carol at other.org (she registered it).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace {

using kovrel::server::testing::HttpClient;
using kovrel::server::testing::Reply;
using kovrel::server::testing::SignedIn;
using kovrel::server::testing::signUp;
using kovrel::server::testing::TestServer;
using kovrel::server::testing::WsClient;
using nlohmann::json;

// The object a client sends where it wants the server's clock, {"$serverTime": true}. The typing
// test depends on the difference from message() below: a marker stamped this way goes through,
// while one with a literal {"$timestamp": ...} is refused.
const json kServerTime = {{"$serverTime", true}};

// Builds one entry for a commit's "writes" list. A delete carries just its kind and path; for
// other kinds "fields" is present even when the caller passes none, as an empty object.
json writeOf(const std::string& kind, const std::string& path, json fields = json::object()) {
  json write = {{"kind", kind}, {"path", path}};
  if (kind != "delete") write["fields"] = std::move(fields);
  return write;
}

// Puts the smaller uid first, so both participants arrive at the same room whichever way round
// they are passed: "b" and "a" give "a_b" in either order. The comparison is of strings, not
// numbers, so "10" comes before "9".
std::string roomId(const SignedIn& a, const SignedIn& b) { return a.uid < b.uid ? a.uid + "_" + b.uid : b.uid + "_" + a.uid; }

std::string recordOf(const SignedIn& user) {
  return user.email.substr(user.email.find('@') + 1) + "/users/uids/" + user.uid;
}

// A complete honest message without a file. The time is a fixed text with six fractional digits,
// because the read-mark test compares the stored fields with this very json and so needs the time
// to come back spelled the same. isRead starts as false; an add that says true is refused.
json message(const SignedIn& from, const SignedIn& to, const std::string& text = "Hi") {
  return {{"text", text},      {"senderId", from.uid}, {"receiverId", to.uid}, {"timestamp", {{"$timestamp", "2026-01-02T03:04:05.000000Z"}}},
          {"isBold", false},   {"isItalic", false},    {"repliedTo", nullptr}, {"isRead", false}};
}

// Works on its own copy of the fields, so a forged case differs from the honest one in exactly the
// key named here: it is replaced if present and added if not.
json with(json fields, const std::string& key, json value) {
  fields[key] = std::move(value);
  return fields;
}

// Tests for the presence of a key, not for its value, so a key holding null counts. writeRecord
// stores fcmToken2 and fcmToken3 as null, and a record shown to others must lack even those.
bool hasPrivateKeys(const json& fields) {
  for (const char* key : {"fcmToken", "fcmToken1", "fcmToken2", "fcmToken3", "location"}) {
    if (fields.contains(key)) return true;
  }
  return false;
}

// GoogleTest builds a new fixture for each test, so each one starts its own server and repeats the
// sign-ups. A test may therefore switch a company's setting off or delete entries without
// restoring them for the next.
class ChatRulesProgram : public ::testing::Test {
 protected:
  // Accounts come first because the record paths need the uids that signUp returns. The two
  // registrants write their records with isAdmin true before the colleagues write theirs, and then
  // open their companies to outside messages, the state the shared-room tests start from. A failed
  // ASSERT in a helper leaves just that helper, but GoogleTest then skips the test body.
  void SetUp() override {
    ann = signUp(client, "ann@acme.com");
    bob = signUp(client, "bob@acme.com");
    cat = signUp(client, "cat@acme.com");
    carol = signUp(client, "carol@other.org");
    writeRecord(ann, true);
    writeRecord(carol, true);
    writeRecord(bob, false);
    writeRecord(cat, false);
    allowOtherCompanies(ann, true);
    allowOtherCompanies(carol, true);
  }

  // A self-registered record, with a device's push token and position.
  void writeRecord(const SignedIn& user, bool first) {
    const std::string name = user.email.substr(0, user.email.find('@'));
    json fields = {{"uid", user.uid},           {"email", user.email},        {"firstName", name},
                   {"lastName", "Test"},        {"fcmToken1", name + "-device"}, {"fcmToken2", nullptr},
                   {"fcmToken3", nullptr},      {"isAdmin", first},           {"status", "online"},
                   {"location", {{"$geo", {1.5, 2.5}}}}};
    ASSERT_EQ(commit(user, writeOf("merge", recordOf(user), fields)).status, 200);
  }

  void allowOtherCompanies(const SignedIn& admin, bool allowed) {
    // One settings document per company, keyed by the domain of the administrator's address, so
    // Ann's call changes acme.com and leaves other.org as it was.
    const std::string rules = "master_admin_control/" + admin.email.substr(admin.email.find('@') + 1);
    ASSERT_EQ(commit(admin, writeOf("merge", rules, {{"crossDomainMessaging", allowed}})).status, 200);
  }

  Reply commit(const SignedIn& user, json write) {
    // Sends a commit of a single write under the user's own token, so the reply's status and error
    // code speak for that one write.
    return client.post("/v1/documents:commit", {{"writes", json::array({std::move(write)})}}, user.idToken);
  }

  // An add with a new id, as the client makes it.
  Reply add(const SignedIn& user, const std::string& path, json fields) {
    auto write = writeOf("set", path, std::move(fields));
    // Without this precondition a set could also replace a stored message. With it, a repeated id
    // is answered with failed-precondition, which the message test tells apart from a refusal by
    // the rules.
    write["precondition"] = {{"exists", false}};
    return commit(user, std::move(write));
  }

  Reply get(const SignedIn& user, const std::string& path) {
    return client.post("/v1/documents:get", {{"path", path}}, user.idToken);
  }

  Reply query(const SignedIn& user, json query) {
    return client.post("/v1/documents:query", {{"query", std::move(query)}}, user.idToken);
  }

  // The first answer to one listen on a fresh connection: a snapshot, or an error.
  json listen(const SignedIn& user, json target) {
    // The connection is local to the call, so the answer received can't belong to an earlier
    // listen, and the fixed id 1 can't clash with another. 101 is the HTTP status for a completed
    // switch to the WebSocket protocol; a refusal by the rules is expected later, as a message on
    // the open connection.
    WsClient ws(server.port());
    EXPECT_EQ(ws.connect("/v1/listen", user.idToken), 101);
    target["type"] = "listen";
    target["id"] = 1;
    ws.send(target);
    return ws.receive();
  }

  // Asks for both the status and the error code, so a failed sign-in, a malformed request or a
  // missing document doesn't pass for a refusal by the rules.
  static bool refused(const Reply& reply) { return reply.status == 403 && reply.errorCode() == "permission-denied"; }
  // The type is compared first, and && stops there for a snapshot, so "code" is looked up just in
  // error answers. This order matters because the const operator[] of nlohmann::json requires the
  // key to exist.
  static bool refused(const json& answer) { return answer["type"] == "error" && answer["code"] == "permission-denied"; }

  // Declared ahead of the client because members are initialised in order of declaration and the
  // client's initialiser asks the server for its port.
  TestServer server;
  HttpClient client{server.port()};
  SignedIn ann, bob, cat, carol;
};

// Puts one message in a company room and one in a shared room, then tries four ways of reading as
// different users: get, query, a listen on the collection and a listen on the document. All four
// must agree, so that no channel reveals what another refuses.
TEST_F(ChatRulesProgram, RoomsAreReadQueriedAndFollowedOnlyByTheirTwoParticipants) {
  const std::string room = "acme.com/chats/" + roomId(ann, bob);
  const std::string shared = "shared_chats/chats/" + roomId(ann, carol);
  ASSERT_EQ(add(ann, room + "/m1", message(ann, bob)).status, 200);
  ASSERT_EQ(add(ann, shared + "/m1", message(ann, carol)).status, 200);

  // The last case is the subtle one: Bob shares a company and another room with Ann, yet neither
  // opens her room with Carol to him. Access follows the two uids in the room's id.
  const struct {
    const char* what;
    const SignedIn& user;
    std::string room;
    bool allowed;
  } cases[] = {
      {"the sender", ann, room, true},
      {"the receiver", bob, room, true},
      {"a colleague", cat, room, false},
      {"another company", carol, room, false},
      {"the shared room's participant of this company", ann, shared, true},
      {"the shared room's participant of the other company", carol, shared, true},
      {"a colleague of a shared room's participant", bob, shared, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = get(c.user, c.room + "/m1");
    const auto listed = query(c.user, {{"collection", c.room}});
    const auto followed = listen(c.user, {{"query", {{"collection", c.room}, {"orderBy", {{"field", "timestamp"}, {"descending", true}}}}}});
    const auto followedOne = listen(c.user, {{"document", c.room + "/m1"}});
    if (c.allowed) {
      EXPECT_EQ(got.status, 200) << got.body;
      EXPECT_EQ(listed.status, 200) << listed.body;
      // One document, since each room was given just m1. A larger count would mean that messages
      // of another room had leaked into the list.
      EXPECT_EQ(listed.json()["documents"].size(), 1u);
      EXPECT_EQ(followed["type"], "snapshot") << followed.dump();
      EXPECT_EQ(followed["documents"].size(), 1u);
      EXPECT_EQ(followedOne["type"], "snapshot") << followedOne.dump();
    } else {
      EXPECT_TRUE(refused(got)) << got.body;
      EXPECT_TRUE(refused(listed)) << listed.body;
      EXPECT_TRUE(refused(followed)) << followed.dump();
      EXPECT_TRUE(refused(followedOne)) << followedOne.dump();
    }
  }
  EXPECT_EQ(server.stop(), 0);
}

// The steps build on one another: forged adds while m1 doesn't exist, one honest add, forged
// changes to the stored message, then the honest read mark. The final comparison shows that
// nothing but isRead changed.
TEST_F(ChatRulesProgram, MessagesAreAddedByTheirSenderAndOnlyMarkedReadByTheirReceiver) {
  const std::string room = "acme.com/chats/" + roomId(ann, bob);
  const std::string m1 = room + "/m1";

  const struct {
    const char* what;
    const SignedIn& user;
    json write;
  } forgedAdds[] = {
      {"a forged sender", ann, with(message(ann, bob), "senderId", bob.uid)},
      {"a receiver outside the room", ann, with(message(ann, bob), "receiverId", cat.uid)},
      {"sent as read", ann, with(message(ann, bob), "isRead", true)},
      {"a font", ann, with(message(ann, bob), "font", "Arial")},
      {"a colleague's message in the pair's room", cat, message(cat, bob)},
  };
  // All forged adds aim at the same unused id. If one were stored, the honest add after the loop
  // would fail its exists=false precondition too.
  for (const auto& f : forgedAdds) {
    auto reply = add(f.user, m1, f.write);
    EXPECT_TRUE(refused(reply)) << f.what << ": " << reply.body;
  }
  ASSERT_EQ(add(ann, m1, message(ann, bob)).status, 200);
  // This message is well formed and from the right sender, so the rules have no objection; it is
  // the precondition that stops it, hence failed-precondition and not permission-denied.
  auto again = add(ann, m1, message(ann, bob, "Again"));
  EXPECT_EQ(again.errorCode(), "failed-precondition") << again.body;

  const struct {
    const char* what;
    const SignedIn& user;
    json write;
  } forgedChanges[] = {
      {"the sender marks its own message read", ann, writeOf("update", m1, {{"isRead", true}})},
      {"the receiver changes the text", bob, writeOf("update", m1, {{"text", "Changed"}, {"isRead", true}})},
      {"the sender rewrites its message", ann, writeOf("set", m1, message(ann, bob, "Changed"))},
      {"the receiver deletes it", bob, writeOf("delete", m1)},
      {"the sender deletes it", ann, writeOf("delete", m1)},
      {"a colleague marks it read", cat, writeOf("update", m1, {{"isRead", true}})},
  };
  // Runs while the message is still unread, so the sender's and the colleague's attempts to set
  // isRead would be real changes and not repeats of a mark already made.
  for (const auto& f : forgedChanges) {
    auto reply = commit(f.user, f.write);
    EXPECT_TRUE(refused(reply)) << f.what << ": " << reply.body;
  }
  auto marked = commit(bob, writeOf("update", m1, {{"isRead", true}}));
  ASSERT_EQ(marked.status, 200) << marked.body;
  // A second pass of marking, as overlapping pages make, changes nothing and goes through.
  EXPECT_EQ(commit(bob, writeOf("update", m1, {{"isRead", true}})).status, 200);
  // The mark goes one way: the receiver who may set it, and may set it again, can't take it back.
  EXPECT_TRUE(refused(commit(bob, writeOf("update", m1, {{"isRead", false}}))));

  EXPECT_EQ(get(bob, m1).json()["document"]["fields"], with(message(ann, bob), "isRead", true));
  EXPECT_EQ(server.stop(), 0);
}

// Takes the permission away from Ann's company and gives it back, to show that the setting in
// force at the time of the send decides, and that it is the sender's company that counts, not the
// receiver's.
TEST_F(ChatRulesProgram, SharedRoomsTakeMessagesOnlyWhileTheSendersCompanyAllowsIt) {
  const std::string room = "shared_chats/chats/" + roomId(ann, carol);
  ASSERT_EQ(add(ann, room + "/m1", message(ann, carol)).status, 200);
  ASSERT_EQ(add(carol, room + "/m2", message(carol, ann)).status, 200);

  allowOtherCompanies(ann, false);
  EXPECT_TRUE(refused(add(ann, room + "/m3", message(ann, carol))));
  EXPECT_EQ(add(carol, room + "/m4", message(carol, ann)).status, 200);  // other.org still allows it
  // What is there stays readable and can be marked read.
  EXPECT_EQ(query(ann, {{"collection", room}}).json()["documents"].size(), 3u);
  EXPECT_EQ(commit(ann, writeOf("update", room + "/m2", {{"isRead", true}})).status, 200);

  allowOtherCompanies(ann, true);
  EXPECT_EQ(add(ann, room + "/m3", message(ann, carol)).status, 200);
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(ChatRulesProgram, TypingMarkersAreWrittenByTheTyperAndFollowedByItsPeer) {
  // Unlike a room id, this one isn't sorted: the typer comes first and its peer second, so a pair
  // has two possible markers, one for each direction.
  const std::string marker = "typing_status/" + ann.uid + "_" + bob.uid;
  ASSERT_EQ(commit(ann, writeOf("set", marker, {{"timestamp", kServerTime}})).status, 200);

  EXPECT_EQ(listen(bob, {{"document", marker}})["documents"].size(), 1u);
  EXPECT_EQ(get(ann, marker).status, 200);
  EXPECT_TRUE(refused(get(cat, marker)));
  EXPECT_TRUE(refused(listen(cat, {{"document", marker}})));

  const struct {
    const char* what;
    const SignedIn& user;
    json write;
  } forged[] = {
      {"the peer writes the typer's marker", bob, writeOf("set", marker, {{"timestamp", kServerTime}})},
      {"the peer deletes it", bob, writeOf("delete", marker)},
      {"a stranger deletes it", cat, writeOf("delete", marker)},
      {"the typer's own clock", ann, writeOf("set", marker, {{"timestamp", {{"$timestamp", "2026-01-01T00:00:00Z"}}}})},
      {"a key besides the time", ann, writeOf("set", marker, {{"timestamp", kServerTime}, {"text", "secret"}})},
  };
  // The marker exists throughout these attempts, so the two deletes aim at a stored document.
  // Ann's own two are refused for what they write, as she may set this marker with the server's
  // time.
  for (const auto& f : forged) {
    auto reply = commit(f.user, f.write);
    EXPECT_TRUE(refused(reply)) << f.what << ": " << reply.body;
  }
  EXPECT_EQ(commit(ann, writeOf("delete", marker)).status, 200);
  // Bob's reading right comes from the marker's id, not its content, so he can still ask after the
  // delete and is told that the document is null.
  EXPECT_EQ(get(bob, marker).json()["document"], nullptr);
  EXPECT_EQ(server.stop(), 0);
}

// Covers the single create a sender is allowed in a colleague's list. Ann's forged writes meet an
// entry that exists and fail for that; Cat has no entry yet, so hers fail for their content, their
// target or their kind.
TEST_F(ChatRulesProgram, ASenderPutsItselfIntoAColleaguesContactListOnceAndNothingMore) {
  const std::string bobsList = recordOf(bob) + "/addedUsers";
  const auto entryOf = [](const SignedIn& user) {
    return json{{"uid", user.uid}, {"email", user.email}, {"firstName", "First"}, {"lastName", "Last"}};
  };
  ASSERT_EQ(commit(ann, writeOf("set", bobsList + "/" + ann.uid, entryOf(ann))).status, 200);

  const struct {
    const char* what;
    const SignedIn& user;
    json write;
  } forged[] = {
      {"a second create", ann, writeOf("set", bobsList + "/" + ann.uid, entryOf(ann))},
      {"the entry overwritten", ann, writeOf("set", bobsList + "/" + ann.uid, with(entryOf(ann), "firstName", "Eve"))},
      {"the entry removed", ann, writeOf("delete", bobsList + "/" + ann.uid)},
      {"an entry with push tokens", cat, writeOf("set", bobsList + "/" + cat.uid, with(entryOf(cat), "fcmToken1", "t"))},
      {"an entry for someone else", cat, writeOf("set", bobsList + "/" + carol.uid, entryOf(carol))},
      {"an entry with another address", cat, writeOf("set", bobsList + "/" + cat.uid, with(entryOf(cat), "email", ann.email))},
      {"an entry merged", cat, writeOf("merge", bobsList + "/" + cat.uid, entryOf(cat))},
  };
  for (const auto& f : forged) {
    auto reply = commit(f.user, f.write);
    EXPECT_TRUE(refused(reply)) << f.what << ": " << reply.body;
  }
  // Ann's entry is still the first one written. The count of one in Bob's query further down shows
  // in the same way that none of Cat's attempts were stored.
  EXPECT_EQ(get(bob, bobsList + "/" + ann.uid).json()["document"]["fields"], entryOf(ann));

  // The entry is read by the sender that checks for it and by the list's owner; the list only by
  // its owner.
  EXPECT_EQ(get(ann, bobsList + "/" + ann.uid).status, 200);
  EXPECT_TRUE(refused(get(cat, bobsList + "/" + ann.uid)));
  EXPECT_TRUE(refused(query(cat, {{"collection", bobsList}})));
  EXPECT_TRUE(refused(listen(cat, {{"query", {{"collection", bobsList}}}})));
  EXPECT_EQ(query(bob, {{"collection", bobsList}}).json()["documents"].size(), 1u);

  // Removed by its owner, the entry comes back with the next send.
  ASSERT_EQ(commit(bob, writeOf("delete", bobsList + "/" + ann.uid)).status, 200);
  EXPECT_EQ(commit(ann, writeOf("set", bobsList + "/" + ann.uid, entryOf(ann))).status, 200);
  EXPECT_EQ(server.stop(), 0);
}

// Runs the same get before and after Carol saves Ann as a contact, so the entry in Carol's own
// list is the one thing that can account for the changed answer.
TEST_F(ChatRulesProgram, AnotherCompanysRecordIsReadOnlyByThoseWhoKeepItAsAContact) {
  EXPECT_TRUE(refused(get(carol, recordOf(ann))));
  EXPECT_TRUE(refused(listen(carol, {{"document", recordOf(ann)}})));
  EXPECT_TRUE(refused(query(carol, {{"collection", "acme.com/users/uids"}})));

  const json found = {{"uid", ann.uid}, {"email", ann.email}, {"firstName", "ann"},
                      {"lastName", "Test"}, {"profileImage", ""}, {"domain", "acme.com"}};
  ASSERT_EQ(commit(carol, writeOf("set", recordOf(carol) + "/addedUsers/" + ann.uid, found)).status, 200);

  auto got = get(carol, recordOf(ann));
  ASSERT_EQ(got.status, 200) << got.body;
  const auto fields = got.json()["document"]["fields"];
  EXPECT_EQ(fields["firstName"], "ann");
  EXPECT_EQ(fields["status"], "online");
  EXPECT_FALSE(hasPrivateKeys(fields)) << fields.dump();
  const auto followed = listen(carol, {{"document", recordOf(ann)}});
  ASSERT_EQ(followed["type"], "snapshot") << followed.dump();
  // The listen must give the same reduced record as the get, so a follower from another company
  // learns no more than a reader does.
  EXPECT_EQ(followed["documents"][0]["fields"], fields);
  // Bob is not in Carol's list.
  EXPECT_TRUE(refused(get(carol, recordOf(bob))));
  EXPECT_EQ(server.stop(), 0);
}

// Follows the private keys through get, query, first snapshot and later changes. The owner must
// see them each time and others must not, so both directions are checked.
TEST_F(ChatRulesProgram, PushTokensAndLocationReachOnlyTheRecordsOwner) {
  const auto own = get(ann, recordOf(ann)).json()["document"]["fields"];
  EXPECT_EQ(own["fcmToken1"], "ann-device");
  EXPECT_TRUE(own.contains("location"));

  const auto colleague = get(bob, recordOf(ann)).json()["document"]["fields"];
  EXPECT_EQ(colleague["firstName"], "ann");
  EXPECT_FALSE(hasPrivateKeys(colleague)) << colleague.dump();

  const auto listed = query(bob, {{"collection", "acme.com/users/uids"}}).json()["documents"];
  // Ann, Bob and Cat; Carol's record lies under other.org. In the loop Bob's own record must have
  // the private keys and the other two must lack them.
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& doc : listed) {
    const bool bobs = doc["path"] == recordOf(bob);
    EXPECT_EQ(hasPrivateKeys(doc["fields"]), bobs) << doc.dump();
  }
  // Nor can a query ask after them.
  EXPECT_TRUE(refused(query(bob, {{"collection", "acme.com/users/uids"},
                                  {"filters", {{{"field", "fcmToken1"}, {"op", "=="}, {"value", "ann-device"}}}}})));

  // Live: the first snapshot and every change after it.
  WsClient ws(server.port());
  ASSERT_EQ(ws.connect("/v1/listen", bob.idToken), 101);
  ws.send({{"type", "listen"}, {"id", 1}, {"query", {{"collection", "acme.com/users/uids"}}}});
  ws.send({{"type", "listen"}, {"id", 2}, {"document", recordOf(ann)}});
  // Both first snapshots are taken off the connection before Ann commits, so what arrives next is
  // the change. The loop doesn't look at the id and so doesn't depend on which listen is answered
  // first.
  for (int i = 0; i < 2; ++i) {
    const auto first = ws.receive();
    ASSERT_EQ(first["type"], "snapshot") << first.dump();
    for (const auto& doc : first["documents"]) EXPECT_EQ(hasPrivateKeys(doc["fields"]), doc["path"] == recordOf(bob));
  }
  // Ann follows her own record too: the same change reaches her whole.
  WsClient owner(server.port());
  ASSERT_EQ(owner.connect("/v1/listen", ann.idToken), 101);
  owner.send({{"type", "listen"}, {"id", 1}, {"document", recordOf(ann)}});
  EXPECT_EQ(owner.receive()["documents"][0]["fields"]["fcmToken1"], "ann-device");

  // Changes a private and a public key together. The new status gives the colleagues something to
  // be told, while the new token must show up in Ann's copy alone.
  ASSERT_EQ(commit(ann, writeOf("merge", recordOf(ann), {{"fcmToken2", "ann-laptop"}, {"status", "away"}})).status, 200);
  // Two messages for one commit, since Bob's connection holds two listens that cover Ann's record:
  // the whole collection and the single document.
  for (int i = 0; i < 2; ++i) {
    const auto change = ws.receive();
    ASSERT_EQ(change["type"], "snapshot") << change.dump();
    ASSERT_EQ(change["changes"].size(), 1u) << change.dump();
    const auto& fields = change["changes"][0]["document"]["fields"];
    EXPECT_EQ(fields["status"], "away");
    EXPECT_FALSE(hasPrivateKeys(fields)) << fields.dump();
  }
  const auto ownChange = owner.receive();
  ASSERT_EQ(ownChange["changes"].size(), 1u) << ownChange.dump();
  EXPECT_EQ(ownChange["changes"][0]["document"]["fields"]["fcmToken2"], "ann-laptop");
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(ChatRulesProgram, AttachmentsAreUploadedOnceAndReadOnlyByTheRoomsParticipants) {
  const std::string folder = "chat_uploads/acme.com/" + roomId(ann, bob);
  const std::string object = folder + "/Xk4Vb2Lq.pdf";
  auto put = client.put("/v1/storage/o/" + object, "%PDF-1.7 Ann's", "application/pdf", ann.idToken);
  ASSERT_EQ(put.status, 200) << put.body;
  const std::string url = put.json()["downloadUrl"];

  EXPECT_TRUE(refused(client.put("/v1/storage/o/" + folder + "/other.pdf", "x", "application/pdf", cat.idToken)));
  EXPECT_TRUE(refused(client.get("/v1/storage/meta/" + object, cat.idToken)));
  EXPECT_TRUE(refused(client.get("/v1/storage/list/" + folder, cat.idToken)));
  // Carol belongs to this pair, but the folder lies under acme.com and she is from other.org. A
  // pair across companies has its folder under "shared" instead.
  EXPECT_TRUE(refused(client.put("/v1/storage/o/chat_uploads/acme.com/" + roomId(ann, carol) + "/c.pdf", "x",
                                 "application/pdf", carol.idToken)));
  // Nobody replaces an attachment, not even its uploader.
  for (const SignedIn* user : {&bob, &ann}) {
    auto replaced = client.put("/v1/storage/o/" + object, "forged", "application/pdf", user->idToken);
    EXPECT_EQ(replaced.status, 409) << replaced.body;
    EXPECT_EQ(replaced.errorCode(), "already-exists");
  }

  EXPECT_EQ(client.get("/v1/storage/meta/" + object, bob.idToken).status, 200);
  EXPECT_EQ(client.get("/v1/storage/list/" + folder, bob.idToken).json()["items"].size(), 1u);
  // The address in the message works for the receiver without more ado, and serves Ann's bytes.
  ASSERT_TRUE(url.starts_with(server.url()));
  // The address is absolute, so the server's part is cut off before the client adds its own. No
  // token is passed: the address alone is enough. The body check then confirms that the two
  // attempts to replace the file left Ann's bytes in place.
  auto download = client.get(url.substr(server.url().size()));
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, "%PDF-1.7 Ann's");

  // A shared room's folder takes uploads while the uploader's company allows it.
  const std::string shared = "chat_uploads/shared/" + roomId(ann, carol);
  EXPECT_EQ(client.put("/v1/storage/o/" + shared + "/a.png", "PNG", "image/png", ann.idToken).status, 200);
  // From here Ann can't upload but Carol can, as each upload is judged by the uploader's company.
  // Reading doesn't depend on the setting, so Ann still gets the details of Carol's new file.
  allowOtherCompanies(ann, false);
  EXPECT_TRUE(refused(client.put("/v1/storage/o/" + shared + "/b.png", "PNG", "image/png", ann.idToken)));
  EXPECT_EQ(client.put("/v1/storage/o/" + shared + "/c.png", "PNG", "image/png", carol.idToken).status, 200);
  EXPECT_EQ(client.get("/v1/storage/meta/" + shared + "/c.png", ann.idToken).status, 200);
  EXPECT_TRUE(refused(client.get("/v1/storage/meta/" + shared + "/c.png", bob.idToken)));
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
