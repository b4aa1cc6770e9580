// The groups' rules through the real program: the creation dialog, the chat page, its read marks
// and the home page's group list go through; forged requests over HTTP and the WebSocket are
// refused and leave nothing behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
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

const json kCreatedAt = {{"$timestamp", "2026-03-05T09:07:00Z"}};

json writeOf(const std::string& kind, const std::string& path, json fields = json::object()) {
  json write = {{"kind", kind}, {"path", path}};
  // A delete carries no "fields" key at all; the other kinds carry one even when it is an empty
  // object.
  if (kind != "delete") write["fields"] = std::move(fields);
  return write;
}
// What the SDK's add() sends: a set that must not find a document there.
json addOf(const std::string& path, json fields) {
  json write = writeOf("set", path, std::move(fields));
  // With this precondition an add onto an existing path could fail for that reason alone, so the
  // refused adds below aim at g2 and m2, which are never stored.
  write["precondition"] = {{"exists", false}};
  return write;
}
// A braced list with one string, as in unionOf({cy.uid}), becomes a JSON array of one element. The
// server merges it into the stored list, so the caller need not know what the list holds.
json unionOf(json elements) { return {{"$arrayUnion", std::move(elements)}}; }

// Sends a batch of exactly one write, so the status of the reply belongs to that write.
Reply commit(HttpClient& client, const SignedIn& user, json write) {
  return client.post("/v1/documents:commit", {{"writes", json::array({std::move(write)})}}, user.idToken);
}
Reply get(HttpClient& client, const SignedIn& user, const std::string& path) {
  return client.post("/v1/documents:get", {{"path", path}}, user.idToken);
}
Reply query(HttpClient& client, const SignedIn& user, json query) {
  return client.post("/v1/documents:query", {{"query", std::move(query)}}, user.idToken);
}
// The filter on the user's own uid is what makes the list permissible: the same collection queried
// without it is answered with 403, even to a member.
json groupsOf(const SignedIn& user) {
  return {{"collection", "newco.com/group_chat_name/grp_uids"},
          {"filters", json::array({{{"field", "members"}, {"op", "array-contains"}, {"value", user.uid}}})}};
}

// Each test gets its own fixture object, and so its own server and accounts. ann, bob, cy and dan
// share newco.com, eve belongs to other.org; the group starts with bob and ann, which leaves cy
// and dan as colleagues outside it until a test adds them.
class GroupsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user records must exist before the group: a new group is accepted only if each member
    // has a record under the same company.
    for (auto* user : {&ann, &bob, &cy, &dan}) {
      auto record = commit(client, *user, writeOf("merge", "newco.com/users/uids/" + user->uid,
                                                  {{"uid", user->uid}, {"email", user->email}}));
      // A failed ASSERT in SetUp keeps the test body from running, so no test starts on half of
      // the data.
      ASSERT_EQ(record.status, 200) << record.body;
    }
    // eve does have a record, but under other.org, so her refusal as a member turns on the company
    // and not on an unknown user.
    ASSERT_EQ(commit(client, eve, writeOf("merge", "other.org/users/uids/" + eve.uid, {{"uid", eve.uid}})).status, 200);
    group = "newco.com/group_chat_name/grp_uids/g1";
    // bob stands before ann here, and later checks rely on that order because members are only
    // ever appended.
    ASSERT_EQ(commit(client, ann, addOf(group, newGroup({bob.uid, ann.uid}))).status, 200);
    // The path repeats both the name and the id from the group's record. The rules compare them,
    // so a change to "Team A" in newGroup has to be made here and in the storage paths too.
    messages = "newco.com/group_chats/Team A/g1/messages";
    typing = "newco.com/group_chats/Team A/g1/typing";
  }

  // The creator is ann whatever the members are, so an add of this group passes only when ann
  // sends it.
  json newGroup(json members, const std::string& name = "Team A") const {
    return {{"groupName", name}, {"members", std::move(members)}, {"createdAt", kCreatedAt}, {"createdBy", ann.uid}};
  }
  // The sender is an address, while a group's members are uids; read marks are addresses as well.
  // There is no readBy, because a message that arrives with one is refused. The color does not fit
  // a signed 32-bit integer, hence the LL.
  json message(const SignedIn& from, const std::string& text) const {
    return {{"text", text}, {"sender", from.email}, {"timestamp", kCreatedAt}, {"color", 4278190080LL},
            {"font", "Arial"}, {"repliedTo", nullptr}, {"fileUrl", nullptr}, {"fileName", nullptr},
            {"fileType", nullptr}};
  }

  // Members are initialised in this order: the client needs the server's port and the sign-ups
  // need the client. Destruction runs in reverse, so the server outlives its client.
  TestServer server;
  HttpClient client{server.port()};
  SignedIn ann = signUp(client, "ann@newco.com");
  SignedIn bob = signUp(client, "bob@newco.com");
  SignedIn cy = signUp(client, "cy@newco.com");
  SignedIn dan = signUp(client, "dan@newco.com");
  SignedIn eve = signUp(client, "eve@other.org");
  std::string group;
  std::string messages;
  std::string typing;
};

// Refused and honest writes aim at the same group and the same message, and the state is read only
// at the end. The final values therefore show both that the honest writes took effect and that the
// others changed nothing.
TEST_F(GroupsProgramTest, ForgedGroupWritesAreRefusedAndTheFlowsGoThrough) {
  // The read mark, edit and delete cases need a stored message to act on.
  ASSERT_EQ(commit(client, bob, addOf(messages + "/m1", message(bob, "hello"))).status, 200);

  struct Forged {
    const char* what;
    // A reference is enough, since the accounts are fixture members and outlive the table.
    const SignedIn& user;
    json write;
  };
  // bob is the only member and the sender, but ann is named as the creator.
  json byBob = newGroup({bob.uid});
  byBob["createdBy"] = ann.uid;
  json edited = message(bob, "changed");
  const std::vector<Forged> forged = {
      {"a group created in another's name", bob, addOf("newco.com/group_chat_name/grp_uids/g2", byBob)},
      {"a group with a user of another company", ann,
       addOf("newco.com/group_chat_name/grp_uids/g2", newGroup({eve.uid, ann.uid}))},
      {"a group whose name the page cannot open", ann,
       addOf("newco.com/group_chat_name/grp_uids/g2", newGroup({ann.uid}, "why?"))},
      {"members appended by a member who did not create the group", bob,
       writeOf("update", group, {{"members", unionOf({cy.uid})}})},
      {"a member removed by the creator", ann, writeOf("update", group, {{"members", json::array({ann.uid})}})},
      {"the group renamed", ann, writeOf("update", group, {{"groupName", "Team B"}})},
      {"the group deleted", ann, writeOf("delete", group)},
      {"a message by someone outside the group", cy, addOf(messages + "/m2", message(cy, "let me in"))},
      {"a message in another's name", bob, addOf(messages + "/m2", message(ann, "I owe Bob"))},
      {"a message read already when sent", bob,
       addOf(messages + "/m2", [&] {
         // Apart from readBy this is a message bob may send, so only the early read mark can cause
         // the refusal.
         json m = message(bob, "x");
         m["readBy"] = json::array({ann.email});
         return m;
       }())},
      {"a read mark for another member", bob, writeOf("update", messages + "/m1", {{"readBy", unionOf({ann.email})}})},
      {"a message edited", ann, writeOf("set", messages + "/m1", edited)},
      {"a message deleted", bob, writeOf("delete", messages + "/m1")},
      {"another member's typing marker", bob, writeOf("set", typing + "/" + ann.uid, {{"firstName", "Ann"}})},
      {"a typing marker outside the group", cy, writeOf("set", typing + "/" + cy.uid, {{"firstName", "Cy"}})},
  };
  for (const auto& f : forged) {
    auto reply = commit(client, f.user, f.write);
    EXPECT_EQ(reply.status, 403) << f.what << ": " << reply.body;
    // The code is checked along with the status, which ties the refusal to permissions and not to
    // a malformed request.
    EXPECT_EQ(reply.errorCode(), "permission-denied") << f.what;
  }

  // The honest writes: read marks (the sender's own first), typing, the creator adding members.
  EXPECT_EQ(commit(client, bob, writeOf("update", messages + "/m1", {{"readBy", unionOf({bob.email})}})).status, 200);
  EXPECT_EQ(commit(client, ann, writeOf("update", messages + "/m1", {{"readBy", unionOf({ann.email})}})).status, 200);
  // The repeat is deliberate: the union finds ann's address already there, the list stays as it
  // was, and such an unchanged write must be accepted.
  EXPECT_EQ(commit(client, ann, writeOf("update", messages + "/m1", {{"readBy", unionOf({ann.email})}})).status, 200);
  EXPECT_EQ(commit(client, ann, writeOf("set", typing + "/" + ann.uid, {{"firstName", "Ann"}})).status, 200);
  EXPECT_EQ(commit(client, ann, writeOf("delete", typing + "/" + ann.uid)).status, 200);
  // From here on cy is a member, which the read of m1 by cy below depends on.
  EXPECT_EQ(commit(client, ann, writeOf("update", group, {{"members", unionOf({cy.uid})}})).status, 200);

  // The refused writes left nothing behind.
  auto stored = get(client, bob, group);
  ASSERT_EQ(stored.status, 200) << stored.body;
  // The list began as bob, ann; the union put cy at its end. Had the write that cut it down to ann
  // gone through, bob would be gone.
  EXPECT_EQ(stored.json()["document"]["fields"]["members"], json::array({bob.uid, ann.uid, cy.uid}));
  EXPECT_EQ(stored.json()["document"]["fields"]["groupName"], "Team A");
  auto read = get(client, cy, messages + "/m1");
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json()["document"]["fields"]["text"], "hello");
  EXPECT_EQ(read.json()["document"]["fields"]["readBy"], json::array({bob.email, ann.email}));
  // bob may read this path, so the reply is no refusal but a null document: none of the adds to m2
  // was stored.
  EXPECT_EQ(get(client, bob, messages + "/m2").json()["document"], nullptr);
  // ann belongs to the only group there is, yet the unfiltered list is refused: the query is
  // judged, not what it would return.
  EXPECT_EQ(query(client, ann, {{"collection", "newco.com/group_chat_name/grp_uids"}}).status, 403);
  EXPECT_EQ(server.stop(), 0);
}

// Two devices of the creator add members at the same time: both additions stay.
TEST_F(GroupsProgramTest, MemberAdditionsFromTwoDevicesAtOnceKeepBoth) {
  // One slot for each thread, so no lock is needed; the slots are read only after both joins.
  std::vector<int> statuses(2, 0);
  // Holds each thread until both have arrived, so that the two commits overlap as closely as
  // possible.
  std::latch start(2);
  std::vector<std::thread> devices;
  for (int i = 0; i < 2; ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs.
    devices.emplace_back([&, i] {
      // Each device has its own client, created before the latch so that its setup does not spread
      // the commits apart.
      HttpClient device(server.port());
      const auto& added = i == 0 ? cy : dan;
      start.arrive_and_wait();
      statuses[static_cast<std::size_t>(i)] =
          commit(device, ann, writeOf("update", group, {{"members", unionOf({added.uid})}})).status;
    });
  }
  for (auto& device : devices) device.join();
  EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
  const json members = get(client, ann, group).json()["document"]["fields"]["members"];
  // Two original members and two additions make 4. If one commit overwrote the other's list, there
  // would be 3. The assertion also guards the indexing below.
  ASSERT_EQ(members.size(), 4u) << members.dump();
  EXPECT_EQ(members[0], bob.uid);
  EXPECT_EQ(members[1], ann.uid);
  // Either commit may land first, so the places of cy and dan are left open; only the first two
  // are fixed.
  EXPECT_NE(std::find(members.begin(), members.end(), cy.uid), members.end());
  EXPECT_NE(std::find(members.begin(), members.end(), dan.uid), members.end());
  EXPECT_EQ(server.stop(), 0);
}

// A group's attachments: its members upload and look them up, and nobody replaces one. A user's
// picture: only its owner uploads it, within the image cap, and everyone signed in looks it up.
TEST_F(GroupsProgramTest, AttachmentsForMembersAndPicturesForTheirOwners) {
  // Storage paths put group_chats before the company, the reverse of document paths, and the space
  // in "Team A" is percent-encoded because this is a URL.
  const std::string uploads = "/v1/storage/o/group_chats/newco.com/Team%20A/g1/uploads/";
  const std::string meta = "/v1/storage/meta/group_chats/newco.com/Team%20A/g1/uploads/";
  // This upload must come first: the lookup and the replacement in the table below need an
  // existing file.
  auto put = client.put(uploads + "k3j2/report.pdf", "PDF-1", "application/pdf", bob.idToken);
  ASSERT_EQ(put.status, 200) << put.body;
  const std::string url = put.json()["downloadUrl"];

  struct Refused {
    const char* what;
    Reply reply;
    int status;
    const char* code;
  };
  // The requests are sent while this list is built, in the order written; the loop afterwards only
  // checks the replies. ann gets 409 and not 403 because as a member she may upload here, but the
  // name is taken.
  const std::vector<Refused> refused = {
      {"a stranger uploads to the group", client.put(uploads + "x/y.png", "x", "image/png", cy.idToken), 403,
       "permission-denied"},
      {"a stranger looks an attachment up", client.get(meta + "k3j2/report.pdf", cy.idToken), 403, "permission-denied"},
      {"a member replaces another's attachment", client.put(uploads + "k3j2/report.pdf", "forged", "application/pdf",
                                                            ann.idToken),
       409, "already-exists"},
      {"the uploads listed", client.get("/v1/storage/list/group_chats/newco.com/Team%20A/g1/uploads", bob.idToken), 403,
       "permission-denied"},
      {"a file beside the groups' folders", client.put("/v1/storage/o/group_chats/newco.com/x.txt", "x", "text/plain",
                                                        ann.idToken),
       403, "permission-denied"},
      {"another's picture", client.put("/v1/storage/o/profile_images/newco.com/" + ann.uid + ".jpg", "x", "image/jpeg",
                                       bob.idToken),
       403, "permission-denied"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(r.reply.status, r.status) << r.what << ": " << r.reply.body;
    EXPECT_EQ(r.reply.errorCode(), r.code) << r.what;
  }
  EXPECT_EQ(client.get(meta + "k3j2/report.pdf", ann.idToken).status, 200);
  // The client takes a path, so the server's base address is cut off the URL. No token is passed.
  // The body is still bob's, so ann's refused replacement left it alone.
  EXPECT_EQ(client.get(url.substr(server.url().size())).body, "PDF-1");

  const std::string picture = "/v1/storage/o/profile_images/newco.com/" + ann.uid + ".jpg";
  auto first = client.put(picture, "JPEG-1", "image/jpeg", ann.idToken);
  ASSERT_EQ(first.status, 200) << first.body;
  // Unlike an attachment, a picture may be replaced by its owner under the same name.
  EXPECT_EQ(client.put(picture, "JPEG-2", "image/jpeg", ann.idToken).status, 200);
  // 10 << 20 is 10,485,760, so this body is 10,485,761 bytes long.
  auto tooLarge = client.put(picture, std::string((std::size_t{10} << 20) + 1, 'x'), "image/jpeg", ann.idToken);
  EXPECT_EQ(tooLarge.status, 413);
  EXPECT_EQ(tooLarge.errorCode(), "resource-exhausted");
  // eve is from another company: pictures, unlike attachments, are not limited to colleagues.
  auto seen = client.get("/v1/storage/meta/profile_images/newco.com/" + ann.uid + ".jpg", eve.idToken);
  ASSERT_EQ(seen.status, 200) << seen.body;
  const std::string pictureUrl = seen.json()["downloadUrl"];
  // Replacing the picture keeps its URL, so links handed out after the first upload show the new
  // content. The body below is the second upload, not the oversized third.
  EXPECT_EQ(pictureUrl, first.json()["downloadUrl"]);
  EXPECT_EQ(client.get(pictureUrl.substr(server.url().size())).body, "JPEG-2");
  EXPECT_EQ(server.stop(), 0);
}

// Reads, lists and subscriptions reach only members; a group appears in a user's live list once
// the user is added, and its messages open to the user from then on.
TEST_F(GroupsProgramTest, OnlyMembersReadAGroupAndANewMemberSeesItLive) {
  // Sent before cy joins, so that the last subscription can show that older messages open to a new
  // member too.
  ASSERT_EQ(commit(client, ann, addOf(messages + "/m1", message(ann, "hi"))).status, 200);

  struct Refused {
    const char* what;
    Reply reply;
  };
  // These requests run while the list is built, and so while cy is still outside the group; they
  // have to stay ahead of the commit that adds cy.
  const std::vector<Refused> refused = {
      {"a stranger reads the group", get(client, cy, group)},
      {"a stranger reads a message", get(client, cy, messages + "/m1")},
      {"a stranger lists the messages", query(client, cy, {{"collection", messages}})},
      {"a stranger lists another's groups", query(client, cy, groupsOf(bob))},
      {"the company's groups listed whole", query(client, cy, {{"collection", "newco.com/group_chat_name/grp_uids"}})},
      {"another company's member reads the group", get(client, eve, group)},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(r.reply.status, 403) << r.what << ": " << r.reply.body;
    EXPECT_EQ(r.reply.errorCode(), "permission-denied") << r.what;
  }
  auto bobs = query(client, bob, groupsOf(bob));
  ASSERT_EQ(bobs.status, 200) << bobs.body;
  ASSERT_EQ(bobs.json()["documents"].size(), 1u);
  EXPECT_EQ(bobs.json()["documents"][0]["path"], group);
  EXPECT_EQ(query(client, bob, {{"collection", messages}}).json()["documents"].size(), 1u);

  WsClient ws(server.port());
  // 101 is the HTTP status for a completed switch to the WebSocket protocol. The token is given
  // once here and covers the listens that follow.
  ASSERT_EQ(ws.connect("/v1/listen", cy.idToken), 101);
  ws.send({{"type", "listen"}, {"id", 1}, {"query", {{"collection", messages}}}});
  auto answer = ws.receive();
  EXPECT_EQ(answer["type"], "error") << answer.dump();
  EXPECT_EQ(answer["code"], "permission-denied");
  // The refusal of listen 1 does not close the socket; the same connection goes on to carry
  // listens 2, 3 and 4.
  ws.send({{"type", "listen"}, {"id", 2}, {"document", group}});
  EXPECT_EQ(ws.receive()["code"], "permission-denied");
  ws.send({{"type", "listen"}, {"id", 3}, {"query", groupsOf(cy)}});
  answer = ws.receive();
  ASSERT_EQ(answer["type"], "snapshot") << answer.dump();
  // The query is allowed though it matches nothing yet. This empty first snapshot is the baseline
  // from which the group later counts as "added".
  EXPECT_TRUE(answer["documents"].empty());

  ASSERT_EQ(commit(client, ann, writeOf("update", group, {{"members", unionOf({cy.uid})}})).status, 200);
  answer = ws.receive();
  ASSERT_EQ(answer["type"], "snapshot") << answer.dump();
  // Several listens were sent on this socket, so the id shows which of them the snapshot answers.
  EXPECT_EQ(answer["id"], 3);
  ASSERT_EQ(answer["changes"].size(), 1u);
  EXPECT_EQ(answer["changes"][0]["type"], "added");
  EXPECT_EQ(answer["changes"][0]["document"]["path"], group);

  // The same query as listen 1. It was refused then and is sent anew, under a new id, now that cy
  // is a member.
  ws.send({{"type", "listen"}, {"id", 4}, {"query", {{"collection", messages}}}});
  answer = ws.receive();
  ASSERT_EQ(answer["type"], "snapshot") << answer.dump();
  EXPECT_EQ(answer["documents"].size(), 1u);
  EXPECT_EQ(get(client, cy, group).status, 200);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
