// The accounts' rules through the real program: forged requests over HTTP are refused, the
// honest ones of the sign-up and registration flows go through.

#include <gtest/gtest.h>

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
using nlohmann::json;

// A delete carries no "fields" key, so whatever is passed as fields is dropped for it; the other
// kinds send an empty object by default.
json writeOf(const std::string& kind, const std::string& path, json fields = json::object()) {
  json write = {{"kind", kind}, {"path", path}};
  if (kind != "delete") write["fields"] = std::move(fields);
  return write;
}

// Sends exactly one write per commit, so the reply's status is the verdict on that write alone.
Reply commit(HttpClient& client, const SignedIn& user, json write) {
  return client.post("/v1/documents:commit", {{"writes", json::array({std::move(write)})}}, user.idToken);
}

// The domain is a parameter of its own, not taken from the user's address, so a test can also name
// a record under a domain the user does not belong to.
std::string recordOf(const std::string& domain, const SignedIn& user) { return domain + "/users/uids/" + user.uid; }

Reply call(HttpClient& client, const std::string& name, json data, const std::string& token = "") {
  return client.post("/callable/" + name, {{"data", std::move(data)}}, token);
}

// The order matters: Ann's record has to be stored before the forged writes run, because Bob's
// claim to isAdmin is refused on the ground that the domain already has a record.
TEST(RulesProgram, UsersWriteOnlyTheirOwnRecordAndNeverItsGrantedKeys) {
  TestServer server;
  HttpClient client(server.port());
  auto ann = signUp(client, "ann@newco.com");
  auto bob = signUp(client, "bob@newco.com");
  const auto annRecord = recordOf("newco.com", ann);
  const auto bobRecord = recordOf("newco.com", bob);

  // As the first record of newco.com, this one may carry isAdmin true. The test stops if it fails,
  // since the rows below rely on it.
  auto first = commit(client, ann, writeOf("merge", annRecord, {{"uid", ann.uid}, {"email", ann.email}, {"isAdmin", true},
                                                                 {"status", "active"}}));
  ASSERT_EQ(first.status, 200) << first.body;

  // The user is held by reference, so ann and bob must outlive the tables built from this type.
  struct Forged {
    const char* what;
    const SignedIn& user;
    json write;
  };
  // Bob has no record yet while these rows run. The ones that update his record or delete from his
  // list still expect 403, so a missing document must not change the answer. The isBlocked row
  // shows that the value does not matter: even false is refused, because users may not write that
  // key at all.
  const std::vector<Forged> forged = {
      {"another uid's record", ann, writeOf("set", bobRecord, {{"uid", bob.uid}, {"isAdmin", false}})},
      {"own uid under another domain", ann, writeOf("set", recordOf("other.org", ann), {{"uid", ann.uid}})},
      {"isAdmin on the second record of the domain", bob, writeOf("merge", bobRecord, {{"isAdmin", true}})},
      {"another's address in the own record", bob, writeOf("merge", bobRecord, {{"email", ann.email}})},
      {"another's uid in the own record", bob, writeOf("merge", bobRecord, {{"uid", ann.uid}})},
      {"isMaster", ann, writeOf("merge", annRecord, {{"isMaster", true}})},
      {"isBlocked, even false", ann, writeOf("merge", annRecord, {{"isBlocked", false}})},
      {"isAdmin given up later", ann, writeOf("update", annRecord, {{"isAdmin", false}})},
      {"another user's status", ann, writeOf("update", bobRecord, {{"status", "offline"}, {"lastLogin", 1}})},
      {"another user's contact list", ann, writeOf("set", bobRecord + "/addedUsers/someone", {{"email", "x@newco.com"}})},
      {"itself into another user's contact list", ann, writeOf("set", bobRecord + "/addedUsers/" + ann.uid, {{"email", ann.email}})},
      {"an entry of another user's contact list removed", ann, writeOf("delete", bobRecord + "/addedUsers/" + ann.uid)},
  };
  for (const auto& f : forged) {
    auto reply = commit(client, f.user, f.write);
    EXPECT_EQ(reply.status, 403) << f.what << ": " << reply.body;
    EXPECT_EQ(reply.errorCode(), "permission-denied") << f.what;
  }

  // The honest writes of the flows: the second user's record, its profile and presence, contacts.
  EXPECT_EQ(commit(client, bob, writeOf("merge", bobRecord, {{"uid", bob.uid}, {"isAdmin", false}})).status, 200);
  // A merge leaves the other stored keys alone, so isAdmin and status remain and are expected
  // again in the final read.
  EXPECT_EQ(commit(client, ann, writeOf("merge", annRecord, {{"firstName", "Ann"}})).status, 200);
  EXPECT_EQ(commit(client, bob, writeOf("update", bobRecord, {{"status", "online"}})).status, 200);
  // The entry is filed under Ann's own record with Bob's uid as its id. The next line deletes this
  // same entry, so the two must stay in this order.
  EXPECT_EQ(commit(client, ann, writeOf("set", annRecord + "/addedUsers/" + bob.uid, {{"email", bob.email}})).status, 200);
  EXPECT_EQ(commit(client, ann, writeOf("delete", annRecord + "/addedUsers/" + bob.uid)).status, 200);

  // Colleagues read each other's records; the refused writes left nothing behind.
  auto read = client.post("/v1/documents:get", {{"path", annRecord}}, bob.idToken);
  ASSERT_EQ(read.status, 200) << read.body;
  // Comparing the whole map also catches surplus keys: an isMaster or isBlocked left by a refused
  // write would break the equality. The four keys of the first merge and the later firstName make
  // up the five expected here.
  EXPECT_EQ(read.json()["document"]["fields"],
            json({{"uid", ann.uid}, {"email", ann.email}, {"isAdmin", true}, {"status", "active"}, {"firstName", "Ann"}}));
  auto bobs = client.post("/v1/documents:get", {{"path", bobRecord}}, bob.idToken).json()["document"]["fields"];
  // The status must be the "online" Bob wrote himself; "offline" would mean that Ann's refused
  // update got through. An email key would likewise betray the refused merge of her address.
  EXPECT_EQ(bobs, json({{"uid", bob.uid}, {"isAdmin", false}, {"status", "online"}}));
  EXPECT_EQ(server.stop(), 0);
}

// The server names a caller's company root as the client does (the domain lower-cased in full
// Unicode), so an address with a capital beyond ASCII in its domain writes its own record there.
TEST(RulesProgram, AnAddressWithACapitalBeyondAsciiWritesItsRecordUnderItsCompanyRoot) {
  TestServer server;
  HttpClient client(server.port());
  // The domain is typed with a capital Ü, while the record path below uses "bücher.de", the
  // lower-cased form the server is expected to derive.
  auto ann = signUp(client, "ann@BÜCHER.de");
  const auto record = recordOf("bücher.de", ann);

  auto written = commit(client, ann, writeOf("merge", record, {{"uid", ann.uid}, {"isAdmin", true}}));
  ASSERT_EQ(written.status, 200) << written.body;
  auto read = client.post("/v1/documents:get", {{"path", record}}, ann.idToken);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json()["document"]["fields"]["isAdmin"], true);
  // Same user and same uid, but the domain is spelled as typed. It no longer equals the
  // lower-cased root, so the write counts as one to a foreign domain.
  EXPECT_EQ(commit(client, ann, writeOf("merge", recordOf("BÜCHER.de", ann), {{"uid", ann.uid}})).status, 403);
  EXPECT_EQ(server.stop(), 0);
}

// Each sign-up checks that its domain has no record yet and then writes isAdmin true; the store
// decides the check inside the commit, so only one of them becomes the administrator.
TEST(RulesProgram, SimultaneousFirstSignUpsOfADomainYieldOneAdministrator) {
  TestServer server;
  constexpr int kUsers = 4;
  std::vector<SignedIn> users;
  {
    // The accounts are created one after another before the race, so that only the record commits
    // compete. No record exists under fresh.io when the threads start.
    HttpClient client(server.port());
    for (int i = 0; i < kUsers; ++i) users.push_back(signUp(client, "user" + std::to_string(i) + "@fresh.io"));
  }

  // Sized in advance so that each thread stores into its own element; no lock is needed, and the
  // values are read only after the joins.
  std::vector<int> statuses(kUsers, 0);
  std::latch start(kUsers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUsers; ++i) {
    threads.emplace_back([&, i] {
      // Each thread has its own client, so the requests are not queued behind one another in a
      // shared one.
      HttpClient client(server.port());
      const auto& user = users[static_cast<std::size_t>(i)];
      auto write = writeOf("merge", recordOf("fresh.io", user), {{"uid", user.uid}, {"isAdmin", true}});
      // Holds each thread until all four have arrived, with client and write already prepared, so
      // the commits overlap as closely as possible.
      start.arrive_and_wait();
      statuses[static_cast<std::size_t>(i)] = commit(client, user, write).status;
    });
  }
  // The threads use users, statuses and the latch by reference, so they must end before the
  // results are read.
  for (auto& thread : threads) thread.join();

  int admitted = 0;
  HttpClient client(server.port());
  for (int i = 0; i < kUsers; ++i) {
    const auto& user = users[static_cast<std::size_t>(i)];
    const int status = statuses[static_cast<std::size_t>(i)];
    // Losing the race has to show as a plain refusal; a conflict or a server error would fail
    // here.
    ASSERT_TRUE(status == 200 || status == 403) << status;
    if (status == 200) {
      ++admitted;
    } else {
      // The others learn they are not the first and register as ordinary users.
      auto retry = commit(client, user, writeOf("merge", recordOf("fresh.io", user), {{"uid", user.uid}, {"isAdmin", false}}));
      // With isAdmin false the same record is accepted although the domain now has others, so a
      // refused sign-up can still finish.
      EXPECT_EQ(retry.status, 200) << retry.body;
    }
  }
  EXPECT_EQ(admitted, 1);

  auto all = client.post("/v1/documents:query", {{"query", {{"collection", "fresh.io/users/uids"}}}}, users[0].idToken);
  ASSERT_EQ(all.status, 200) << all.body;
  const json documents = all.json()["documents"];
  int admins = 0;
  // The document is const, so a missing key would not be added by the lookup. Reading isAdmin
  // relies on each record having it, which both the first write and the retry see to.
  for (const auto& doc : documents) admins += doc["fields"]["isAdmin"] == true ? 1 : 0;
  // One admitted at once plus three after their retry makes four records, so no sign-up was lost.
  EXPECT_EQ(documents.size(), static_cast<std::size_t>(kUsers));
  EXPECT_EQ(admins, 1) << all.body;
  EXPECT_EQ(server.stop(), 0);
}

// The users' records come first because the rules for the domain look at the stored isAdmin, not
// at anything in the request. Ann signs up with a capital letter, which lets the rows below tell
// an exact comparison of addresses from one that ignores case.
TEST(RulesProgram, DomainRulesAndRegistrationEntriesComeOnlyFromTheRegisteringAdministrator) {
  TestServer server;
  HttpClient client(server.port());
  auto ann = signUp(client, "Ann@newco.com");
  auto bob = signUp(client, "bob@newco.com");
  auto eve = signUp(client, "eve@other.org");
  ASSERT_EQ(commit(client, ann, writeOf("merge", recordOf("newco.com", ann), {{"isAdmin", true}})).status, 200);
  ASSERT_EQ(commit(client, bob, writeOf("merge", recordOf("newco.com", bob), {{"isAdmin", false}})).status, 200);

  const json rules = {{"max_user_allowed", 10}, {"inactive_time", 30}, {"away_time", 30}, {"block_account_date", nullptr},
                      {"data_storage_allowed", 1000}, {"crossDomainMessaging", true}};
  const std::string rulesPath = "master_admin_control/newco.com";
  // The exists:false precondition makes this a pure creation: it cannot replace an entry already
  // stored under the same id.
  auto entry = [](const std::string& id, const std::string& email, const std::string& domain) {
    json write = writeOf("set", "users/" + id, {{"email", email}, {"domain", domain}, {"first_name", "Ann"}});
    write["precondition"] = {{"exists", false}};
    return write;
  };

  struct Forged {
    const char* what;
    const SignedIn& user;
    json write;
  };
  // Each row changes one thing against the honest writes further down: the user, the address, its
  // letter case or the domain. Eve is refused as a stranger to newco.com, Bob because his stored
  // isAdmin is false.
  const std::vector<Forged> forged = {
      {"domain rules by a user who is not administrator", bob, writeOf("set", rulesPath, rules)},
      {"domain rules of another domain", eve, writeOf("set", rulesPath, rules)},
      {"registration with another's address", bob, entry("e1", "Ann@newco.com", "newco.com")},
      {"registration with the address in other letter case", ann, entry("e1", "ann@newco.com", "newco.com")},
      {"registration for another domain", ann, entry("e1", "Ann@newco.com", "other.org")},
  };
  for (const auto& f : forged) {
    auto reply = commit(client, f.user, f.write);
    EXPECT_EQ(reply.status, 403) << f.what << ": " << reply.body;
  }

  // The registration page's two writes, by the administrator.
  ASSERT_EQ(commit(client, ann, writeOf("set", rulesPath, rules)).status, 200);
  // The id e1 is still free only because the refused registrations above stored nothing; otherwise
  // the precondition would not hold.
  ASSERT_EQ(commit(client, ann, entry("e1", "Ann@newco.com", "newco.com")).status, 200);
  // Touches the single key an administrator may switch later; the other rules stay at the values
  // just written.
  EXPECT_EQ(commit(client, ann, writeOf("merge", rulesPath, {{"crossDomainMessaging", false}})).status, 200);

  // The second registration uses the free id e2, so its precondition holds and the refusal must
  // come from newco.com being registered already. The other rows show that even the administrator
  // cannot change or delete what registering wrote.
  const std::vector<Forged> afterwards = {
      {"a second registration of the domain", ann, entry("e2", "Ann@newco.com", "newco.com")},
      {"a change of the entry", ann, writeOf("merge", "users/e1", {{"first_name", "Eve"}})},
      {"a deletion of the entry", ann, writeOf("delete", "users/e1")},
      {"a deletion of the domain rules", ann, writeOf("delete", rulesPath)},
  };
  for (const auto& f : afterwards) {
    auto reply = commit(client, f.user, f.write);
    EXPECT_EQ(reply.status, 403) << f.what << ": " << reply.body;
  }

  // The company's users read its rules; other companies and the registration log are closed.
  auto read = client.post("/v1/documents:get", {{"path", rulesPath}}, bob.idToken);
  ASSERT_EQ(read.status, 200) << read.body;
  // The defaults stored true, so false shows that the later merge took effect.
  EXPECT_EQ(read.json()["document"]["fields"]["crossDomainMessaging"], false);
  // Eve belongs to another company. Ann is refused on the next line although the entry is her own,
  // as the registration log cannot be read even by the one who wrote it.
  EXPECT_EQ(client.post("/v1/documents:get", {{"path", rulesPath}}, eve.idToken).status, 403);
  EXPECT_EQ(client.post("/v1/documents:get", {{"path", "users/e1"}}, ann.idToken).status, 403);
  EXPECT_EQ(server.stop(), 0);
}

// The open checks are called twelve times here, 5 + 3 + 4, which stays below the thirty a minute
// that the next test runs into. Keep that in mind when adding rows.
TEST(RulesProgram, ExistenceChecksAnswerWithoutASessionAndOnlyWithABool) {
  TestServer server;
  HttpClient client(server.port());
  auto ann = signUp(client, "Ann@NewCo.com");

  struct Check {
    const char* name;
    json data;
    json result;
  };
  // Ann has an account but no record yet, so the address is found from sign-up alone, in either
  // letter case. Her domain still counts as not registered, because an account does not register a
  // company.
  const std::vector<Check> before = {
      {"checkEmailExists", {{"email", "Ann@NewCo.com"}}, {{"exists", true}}},
      {"checkEmailExists", {{"email", "ann@newco.com"}}, {{"exists", true}}},
      {"checkEmailExists", {{"email", "bob@newco.com"}}, {{"exists", false}}},
      {"checkEmailExists", {{"email", ""}}, {{"exists", false}}},
      {"checkDomainRegistered", {{"domain", "newco.com"}}, {{"registered", false}}},
  };
  for (const auto& c : before) {
    auto reply = call(client, c.name, c.data);
    ASSERT_EQ(reply.status, 200) << c.name << " " << c.data << ": " << reply.body;
    // The full reply is compared, so anything sent beside the bool, such as a uid, would fail the
    // test.
    EXPECT_EQ(reply.json(), json({{"result", c.result}})) << c.name << " " << c.data;
  }

  // The address was typed with NewCo.com, yet the record lives under the lower-cased newco.com.
  // The entry below follows the same split: its email as typed, its domain in lower case.
  ASSERT_EQ(commit(client, ann, writeOf("merge", recordOf("newco.com", ann), {{"isAdmin", true}})).status, 200);
  json entry = writeOf("set", "users/e1", {{"email", "Ann@NewCo.com"}, {"domain", "newco.com"}});
  ASSERT_EQ(commit(client, ann, entry).status, 200);
  // Asking for NEWCO.com finds the entry stored as newco.com, so the question is matched without
  // regard to case.
  const std::vector<Check> after = {
      {"checkDomainRegistered", {{"domain", "newco.com"}}, {{"registered", true}}},
      {"checkDomainRegistered", {{"domain", "NEWCO.com"}}, {{"registered", true}}},
      {"checkDomainRegistered", {{"domain", "other.org"}}, {{"registered", false}}},
  };
  for (const auto& c : after) {
    auto reply = call(client, c.name, c.data);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json(), json({{"result", c.result}})) << c.name << " " << c.data;
  }

  // Malformed questions are refused in the callable shape; a session is welcome but not needed.
  auto noEmail = call(client, "checkEmailExists", {{"mail", "x"}});
  // The key is "mail" rather than "email", so the required argument is missing; the domain given
  // as a number below has the right key but the wrong type.
  EXPECT_EQ(noEmail.status, 400);
  EXPECT_EQ(noEmail.errorCode(), "invalid-argument");
  EXPECT_EQ(call(client, "checkDomainRegistered", {{"domain", 7}}).errorCode(), "invalid-argument");
  EXPECT_EQ(call(client, "checkEmailExists", {{"email", "ann@newco.com"}}, ann.idToken).status, 200);
  // A token that names no session is not held against the caller here, as the check answers
  // without one.
  EXPECT_EQ(call(client, "checkEmailExists", {{"email", "ann@newco.com"}}, "forged-token").status, 200);

  // Every other callable still needs a session.
  auto echo = call(client, "echo", json::object());
  EXPECT_EQ(echo.status, 401);
  EXPECT_EQ(echo.errorCode(), "unauthenticated");
  EXPECT_EQ(call(client, "echo", json::object(), ann.idToken).status, 200);
  EXPECT_EQ(server.stop(), 0);
}

// The two checks draw on one shared allowance. The loop asks 15 times each in turn, 30 in all; if
// they were counted apart, both would have room left and the calls after the loop would pass.
TEST(RulesProgram, ExistenceChecksAreRateLimitedPerClient) {
  TestServer server;
  HttpClient client(server.port());
  constexpr int kLimit = 30;  // a minute's allowance; the test runs well within that minute
  for (int i = 0; i < kLimit; ++i) {
    const char* name = i % 2 == 0 ? "checkEmailExists" : "checkDomainRegistered";
    json data = i % 2 == 0 ? json{{"email", "probe" + std::to_string(i) + "@newco.com"}} : json{{"domain", "newco.com"}};
    ASSERT_EQ(call(client, name, data).status, 200) << i;
  }
  for (const char* name : {"checkEmailExists", "checkDomainRegistered"}) {
    // The data holds both keys, so the same body suits either check and the refusal cannot be put
    // down to a missing argument.
    auto refused = call(client, name, {{"email", "x@newco.com"}, {"domain", "newco.com"}});
    EXPECT_EQ(refused.status, 429) << name;
    EXPECT_EQ(refused.errorCode(), "too-many-requests") << name;
  }
  // The limit is on the open checks only: signed-in callables go on.
  auto ann = signUp(client, "ann@newco.com");
  // Signing up and calling echo use the same client that was just refused, so the used-up
  // allowance does not spread to them.
  EXPECT_EQ(call(client, "echo", json::object(), ann.idToken).status, 200);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
