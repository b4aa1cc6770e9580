// The account routes and the reset pages through the real kovrel-cloud program.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using kovrel::server::testing::HttpClient;
using kovrel::server::testing::mailedLink;
using kovrel::server::testing::outboxMails;
using kovrel::server::testing::Reply;
using kovrel::server::testing::signIn;
using kovrel::server::testing::signUp;
using kovrel::server::testing::TestServer;
using nlohmann::json;

// Drives the account routes and the reset page over HTTP, so that status codes, headers and error
// codes are checked as a client receives them. The fixture gives each test a server and a client
// on its port; the client's initializer reads that port, so the server has to be declared first.
// One test follows a session from sign-up through refresh, replay, restart and sign-out, the other
// takes a reset link out of the server's outbox and posts the form behind it. Requests change the
// accounts kept by the server, so within a test their order matters.
class AccountsProgramTest : public ::testing::Test {
 protected:
  TestServer server;
  HttpClient client{server.port()};
};

TEST_F(AccountsProgramTest, SessionLifecycleAndRefusals) {
  auto ann = signUp(client, "Ann@Acme.com");
  EXPECT_EQ(ann.email, "Ann@Acme.com");

  // Another sign-up into the company is not the administrator's: refused before the address is
  // looked up.
  auto taken = client.post("/v1/accounts:signUp", {{"email", "ann@acme.COM"}, {"password", "whatever1"}});
  EXPECT_EQ(taken.status, 403);
  EXPECT_EQ(taken.errorCode(), "permission-denied");
  auto wrong = client.post("/v1/accounts:signIn", {{"email", "ann@acme.com"}, {"password", "not the one"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.errorCode(), "invalid-credential");
  // Five characters are one too few. The password is judged before the company is: a stranger's
  // sign-up into acme.com would otherwise end in 403, not 400.
  auto weak = client.post("/v1/accounts:signUp", {{"email", "bob@acme.com"}, {"password", "12345"}});
  EXPECT_EQ(weak.status, 400);
  EXPECT_EQ(weak.errorCode(), "weak-password");
  EXPECT_EQ(client.get("/v1/accounts:me").status, 401);

  auto me = client.get("/v1/accounts:me", ann.idToken);
  ASSERT_EQ(me.status, 200) << me.body;
  // Compares the whole object, so a field added to the answer or missing from it fails as well.
  // The address keeps the case it was signed up with.
  EXPECT_EQ(me.json(), (json{{"uid", ann.uid},
                             {"email", "Ann@Acme.com"},
                             {"displayName", ""},
                             {"disabled", false},
                             {"emailVerified", false}}));

  auto refreshed = client.post("/v1/accounts:refresh", {{"refreshToken", ann.refreshToken}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  std::string idToken = refreshed.json()["idToken"];
  ASSERT_EQ(client.get("/v1/accounts:me", idToken).status, 200);
  // The replaced refresh token used again, as only a copy of it can be: the session ends for
  // whoever holds it, the refreshed tokens included.
  auto replay = client.post("/v1/accounts:refresh", {{"refreshToken", ann.refreshToken}});
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(replay.errorCode(), "invalid-token");
  EXPECT_EQ(client.get("/v1/accounts:me", idToken).status, 401);
  EXPECT_EQ(client.post("/v1/accounts:refresh", {{"refreshToken", refreshed.json()["refreshToken"]}}).status, 401);

  // A session outlives a restart: the server checks tokens against its store.
  idToken = signIn(client, "ann@acme.com").idToken;
  server.restart();
  // The fixture's client was built with the port from before the restart, so a new one reads it
  // again.
  HttpClient again(server.port());
  ASSERT_EQ(again.get("/v1/accounts:me", idToken).status, 200);

  EXPECT_EQ(again.post("/v1/accounts:signOut", json::object(), idToken).status, 200);
  auto after = again.get("/v1/accounts:me", idToken);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.errorCode(), "invalid-token");
}

TEST_F(AccountsProgramTest, ResetPageOverHttp) {
  auto ann = signUp(client, "ann@acme.com");
  const auto mailed = outboxMails(server.dataDir()).size();  // the verification mail
  auto unknown = client.post("/v1/accounts:sendPasswordReset", {{"email", "nobody@acme.com"}});
  EXPECT_EQ(unknown.status, 200);
  // An unknown address is answered like a known one; just the unchanged number of mails shows that
  // it was treated differently.
  EXPECT_EQ(outboxMails(server.dataDir()).size(), mailed);
  ASSERT_EQ(client.post("/v1/accounts:sendPasswordReset", {{"email", "ann@acme.com"}}).status, 200);

  std::string link = mailedLink(server.dataDir(), "ann@acme.com", "reset");
  ASSERT_TRUE(link.starts_with(server.url() + "/reset?token=")) << link;
  // Cuts the origin off the link, since the client takes a path. What is left is "/reset?token="
  // and the token, which starts after the first '='.
  std::string target = link.substr(server.url().size());
  std::string token = target.substr(target.find('=') + 1);

  Reply page = client.get(target);
  ASSERT_EQ(page.status, 200) << page.body;
  ASSERT_TRUE(page.header("content-type"));
  EXPECT_EQ(*page.header("content-type"), "text/html; charset=utf-8");
  ASSERT_TRUE(page.header("content-security-policy"));
  EXPECT_NE(page.body.find("name=\"token\" value=\"" + token + "\""), std::string::npos);

  const std::string form = "application/x-www-form-urlencoded";
  // A refused password must not use up the token: the form comes back, and the same token succeeds
  // in the next post.
  Reply weak = client.postText("/reset", "token=" + token + "&password=abc", form);
  EXPECT_EQ(weak.status, 400);
  EXPECT_NE(weak.body.find("<form"), std::string::npos);

  // In a URL-encoded form '+' stands for a space, so the new password is "a new secret", as the
  // sign-in below spells it.
  Reply done = client.postText("/reset", "token=" + token + "&password=a+new+secret", form);
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(client.get("/v1/accounts:me", ann.idToken).status, 401);  // the reset ended every session
  EXPECT_NO_THROW(signIn(client, "ann@acme.com", "a new secret"));

  // The token is spent, so the page offers no form to try again with.
  Reply reused = client.postText("/reset", "token=" + token + "&password=another-secret", form);
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(reused.body.find("<form"), std::string::npos);
}

}  // namespace
