// searchUsers through the real program: whom a signed-in user finds, in its company and beyond,
// what each result holds, and the refusals.

#include <gtest/gtest.h>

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
using nlohmann::json;

// Runs searchUsers against a real server process over HTTP. Each test gets a fresh fixture, hence
// its own server and empty data folder, and SetUp() fills it through person(): accounts at
// acme.com and other.org with their records, and cross-company messaging then allowed for both.
// Tests query through search() when they need the status or the whole body, and through found()
// when the addresses are enough. Each test ends by stopping the server and expecting exit status
// 0, so a crash during the requests fails it too.
class UserSearchProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ann = person("ann@acme.com", "Ann", "Lee", true);
    bob = person("bob@acme.com", "Bob", "Stone", false);
    // The mixed-case address checks that results show it as written, while search terms and the
    // record's path ignore its case.
    bobby = person("Bobby.K@Acme.com", "Bobby", "Kay", false);
    // Cat matches "bob" by last name alone, as neither her address nor her first name starts with
    // it.
    cat = person("cat@acme.com", "Cat", "Bobson", false);
    arni = person("arni@acme.com", "Ärni", "Q&A #1+2", false);
    carol = person("carol@other.org", "Carol", "Bobber", true);
    allowOtherCompanies(ann, true);
    allowOtherCompanies(carol, true);
  }

  // An account and its record, with a push token and a position that no search may show.
  SignedIn person(const std::string& email, const std::string& first, const std::string& last, bool admin) {
    auto user = signUp(client, email);
    const std::string root = email.substr(email.find('@') + 1);
    std::string lowered;
    // Lowers ASCII letters by hand, whatever the locale: "Acme.com" becomes "acme.com", so Bobby's
    // record lands beside those of his colleagues and not under a second root.
    for (char c : root) lowered += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    json fields = {{"uid", user.uid},       {"email", email},        {"firstName", first},
                   {"lastName", last},      {"isAdmin", admin},      {"fcmToken1", "device-token"},
                   {"status", "online"},    {"location", {{"$geo", {1.0, 2.0}}}}};
    auto written = commit(user, {{"kind", "merge"}, {"path", lowered + "/users/uids/" + user.uid}, {"fields", fields}});
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in void
    // functions.
    EXPECT_EQ(written.status, 200) << written.body;
    return user;
  }

  void allowOtherCompanies(const SignedIn& admin, bool allowed) {
    // The domain is used as it stands, so the administrator passed in must have a lower-case one,
    // as Ann and Carol do.
    const std::string root = admin.email.substr(admin.email.find('@') + 1);
    auto written = commit(admin, {{"kind", "merge"},
                                  {"path", "master_admin_control/" + root},
                                  {"fields", {{"crossDomainMessaging", allowed}}}});
    ASSERT_EQ(written.status, 200) << written.body;
  }

  Reply commit(const SignedIn& user, json write) {
    return client.post("/v1/documents:commit", {{"writes", json::array({std::move(write)})}}, user.idToken);
  }

  // The term goes into the URL untouched, so callers must percent-encode it; a bare "&" would end
  // the parameter early.
  Reply search(const SignedIn& user, const std::string& encodedTerm) {
    return client.get("/functions/searchUsers?searchTerm=" + encodedTerm, user.idToken);
  }

  // The addresses found, in the answer's order.
  std::vector<std::string> found(const SignedIn& user, const std::string& encodedTerm) {
    auto reply = search(user, encodedTerm);
    EXPECT_EQ(reply.status, 200) << encodedTerm << ": " << reply.body;
    std::vector<std::string> emails;
    // A refusal's body is no list of results, so it isn't read. The EXPECT above has already
    // failed the test, so the empty list returned here can't pass for "nobody found".
    if (reply.status != 200) return emails;
    for (const auto& result : reply.json()) emails.push_back(result["email"]);
    return emails;
  }

  TestServer server;
  // Must stay declared after the server: members are initialized in order, and the port is known
  // once the server's constructor has returned.
  HttpClient client{server.port()};
  SignedIn ann, bob, bobby, cat, arni, carol;
};

TEST_F(UserSearchProgram, FindsColleaguesByPrefixAndOtherCompaniesOnlyByExactAddress) {
  using Emails = std::vector<std::string>;
  // The expected order ignores case: "bob@" precedes "bobb" because "@" sorts before "b", whereas
  // a bytewise order would put the capital "B" of Bobby first.
  const struct {
    const char* term;  // as it goes into the query, percent-encoded
    Emails expected;
  } cases[] = {
      // Address, first or last name, letter case aside, in the order of the addresses.
      {"bob", {"bob@acme.com", "Bobby.K@Acme.com", "cat@acme.com"}},
      {"BOB", {"bob@acme.com", "Bobby.K@Acme.com", "cat@acme.com"}},
      {"%20%20bob%20", {"bob@acme.com", "Bobby.K@Acme.com", "cat@acme.com"}},
      {"stone", {"bob@acme.com"}},
      {"bob%40acme.com", {"bob@acme.com"}},
      {"BOBBY.K%40ACME.COM", {"Bobby.K@Acme.com"}},
      {"%C3%A4r", {"arni@acme.com"}},          // "är" finds "Ärni"
      {"q%26a%20%231%2B", {"arni@acme.com"}},  // "q&a #1+" arrives whole
      {"ann", {}},                             // never the caller itself
      {"%20%20", {}},
      {"", {}},
      // Another company: only the exact address.
      {"carol%40other.org", {"carol@other.org"}},
      {"CAROL%40Other.ORG", {"carol@other.org"}},
      {"carol", {}},
      {"bobber", {}},
      {"carol%40other", {}},
      {"car", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(ann, c.term), c.expected) << c.term;

  // Carol finds Ann by her address only, never by a name.
  EXPECT_EQ(found(carol, "ann%40acme.com"), Emails{"ann@acme.com"});
  EXPECT_EQ(found(carol, "ann"), Emails{});
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(UserSearchProgram, AResultHoldsOnlyTheSearchKeys) {
  auto reply = search(ann, "stone");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Comparing the whole array makes any extra key fail, such as the push token or position that
  // person() stored. No picture was stored, so profileImage is expected as an empty text.
  EXPECT_EQ(reply.json(), json::array({{{"uid", bob.uid},
                                        {"email", "bob@acme.com"},
                                        {"firstName", "Bob"},
                                        {"lastName", "Stone"},
                                        {"profileImage", ""},
                                        {"domain", "acme.com"}}}));
  auto foreign = search(ann, "carol%40other.org");
  ASSERT_EQ(foreign.status, 200) << foreign.body;
  EXPECT_EQ(foreign.json()[0]["domain"], "other.org");
  EXPECT_EQ(foreign.json()[0].size(), 6u);
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(UserSearchProgram, OtherCompaniesAreFoundOnlyWhileTheCallersCompanyAllowsIt) {
  // Overrides what SetUp() allowed. The setting belongs to the company, so Bob's searches change
  // along with Ann's.
  allowOtherCompanies(ann, false);
  EXPECT_EQ(found(ann, "carol%40other.org"), std::vector<std::string>{});
  EXPECT_EQ(found(bob, "carol%40other.org"), std::vector<std::string>{});
  EXPECT_EQ(found(bob, "stone"), std::vector<std::string>{});  // Bob himself
  EXPECT_EQ(found(bob, "cat"), std::vector<std::string>{"cat@acme.com"});
  // Carol's company still allows it.
  EXPECT_EQ(found(carol, "bob%40acme.com"), std::vector<std::string>{"bob@acme.com"});
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(UserSearchProgram, RefusesCallsWithoutASessionOrATerm) {
  auto anonymous = client.get("/functions/searchUsers?searchTerm=bob");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.errorCode(), "unauthenticated");
  auto forged = client.get("/functions/searchUsers?searchTerm=bob", "not-a-token");
  EXPECT_EQ(forged.status, 401);
  // A missing parameter is refused, unlike an empty one, which answers 200 with no results.
  auto noTerm = client.get("/functions/searchUsers", ann.idToken);
  EXPECT_EQ(noTerm.status, 400);
  EXPECT_EQ(noTerm.errorCode(), "invalid-argument");
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
