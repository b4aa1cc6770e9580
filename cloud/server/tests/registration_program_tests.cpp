// Who may join and who may run a company, through the real program: a sign-up into a registered
// company needs its administrator and a free place under the company's user limit; the first account of a company proves its address before it
// holds the company's powers, and one that never does frees the company after a week.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace {

using namespace kovrel::server::testing;
using nlohmann::json;

// A server whose accounts' clock the test moves (--test-clock).
class TimedServer {
 public:
  TimedServer() : _file(std::filesystem::temp_directory_path() / ("kovrel-clock-" + std::to_string(::getpid()))) {
    set(0);
    server = std::make_unique<TestServer>(std::vector<std::string>{"--test-clock", _file.string()});
  }
  ~TimedServer() {
    server.reset();
    std::filesystem::remove(_file);
  }
  // The server's clock runs `seconds` ahead of the system's from now on.
  void set(long long seconds) { std::ofstream(_file, std::ios::trunc) << seconds; }

  std::unique_ptr<TestServer> server;

 private:
  std::filesystem::path _file;
};

Reply commit(HttpClient& client, const SignedIn& user, json write) {
  return client.post("/v1/documents:commit", {{"writes", json::array({std::move(write)})}}, user.idToken);
}

Reply signUpAs(HttpClient& client, const std::string& email, const std::string& token) {
  return client.post("/v1/accounts:signUp", {{"email", email}, {"password", kTestPassword}}, token);
}

json merge(const std::string& path, json fields) { return {{"kind", "merge"}, {"path", path}, {"fields", std::move(fields)}}; }

TEST(RegistrationProgram, OnlyTheVerifiedAdministratorSignedInLatelyAddsPeopleToItsCompany) {
  TimedServer timed;
  TestServer& server = *timed.server;
  HttpClient client(server.port());
  const auto ann = registerCompany(server, client, "ann@acme.com");
  const auto bob = addColleague(client, ann, "bob@acme.com");
  const auto oli = registerCompany(server, client, "oli@other.org");
  // A company registered, its administrator not verified yet.
  const auto una = signUp(client, "una@fresh.io");
  writeRegistration(client, una);

  struct Case {
    const char* what;
    std::string email;
    std::string token;
    int status;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"a stranger types the company's domain", "intruder@acme.com", "", 403, "permission-denied"},
      {"in other letter case", "intruder@ACME.com", "", 403, "permission-denied"},
      {"with a forged token", "intruder@acme.com", "forged", 403, "permission-denied"},
      {"a colleague who is not the administrator", "intruder@acme.com", bob.idToken, 403, "permission-denied"},
      {"another company's administrator", "intruder@acme.com", oli.idToken, 403, "permission-denied"},
      {"an existing address, by a stranger", "bob@acme.com", "", 403, "permission-denied"},
      {"an administrator who has not verified", "colleague@fresh.io", una.idToken, 412, "failed-precondition"},
      {"a registered company without the administrator", "colleague@fresh.io", "", 403, "permission-denied"},
  };
  for (const auto& c : cases) {
    auto reply = signUpAs(client, c.email, c.token);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_EQ(reply.errorCode(), c.code) << c.what;
  }
  auto refusedTwice = signUpAs(client, "una2@fresh.io", una.idToken);
  EXPECT_EQ(refusedTwice.json()["error"]["message"], "Verify your e-mail address first.");

  // The administrator adds a colleague, who starts verified; an existing address is named to it.
  auto added = signUpAs(client, "cy@acme.com", ann.idToken);
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(added.json()["user"]["emailVerified"], true);
  EXPECT_EQ(signUpAs(client, "Bob@acme.com", ann.idToken).errorCode(), "email-already-in-use");

  // Six minutes after its sign-in the administrator proves its password again first.
  timed.set(6 * 60);
  const auto late = signIn(client, "oli@other.org");  // sessions stay; only the sign-in time counts
  EXPECT_EQ(signUpAs(client, "dee@acme.com", ann.idToken).errorCode(), "permission-denied");
  auto proved = client.post("/v1/accounts:reauthenticate", {{"password", kTestPassword}}, ann.idToken);
  ASSERT_EQ(proved.status, 200) << proved.body;
  EXPECT_EQ(signUpAs(client, "dee@acme.com", proved.json()["idToken"]).status, 200);
  EXPECT_EQ(signUpAs(client, "eve@other.org", late.idToken).status, 200);
  EXPECT_EQ(server.stop(), 0);
}

TEST(RegistrationProgram, TheCompanysUserLimitHoldsEvenWhenTwoCreationsRaceForTheLastPlace) {
  TestServer server;
  HttpClient client(server.port());
  // The registration's defaults allow 10 accounts; the administrator holds one of them.
  const auto ann = registerCompany(server, client, "ann@acme.com");
  for (int i = 1; i <= 8; ++i) addColleague(client, ann, "user" + std::to_string(i) + "@acme.com");

  // Two creations for the last place, on two connections at once: one gets it.
  Reply first, second;
  std::thread a([&] {
    HttpClient own(server.port());
    first = signUpAs(own, "last-a@acme.com", ann.idToken);
  });
  std::thread b([&] {
    HttpClient own(server.port());
    second = signUpAs(own, "last-b@acme.com", ann.idToken);
  });
  a.join();
  b.join();
  const int won = (first.status == 200) + (second.status == 200);
  EXPECT_EQ(won, 1) << first.body << " / " << second.body;
  const Reply& lost = first.status == 200 ? second : first;
  EXPECT_EQ(lost.errorCode(), "resource-exhausted") << lost.body;

  // A full company takes nobody more, and the refused address was not kept.
  auto full = signUpAs(client, "late@acme.com", ann.idToken);
  EXPECT_EQ(full.errorCode(), "resource-exhausted") << full.body;
  const std::string refused = first.status == 200 ? "last-b@acme.com" : "last-a@acme.com";
  EXPECT_EQ(client.post("/v1/accounts:signIn", {{"email", refused}, {"password", kTestPassword}})
                .errorCode(),
            "invalid-credential");
  auto figures = client.get("/functions/getMetricsForDomain?domain=acme.com", ann.idToken);
  ASSERT_EQ(figures.status, 200) << figures.body;
  EXPECT_EQ(figures.json()["userCount"], 10);
  // Another company is not counted against this one.
  const auto oli = registerCompany(server, client, "oli@other.org");
  EXPECT_EQ(signUpAs(client, "pia@other.org", oli.idToken).status, 200);
  EXPECT_EQ(server.stop(), 0);
}

TEST(RegistrationProgram, AnUnverifiedAdministratorOnlyRegistersUntilItVerifiesAndAWeekFreesItsCompany) {
  TimedServer timed;
  TestServer& server = *timed.server;
  HttpClient client(server.port());
  const auto una = signUp(client, "una@fresh.io");
  EXPECT_EQ(client.get("/v1/accounts:me", una.idToken).json()["emailVerified"], false);
  // Registering is open to it: its record as administrator, the default rules, the entry.
  writeRegistration(client, una);

  struct Power {
    const char* what;
    std::function<Reply()> request;
  };
  const std::vector<Power> powers = {
      {"the company's rules beyond the defaults",
       [&] { return commit(client, una, merge("master_admin_control/fresh.io", {{"crossDomainMessaging", false}})); }},
      {"an account for a colleague", [&] { return signUpAs(client, "cy@fresh.io", una.idToken); }},
      {"a record of the company beyond its own",
       [&] { return commit(client, una, merge("fresh.io/app/notes/n1", {{"text", "hello"}})); }},
      {"its contact list", [&] {
         return commit(client, una, merge("fresh.io/users/uids/" + una.uid + "/addedUsers/x", {{"email", "x@o.org"}}));
       }},
      {"a file", [&] { return client.put("/v1/storage/o/profile_images/fresh.io/" + una.uid + ".jpg", "JPG",
                                          "image/jpeg", una.idToken); }},
  };
  for (const auto& power : powers) {
    auto reply = power.request();
    EXPECT_EQ(reply.status, 412) << power.what << ": " << reply.body;
    EXPECT_EQ(reply.errorCode(), "failed-precondition") << power.what;
  }
  // Its own record stays its own to write (presence, its name).
  EXPECT_EQ(commit(client, una, merge("fresh.io/users/uids/" + una.uid, {{"status", "online"}})).status, 200);

  // Once the link of its mail is opened, every power is its own.
  verifyAddress(server, client, "una@fresh.io");
  EXPECT_EQ(client.get("/v1/accounts:me", una.idToken).json()["emailVerified"], true);
  for (const auto& power : powers) {
    auto reply = power.request();
    EXPECT_EQ(reply.status, 200) << power.what << ": " << reply.body;
  }

  // Another registration is never verified: a week later it is gone with what it wrote, and its
  // company can be registered by someone else.
  const auto vic = signUp(client, "vic@idle.net");
  writeRegistration(client, vic);
  const auto link = mailedLink(server.dataDir(), "vic@idle.net");
  timed.set(7 * 24 * 3600 + 60);
  EXPECT_EQ(client.post("/v1/accounts:refresh", {{"refreshToken", vic.refreshToken}}).status, 401);
  auto late = submitVerification(client, link);
  EXPECT_EQ(late.status, 401);
  EXPECT_NE(late.body.find("This verification link has expired."), std::string::npos);
  auto again = signUp(client, "zoe@idle.net");
  auto rules = client.post("/v1/documents:get", {{"path", "master_admin_control/idle.net"}}, again.idToken);
  EXPECT_EQ(rules.json()["document"], nullptr) << rules.body;
  auto record = client.post("/v1/documents:get", {{"path", "idle.net/users/uids/" + vic.uid}}, again.idToken);
  EXPECT_EQ(record.json()["document"], nullptr) << record.body;
  auto registered = client.post("/callable/checkDomainRegistered", {{"data", {{"domain", "idle.net"}}}});
  EXPECT_EQ(registered.json()["result"]["registered"], false);
  EXPECT_EQ(signIn(client, "una@fresh.io").uid, una.uid);  // the verified one stays
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
