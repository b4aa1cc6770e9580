// Commits over the live connection, through the real kovrel-cloud program: acknowledged and seen
// by listeners, refused by the rules exactly as over HTTP, refused once the session is over,
// answered in order when pipelined, durable across a kill, and a dropped connection's commits
// landing as a prefix of what it sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"
#include "support/wire_writes.h"

namespace {

using kovrel::server::testing::addColleague;
using kovrel::server::testing::HttpClient;
using kovrel::server::testing::numbered;
using kovrel::server::testing::setWrite;
using kovrel::server::testing::registerCompany;
using kovrel::server::testing::SignedIn;
using kovrel::server::testing::TestServer;
using kovrel::server::testing::WsClient;
using nlohmann::json;

constexpr const char* kGet = "/v1/documents:get";
constexpr const char* kQuery = "/v1/documents:query";
constexpr const char* kCommit = "/v1/documents:commit";

json commitMessage(std::int64_t id, const json& writes) {
  return {{"type", "commit"}, {"id", id}, {"writes", writes}};
}

// The next message that answers a commit, skipping snapshots.
json commitAnswer(WsClient& ws) {
  for (;;) {
    auto message = ws.receive();
    if (message["type"] != "snapshot") return message;
  }
}

std::string roomOf(const SignedIn& a, const SignedIn& b, const std::string& root) {
  return root + "/chats/" + std::min(a.uid, b.uid) + "_" + std::max(a.uid, b.uid);
}

// A one-to-one message as the chat page adds it.
json chatMessage(const std::string& room, const std::string& id, const SignedIn& from, const SignedIn& to) {
  return {{"kind", "set"},
          {"path", room + "/" + id},
          {"fields",
           {{"text", "hello " + id},
            {"senderId", from.uid},
            {"receiverId", to.uid},
            {"timestamp", {{"$timestamp", "2026-12-20T18:53:36.123456Z"}}},
            {"isRead", false},
            {"isBold", false},
            {"isItalic", false},
            {"repliedTo", nullptr}}},
          {"precondition", {{"exists", false}}}};
}

class SocketCommitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ann = registerCompany(server, client, "ann@a.com");
    mia = addColleague(client, ann, "mia@a.com");
  }

  json documentAt(const std::string& path, const std::string& token) {
    auto reply = client.post(kGet, {{"path", path}}, token);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.status == 200 ? reply.json()["document"] : json();
  }

  TestServer server;
  HttpClient client{server.port()};
  SignedIn ann;
  SignedIn mia;
};

TEST_F(SocketCommitsTest, ACommitIsAcknowledgedAndReachesEveryListenerOfTheRoom) {
  const std::string room = roomOf(ann, mia, "a.com");
  const json listen = {{"type", "listen"},
                       {"id", 1},
                       {"query", {{"collection", room}, {"orderBy", {{"field", "timestamp"}, {"descending", true}}}}}};
  WsClient listener(server.port());
  ASSERT_EQ(listener.connect("/v1/listen", mia.idToken), 101);
  listener.send(listen);
  ASSERT_EQ(listener.receive()["full"], true);
  // The writer's socket follows the room too: its own write comes back as a snapshot.
  WsClient writer(server.port());
  ASSERT_EQ(writer.connect("/v1/listen", ann.idToken), 101);
  writer.send(listen);
  ASSERT_EQ(writer.receive()["full"], true);

  writer.send(commitMessage(41, json::array({chatMessage(room, "m1", ann, mia)})));
  json answer;
  json ownSnapshot;
  while (answer.is_null() || ownSnapshot.is_null()) {
    auto message = writer.receive();
    (message["type"] == "commit" ? answer : ownSnapshot) = message;
  }
  ASSERT_FALSE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["id"], 41);
  const auto version = answer["version"].get<std::int64_t>();
  EXPECT_GT(version, 0);
  EXPECT_TRUE(answer["commitTime"].is_string());
  EXPECT_EQ(answer["results"], json::array({{{"path", room + "/m1"}, {"version", version}}}));
  EXPECT_EQ(ownSnapshot["version"], version);
  EXPECT_EQ(ownSnapshot["changes"][0]["document"]["path"], room + "/m1");

  const auto seen = listener.receive();
  EXPECT_EQ(seen["version"], version);
  EXPECT_EQ(seen["changes"][0]["type"], "added");
  EXPECT_EQ(seen["changes"][0]["document"]["fields"]["text"], "hello m1");
  EXPECT_EQ(documentAt(room + "/m1", mia.idToken)["version"], version);
}

// The same forged writes over HTTP and over the socket: the same code and text, and nothing
// written either way.
TEST_F(SocketCommitsTest, ForgedCommitsAreRefusedAsOverHttp) {
  const auto bob = registerCompany(server, client, "bob@b.com");
  const auto bea = addColleague(client, bob, "bea@b.com");
  const std::string bobsRoom = roomOf(bob, bea, "b.com");
  const std::string ownRoom = roomOf(ann, mia, "a.com");
  struct Case {
    const char* name;
    json writes;
  };
  const std::vector<Case> cases = {
      {"another user's record", json::array({{{"kind", "update"},
                                              {"path", "a.com/users/uids/" + ann.uid},
                                              {"fields", {{"isAdmin", false}}}}})},
      {"another user's record made admin", json::array({{{"kind", "merge"},
                                                         {"path", "a.com/users/uids/" + ann.uid},
                                                         {"fields", {{"firstName", "x"}}}}})},
      {"another company's room", json::array({chatMessage(bobsRoom, "f1", bob, bea)})},
      {"another company's room, as oneself", json::array({chatMessage(bobsRoom, "f2", mia, bea)})},
      {"a message in one's own room under another's name", json::array({chatMessage(ownRoom, "f3", ann, mia)})},
      {"an allowed write beside a forged one",
       json::array({chatMessage(ownRoom, "f4", mia, ann), chatMessage(bobsRoom, "f5", bob, bea)})},
      {"not a commit", json::array({{{"kind", "upsert"}, {"path", ownRoom + "/f6"}, {"fields", json::object()}}})},
  };
  WsClient ws(server.port());
  ASSERT_EQ(ws.connect("/v1/listen", mia.idToken), 101);
  std::int64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto http = client.post(kCommit, {{"writes", c.writes}}, mia.idToken);
    ASSERT_GE(http.status, 400) << http.body;
    ws.send(commitMessage(++id, c.writes));
    auto answer = commitAnswer(ws);
    EXPECT_EQ(answer["type"], "commit");
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(answer["error"], http.json()["error"]) << answer.dump();
  }
  for (const auto& path : {bobsRoom + "/f1", bobsRoom + "/f2", bobsRoom + "/f5"}) {
    EXPECT_TRUE(documentAt(path, bob.idToken).is_null()) << path;
  }
  for (const auto& path : {ownRoom + "/f3", ownRoom + "/f4", ownRoom + "/f6"}) {
    EXPECT_TRUE(documentAt(path, mia.idToken).is_null()) << path;
  }
  EXPECT_TRUE(documentAt("a.com/users/uids/" + ann.uid, ann.idToken)["fields"]["isAdmin"].get<bool>());

  // Messages that are no commit at all are answered without an id, and the connection goes on.
  ws.sendText(R"({"type":"commit","writes":[]})");
  auto noId = commitAnswer(ws);
  EXPECT_EQ(noId["type"], "error");
  EXPECT_EQ(noId["code"], "invalid-argument");
  ws.send(commitMessage(++id, json::array({chatMessage(ownRoom, "ok", mia, ann)})));
  auto fine = commitAnswer(ws);
  EXPECT_FALSE(fine.contains("error")) << fine.dump();
}

TEST_F(SocketCommitsTest, WithoutASessionNothingIsCommitted) {
  const std::string path = "a.com/app/notes/" + mia.uid;
  for (const std::string& token : {std::string(), std::string("forged"), mia.refreshToken}) {
    WsClient ws(server.port());
    EXPECT_EQ(ws.connect("/v1/listen", token), 401) << token;
  }

  // A session that ends while its socket is open: the server says so to its subscriptions and
  // closes; a commit sent then is refused (or meets the closed connection), never applied.
  WsClient ws(server.port());
  ASSERT_EQ(ws.connect("/v1/listen", mia.idToken), 101);
  ws.send({{"type", "listen"}, {"id", 1}, {"document", path}});
  ASSERT_EQ(ws.receive()["full"], true);
  ASSERT_EQ(client.post("/v1/accounts:signOut", json::object(), mia.idToken).status, 200);
  ws.send(commitMessage(1, json::array({setWrite(path, {{"x", 1}})})));
  for (;;) {
    std::optional<std::string> text = ws.tryReceiveText(std::chrono::seconds(5));
    if (!text) break;
    const auto message = json::parse(*text);
    if (message["type"] == "commit") {
      EXPECT_EQ(message["error"]["code"], "unauthenticated") << *text;
    } else {
      EXPECT_EQ(message["type"], "error") << *text;
      EXPECT_EQ(message["code"], "unauthenticated") << *text;
    }
  }
  EXPECT_TRUE(ws.closed());
  auto again = kovrel::server::testing::signIn(client, "mia@a.com");
  EXPECT_TRUE(documentAt(path, again.idToken).is_null());
}

// A first account commits over a socket it opened before proving its address: refused until the
// proof, as over HTTP, and accepted from then on without a new socket.
TEST_F(SocketCommitsTest, AnAddressProvedWhileTheSocketIsOpenCountsAtOnce) {
  const auto cy = kovrel::server::testing::signUp(client, "cy@c.com");
  const json writes = json::array({setWrite("c.com/app/notes/" + cy.uid, {{"x", 1}})});
  WsClient ws(server.port());
  ASSERT_EQ(ws.connect("/v1/listen", cy.idToken), 101);
  ws.send(commitMessage(1, writes));
  auto before = commitAnswer(ws);
  EXPECT_EQ(before["error"], client.post(kCommit, {{"writes", writes}}, cy.idToken).json()["error"]);
  EXPECT_EQ(before["error"]["code"], "failed-precondition");

  kovrel::server::testing::verifyAddress(server, client, "cy@c.com");
  ws.send(commitMessage(2, writes));
  auto after = commitAnswer(ws);
  EXPECT_FALSE(after.contains("error")) << after.dump();
}

// Many commits written at once on one socket, some refused on the way: every answer comes, in
// the order sent, with growing versions, and a listener sees the document step through them.
TEST_F(SocketCommitsTest, PipelinedCommitsAreAppliedAndAnsweredInOrder) {
  constexpr int kCommits = 600;
  const std::string path = "a.com/app/notes/" + mia.uid;
  WsClient watcher(server.port());
  ASSERT_EQ(watcher.connect("/v1/listen", mia.idToken), 101);
  watcher.send({{"type", "listen"}, {"id", 1}, {"document", path}});
  ASSERT_EQ(watcher.receive()["full"], true);

  WsClient ws(server.port());
  ASSERT_EQ(ws.connect("/v1/listen", mia.idToken), 101);
  const auto refused = [](int n) { return n % 50 == 7; };
  std::int64_t lastVersion = 0;
  // All at once, past the number a connection may have waiting for the store (the server reads
  // the rest as answers make room), then a few more after the answers.
  int first = 0;
  for (const int round : {kCommits - 10, 10}) {
    for (int n = first; n < first + round; ++n) {
      json write = refused(n) ? setWrite("b.com/app/notes/x", {{"n", n}}) : setWrite(path, {{"n", n}});
      ws.send(commitMessage(1000 + n, json::array({write})));
    }
    for (int n = first; n < first + round; ++n) {
      auto answer = commitAnswer(ws);
      ASSERT_EQ(answer["id"], 1000 + n) << answer.dump();
      if (refused(n)) {
        EXPECT_EQ(answer["error"]["code"], "permission-denied");
        continue;
      }
      ASSERT_FALSE(answer.contains("error")) << answer.dump();
      const auto version = answer["version"].get<std::int64_t>();
      EXPECT_GT(version, lastVersion);
      lastVersion = version;
    }
    first += round;
  }
  EXPECT_EQ(documentAt(path, mia.idToken)["fields"]["n"], kCommits - 1);

  std::int64_t last = -1;
  while (last != kCommits - 1) {
    auto snapshot = watcher.receive();
    ASSERT_EQ(snapshot["type"], "snapshot");
    for (const auto& change : snapshot["changes"]) {
      const auto n = change["document"]["fields"]["n"].get<std::int64_t>();
      EXPECT_GT(n, last);
      last = n;
    }
  }
}

// A connection that goes away with commits under way: what the server read of them lands in the
// order sent (a prefix of them), nothing out of order and nothing twice.
TEST_F(SocketCommitsTest, TheCommitsOfADroppedConnectionLandAsAPrefix) {
  constexpr int kCommits = 400;
  const std::string collection = "a.com/app/dropped";
  {
    WsClient ws(server.port());
    ASSERT_EQ(ws.connect("/v1/listen", ann.idToken), 101);
    for (int n = 0; n < kCommits; ++n) {
      char id[16];
      std::snprintf(id, sizeof id, "d%05d", n);
      ws.send(commitMessage(n, json::array({{{"kind", "set"},
                                              {"path", collection + "/" + id},
                                              {"fields", {{"n", n}}},
                                              {"precondition", {{"exists", false}}}}})));
    }
    ws.close();
  }
  // The server may still be applying what it read; then nothing more comes.
  std::vector<std::int64_t> versions;
  for (std::size_t stable = 0, count = 0; stable < 5; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    auto reply = client.post(kQuery, {{"query", {{"collection", collection}}}}, ann.idToken);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto documents = reply.json()["documents"];
    stable = documents.size() == count ? stable + 1 : 0;
    count = documents.size();
    versions.clear();
    for (std::size_t k = 0; k < documents.size(); ++k) {
      ASSERT_EQ(documents[k]["fields"]["n"], static_cast<std::int64_t>(k)) << "a gap before " << k;
      versions.push_back(documents[k]["version"].get<std::int64_t>());
    }
  }
  EXPECT_FALSE(versions.empty());
  EXPECT_TRUE(std::is_sorted(versions.begin(), versions.end()));
}

// Writers pipeline commits over their sockets while the process is killed; after a restart every
// acknowledged commit is there as it was written, and nothing but those still unanswered besides.
TEST_F(SocketCommitsTest, CommitsAcknowledgedOverTheSocketSurviveAKill) {
  constexpr int kWriters = 8;
  constexpr int kWindow = 4;  // commits each writer has in flight
  constexpr int kAckedBeforeKill = 2000;
  const auto collectionOf = [](int writer) { return numbered("a.com/app/durable", writer); };
  const auto fieldsOf = [](int writer, int seq) {
    return json{{"writer", writer}, {"seq", seq}, {"payload", numbered(std::string(static_cast<std::size_t>(seq % 97), 'p'), seq)}};
  };
  std::vector<std::vector<std::int64_t>> acked(kWriters);
  std::atomic<int> total{0};
  std::atomic<int> refusals{0};

  const auto writer = [&](int w) {
    WsClient ws(server.port());
    if (ws.connect("/v1/listen", ann.idToken) != 101) {
      ++refusals;
      return;
    }
    const auto send = [&](int seq) {
      char id[16];
      std::snprintf(id, sizeof id, "s%06d", seq);
      ws.send(commitMessage(seq, json::array({setWrite(collectionOf(w) + "/" + id, fieldsOf(w, seq))})));
    };
    int sent = 0;
    try {
      for (; sent < kWindow; ++sent) send(sent);
      for (int seq = 0;; ++seq) {
        auto answer = ws.receive();
        if (answer["id"] != seq || answer.contains("error")) {
          ++refusals;
          return;
        }
        acked[static_cast<std::size_t>(w)].push_back(answer["version"].get<std::int64_t>());
        ++total;
        send(sent++);
      }
    } catch (const std::exception&) {
      // the server is gone
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    const auto run = [&writer, w] { writer(w); };
    threads.emplace_back(run);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (total < kAckedBeforeKill && std::chrono::steady_clock::now() < deadline && refusals == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server.kill();
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(refusals, 0);
  ASSERT_GT(total, 0);

  server.restart();
  HttpClient after(server.port());
  for (int w = 0; w < kWriters; ++w) {
    SCOPED_TRACE(numbered("writer ", w));
    const auto& mine = acked[static_cast<std::size_t>(w)];
    auto reply = after.post(kQuery, {{"query", {{"collection", collectionOf(w)}}}}, ann.idToken);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto documents = reply.json()["documents"];
    ASSERT_GE(documents.size(), mine.size());
    ASSERT_LE(documents.size(), mine.size() + kWindow);
    for (std::size_t seq = 0; seq < documents.size(); ++seq) {
      EXPECT_EQ(documents[seq]["fields"], fieldsOf(w, static_cast<int>(seq))) << documents[seq].dump();
      if (seq < mine.size()) {
        EXPECT_EQ(documents[seq]["version"], mine[seq]);
      }
    }
  }
}

}  // namespace
