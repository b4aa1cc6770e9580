// A session that ends, ends everywhere: its live connections included. Through the real program,
// each way a session ends is tried against an open WebSocket with a subscription.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace {

using namespace kovrel::server::testing;
using nlohmann::json;
using namespace std::chrono_literals;

class SessionsProgramTest : public ::testing::Test {
 protected:
  SessionsProgramTest() : _clockFile(std::filesystem::temp_directory_path() / ("kovrel-clock-s" + std::to_string(::getpid()))) {
    setClock(0);
    server = std::make_unique<TestServer>(std::vector<std::string>{"--test-clock", _clockFile.string()});
    client = std::make_unique<HttpClient>(server->port());
    ann = registerCompany(*server, *client, "ann@acme.com");
    record = "acme.com/users/uids/" + ann.uid;
  }
  ~SessionsProgramTest() override {
    client.reset();
    server.reset();
    std::filesystem::remove(_clockFile);
  }

  void setClock(long long seconds) { std::ofstream(_clockFile, std::ios::trunc) << seconds; }

  // A connection of `user` with subscription 1 on ann's record, its first snapshot read.
  std::unique_ptr<WsClient> follow(const SignedIn& user) {
    auto ws = std::make_unique<WsClient>(server->port());
    EXPECT_EQ(ws->connect("/v1/listen", user.idToken), 101);
    ws->send({{"type", "listen"}, {"id", 1}, {"document", record}});
    EXPECT_EQ(ws->receive()["type"], "snapshot");
    return ws;
  }

  void write(const std::string& value) {
    json writes = {{{"kind", "merge"}, {"path", record}, {"fields", {{"status", value}}}}};
    ASSERT_EQ(client->post("/v1/documents:commit", {{"writes", writes}}, ann.idToken).status, 200);
  }

  std::unique_ptr<TestServer> server;
  std::unique_ptr<HttpClient> client;
  SignedIn ann;
  std::string record;

 private:
  std::filesystem::path _clockFile;
};

TEST_F(SessionsProgramTest, EachWayASessionEndsEndsItsLiveConnections) {
  struct Way {
    const char* what;
    // Ends the session of `victim` (a second sign-in of bob's); may use `bob`, a session of his
    // that stays.
    std::function<void(const SignedIn& victim, const SignedIn& bob)> end;
    bool bobStays;  // whether bob's other session outlives it
  };
  const std::vector<Way> ways = {
      {"signed out",
       [&](const SignedIn& victim, const SignedIn&) {
         ASSERT_EQ(client->post("/v1/accounts:signOut", json::object(), victim.idToken).status, 200);
       },
       true},
      {"its password changed in another session",
       [&](const SignedIn&, const SignedIn& bob) {
         ASSERT_EQ(client->post("/v1/accounts:updatePassword", {{"password", kTestPassword}}, bob.idToken).status, 200);
       },
       true},
      {"its refresh token reused",
       [&](const SignedIn& victim, const SignedIn&) {
         ASSERT_EQ(client->post("/v1/accounts:refresh", {{"refreshToken", victim.refreshToken}}).status, 200);
         ASSERT_EQ(client->post("/v1/accounts:refresh", {{"refreshToken", victim.refreshToken}}).status, 401);
       },
       true},
      {"its account deleted",
       [&](const SignedIn&, const SignedIn& bob) {
         ASSERT_EQ(client->post("/v1/accounts:delete", json::object(), bob.idToken).status, 200);
       },
       false},
  };
  int n = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    const std::string email = "bob" + std::to_string(++n) + "@acme.com";
    addColleague(*client, ann, email);
    const auto bob = signIn(*client, email);
    const auto victim = signIn(*client, email);
    auto bobs = follow(bob);
    auto victims = follow(victim);

    way.end(victim, bob);
    auto error = victims->receive();
    EXPECT_EQ(error, (json{{"type", "error"}, {"id", 1}, {"code", "unauthenticated"},
                           {"message", "The session has ended. Sign in again."}}));
    // Nothing more for it; the connection closes, and a new one with the token is refused.
    write("after " + std::to_string(n));
    EXPECT_FALSE(victims->tryReceiveText(500ms));
    EXPECT_TRUE(victims->closed());
    WsClient again(server->port());
    EXPECT_EQ(again.connect("/v1/listen", victim.idToken), 401);

    // Another session of the account is untouched unless the account itself went.
    if (way.bobStays) {
      EXPECT_EQ(bobs->receive()["type"], "snapshot");
    } else {
      EXPECT_EQ(bobs->receive()["code"], "unauthenticated");
    }
  }
  EXPECT_EQ(server->stop(), 0);
}

TEST_F(SessionsProgramTest, AnIdTokenExpiresOnItsConnectionUnlessAnAuthRenewsIt) {
  auto renewed = follow(ann);
  const auto quiet = signIn(*client, "ann@acme.com");
  auto expiring = follow(quiet);

  setClock(50 * 60);
  auto fresh = client->post("/v1/accounts:refresh", {{"refreshToken", ann.refreshToken}});
  ASSERT_EQ(fresh.status, 200);
  renewed->send({{"type", "auth"}, {"token", fresh.json()["idToken"]}});
  EXPECT_FALSE(renewed->tryReceiveText(300ms));  // accepted without a word
  ann.idToken = fresh.json()["idToken"];

  setClock(61 * 60);  // both first tokens are past their hour
  auto error = expiring->receive(5s);
  EXPECT_EQ(error["code"], "unauthenticated");
  EXPECT_EQ(error["id"], 1);
  EXPECT_FALSE(expiring->tryReceiveText(500ms));
  EXPECT_TRUE(expiring->closed());

  // The renewed connection carries on, and its expired token is answered as such elsewhere.
  write("renewed");
  auto change = renewed->receive();
  EXPECT_EQ(change["type"], "snapshot");
  EXPECT_EQ(change["changes"][0]["document"]["fields"]["status"], "renewed");
  auto stale = client->get("/v1/accounts:me", quiet.idToken);
  EXPECT_EQ(stale.status, 401);
  EXPECT_EQ(stale.errorCode(), "expired-token");
  WsClient late(server->port());
  EXPECT_EQ(late.connect("/v1/listen", quiet.idToken), 401);
  EXPECT_EQ(late.refusal().errorCode(), "expired-token");
  EXPECT_EQ(server->stop(), 0);
}

}  // namespace
