// The portals' functions and records through the real program: who may call what on whom, the
// effects of block, unblock and delete, the welcome mail in the outbox and the usage figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using kovrel::server::testing::cloudBinary;
using kovrel::server::testing::HttpClient;
using kovrel::server::testing::kTestPassword;
using kovrel::server::testing::Reply;
using kovrel::server::testing::SignedIn;
using kovrel::server::testing::signIn;
using kovrel::server::testing::signUp;
using kovrel::server::testing::TestServer;
using nlohmann::json;

// Handed to the server at start by the fixture and looked for again, one URL per line, in the body
// of the welcome mail.
constexpr const char* kAppUrl = "https://app.kovrel.test/get";
constexpr const char* kHelpUrl = "https://app.kovrel.test/help";

std::string recordOf(const SignedIn& user) {
  return user.email.substr(user.email.find('@') + 1) + "/users/uids/" + user.uid;
}

// A refusal's code: callables answer {"error": {"status"}}, everything else {"error": {"code"}}.
std::string codeOf(const Reply& reply) {
  // A success has no code, so a call that wrongly succeeds compares "" with the expected code and
  // fails there, without a lookup in a body that has no error. Anything but 200 is read as an
  // error.
  if (reply.status == 200) return "";
  const auto error = reply.json()["error"];
  return error.contains("status") ? error["status"].get<std::string>() : reply.errorCode();
}

// Returns the mails as raw text, sorted by file path. The welcome test takes the first entry for
// the older mail, so it relies on file names that sort in the order of sending.
std::vector<std::string> outbox(const TestServer& server) {
  std::vector<fs::path> files;
  const auto folder = server.dataDir() / "outbox";
  // directory_iterator throws on a folder that does not exist, and a server that has sent no mail
  // may not have one. No folder then counts as no mails.
  if (fs::exists(folder)) {
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  }
  // directory_iterator promises no order, so without the sort the older and newer mail could
  // change places between runs.
  std::sort(files.begin(), files.end());
  std::vector<std::string> mails;
  for (const auto& file : files) {
    // Binary mode keeps the CRLF line ends, which the welcome test searches for.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    mails.push_back(text.str());
  }
  return mails;
}

// Starts a server for each test and fills it with five accounts in three companies: three in
// acme.com, one in other.org and one in ops.net. The tests' expected counts (5 users, 3 domains, 3
// administrators) come from this cast, so another account here changes them. The helpers return
// the raw reply and leave the judging of its status to the test.
class PortalProgramTest : public ::testing::Test {
 protected:
  // Must stay declared before the client: members are initialised in declaration order, and the
  // client's initialiser asks the server for its port.
  TestServer server{{"--welcome-app-url", kAppUrl, "--welcome-help-url", kHelpUrl}};
  HttpClient client{server.port()};
  SignedIn ann;  // acme.com's administrator
  SignedIn bob;  // a member of acme.com
  SignedIn dan;  // a member of acme.com, blocked in some tests
  SignedIn cat;  // other.org's administrator
  SignedIn max;  // the master, of ops.net

  // Each account writes its own record, then the master flag is put on Max's. The flag has to come
  // last, since the path it is set on holds the uid that sign-up returns.
  void SetUp() override {
    ann = member("ann@acme.com", "Ann", true);
    bob = member("bob@acme.com", "Bob", false);
    dan = member("dan@acme.com", "Dan", false);
    cat = member("cat@other.org", "Cat", true);
    max = member("max@ops.net", "Max", true);
    // The flag goes in through the program's own command on the data folder, while the server is
    // running; a write of isMaster through the API is refused even to a master, as the write table
    // below checks. The quotes keep a folder name with spaces in one piece for the shell.
    const std::string command = std::string(cloudBinary()) + " set-key --data '" + server.dataDir().string() + "' " +
                                recordOf(max) + " isMaster true > /dev/null";
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // master.
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Signs the address up and merges the account's record with the account's own token. The
  // record's isAdmin, isBlocked and firstName fields are what the tests read back or see at work
  // later.
  SignedIn member(const std::string& email, const std::string& firstName, bool admin) {
    auto user = signUp(client, email);
    auto reply =
        commit(user, {{"kind", "merge"},
                      {"path", recordOf(user)},
                      {"fields", {{"uid", user.uid}, {"email", email}, {"firstName", firstName}, {"isAdmin", admin}}}});
    // The ASSERT macros work only in functions that return void; an exception still ends the test
    // as failed and carries the reply's body.
    if (reply.status != 200) throw std::runtime_error("record of " + email + ": " + reply.body);
    return user;
  }

  Reply commit(const SignedIn& user, json write) {
    // json::array is spelled out because nested braces holding a string and a value would be taken
    // for an object, and the request needs a list of writes even for a single one.
    return client.post("/v1/documents:commit", {{"writes", json::array({std::move(write)})}}, user.idToken);
  }
  Reply get(const std::string& path, const SignedIn& user) {
    return client.post("/v1/documents:get", {{"path", path}}, user.idToken);
  }
  // Wraps the arguments in "data", the envelope of the callables; the /functions/ endpoints below
  // take theirs bare. An empty token stands for a caller without a session.
  Reply call(const std::string& name, json data, const std::string& token) {
    return client.post("/callable/" + name, {{"data", std::move(data)}}, token);
  }
  // The domain goes into the URL untouched, so a test can pass one that is already
  // percent-encoded.
  Reply domainMetrics(const std::string& domain, const std::string& token) {
    return client.get("/functions/getMetricsForDomain?domain=" + domain, token);
  }
  Reply welcome(json body, const std::string& token) { return client.post("/functions/sendWelcomeEmail", body, token); }
  // Asks for every collection named "uids" at once, which is the last collection in recordOf's
  // path and so spans the companies.
  Reply groupQuery(const std::string& token) {
    return client.post("/v1/documents:query", {{"query", {{"collectionGroup", "uids"}}}}, token);
  }
};

// Runs tables of callers, account actions and record writes against one server. The parts build on
// each other: Dan stays blocked throughout, the master's settings write is read back near the end,
// and the refused deletes must leave Bob in place for the edits and counts after them.
TEST_F(PortalProgramTest, CallersReachOnlyWhatTheirRoleAllows) {
  // Comes before the table so that Dan's token from SetUp is one that was valid and has been
  // ended, a different case from having no token.
  ASSERT_EQ(call("blockUser", {{"email", dan.email}}, ann.idToken).status, 200);
  const std::string blocked = dan.idToken;  // ended by the block

  const json settings = {{"maxUserCreation", 25}, {"inactiveTime", 30}, {"blockAccount", 90}};
  // Returns the request as a closure to be run by the caller. The inner lambda copies the token
  // and the settings, since the token parameter is a reference that need not outlive this call.
  auto settingsWrite = [&](const std::string& token) {
    return [this, token, settings] {
      return client.post(
          "/v1/documents:commit",
          {{"writes", json::array({{{"kind", "merge"}, {"path", "domains/acme.com"}, {"fields", settings}}})}}, token);
    };
  };
  const std::vector<std::pair<const char*, std::string>> callers = {
      {"master", max.idToken}, {"administrator", ann.idToken},
      {"member", bob.idToken}, {"other company's administrator", cat.idToken},
      {"blocked", blocked},    {"no session", ""}};
  // caller -> the statuses of: own company's figures, other.org's figures, getMetrics, the group
  // query, a domains/ write.
  const std::map<std::string, std::vector<int>> expected = {
      {"master", {200, 200, 200, 200, 200}},  {"administrator", {200, 403, 403, 403, 403}},
      {"member", {403, 403, 403, 403, 403}},  {"other company's administrator", {403, 200, 403, 403, 403}},
      {"blocked", {401, 401, 401, 401, 401}}, {"no session", {401, 401, 401, 401, 401}},
  };
  for (const auto& [who, token] : callers) {
    // The five numbers are matched by position to the five checks below, so a new check needs a
    // number in every row. at() throws if a caller has no row, where operator[] could not be used
    // on a const map.
    const auto& statuses = expected.at(who);
    // Picks the code to test by the expected status, not the received one. If 200 arrives where
    // 403 was due, codeOf gives "" and both expectations report it.
    const auto check = [&](const char* what, Reply reply, int status) {
      EXPECT_EQ(reply.status, status) << who << ", " << what << ": " << reply.body;
      if (status == 403) {
        EXPECT_EQ(codeOf(reply), "permission-denied") << who << ", " << what;
      }
      if (status == 401) {  // no token, or one whose session the block ended
        EXPECT_EQ(codeOf(reply), token.empty() ? "unauthenticated" : "invalid-token") << who << ", " << what;
      }
    };
    check("acme.com's figures", domainMetrics("acme.com", token), statuses[0]);
    check("other.org's figures", domainMetrics("other.org", token), statuses[1]);
    check("getMetrics", client.get("/functions/getMetrics", token), statuses[2]);
    check("the group query", groupQuery(token), statuses[3]);
    // The master's turn is the one that succeeds, and it stores the inactiveTime of 30 that is
    // read back further down.
    check("a domains/ write", settingsWrite(token)(), statuses[4]);
  }

  // The domain letter case aside, percent-encoded as a query value.
  EXPECT_EQ(domainMetrics("ACME.com", ann.idToken).json()["domain"], "acme.com");
  // %2E is an encoded dot, so this names acme.com again and must be decoded before the company is
  // compared.
  EXPECT_EQ(domainMetrics("acme%2Ecom", ann.idToken).status, 200);
  // Without a domain the request is malformed (400), even from an administrator; the server does
  // not fall back on the caller's own company.
  EXPECT_EQ(client.get("/functions/getMetricsForDomain", ann.idToken).status, 400);

  // The account actions: by the company's administrator, on another account of its company.
  struct Action {
    const char* what;
    std::string name;
    std::string token;
    std::string email;
    // The code is compared rather than the HTTP status, because it tells apart refusals such as a
    // missing account and a wrong argument.
    const char* code;
  };
  const std::vector<Action> refused = {
      {"a member blocks", "blockUser", bob.idToken, dan.email, "permission-denied"},
      {"a member deletes", "deleteUser", bob.idToken, dan.email, "permission-denied"},
      {"another company's administrator unblocks", "unblockUser", cat.idToken, dan.email, "permission-denied"},
      {"another company's administrator deletes", "deleteUser", cat.idToken, bob.email, "permission-denied"},
      {"the master deletes", "deleteUser", max.idToken, bob.email, "permission-denied"},
      {"the administrator blocks itself", "blockUser", ann.idToken, "ANN@acme.com", "permission-denied"},
      {"the administrator deletes itself", "deleteUser", ann.idToken, ann.email, "permission-denied"},
      {"no session", "blockUser", "", bob.email, "unauthenticated"},
      {"an address that is no text", "blockUser", ann.idToken, "", "invalid-argument"},
      {"an unknown address", "unblockUser", ann.idToken, "zed@acme.com", "not-found"},
  };
  for (const auto& a : refused) {
    // An action without an address sends the number 5, to reach the check that the e-mail is text.
    const json data = a.email.empty() ? json{{"email", 5}} : json{{"email", a.email}};
    const auto reply = call(a.name, data, a.token);
    EXPECT_EQ(codeOf(reply), a.code) << a.what << ": " << reply.body;
  }
  EXPECT_EQ(call("blockUser", {{"email", ann.email}}, ann.idToken).json()["error"]["message"],
            "You cannot block your own account");

  // The records the portals write.
  struct Write {
    const char* what;
    // Refers to the fixture's accounts without copying them; they outlive the table, which is
    // local to the test.
    const SignedIn& user;
    json write;
    int status;
  };
  // The entries run in order on the same records, and two of them succeed. An administrator may
  // change a colleague's ordinary fields but not isMaster or isBlocked, and may not delete the
  // record: blocking and deleting go through the callables, which also act on the account. The
  // last entry sends the same settings the master merged successfully above, so it is the kind
  // "set" that is refused.
  const std::vector<Write> writes = {
      {"the administrator raises its user limit",
       ann,
       {{"kind", "merge"}, {"path", "master_admin_control/acme.com"}, {"fields", {{"max_user_allowed", 1000}}}},
       403},
      {"the administrator switches cross-company messaging",
       ann,
       {{"kind", "merge"}, {"path", "master_admin_control/acme.com"}, {"fields", {{"crossDomainMessaging", false}}}},
       200},
      {"a member switches it",
       bob,
       {{"kind", "merge"}, {"path", "master_admin_control/acme.com"}, {"fields", {{"crossDomainMessaging", true}}}},
       403},
      {"the administrator edits a colleague",
       ann,
       {{"kind", "update"}, {"path", recordOf(bob)}, {"fields", {{"firstName", "Robert"}, {"country", "US"}}}},
       200},
      {"the administrator makes a colleague master",
       ann,
       {{"kind", "update"}, {"path", recordOf(bob)}, {"fields", {{"isMaster", true}}}},
       403},
      {"the administrator unblocks a colleague's record",
       ann,
       {{"kind", "update"}, {"path", recordOf(dan)}, {"fields", {{"isBlocked", false}}}},
       403},
      {"the administrator deletes a colleague's record", ann, {{"kind", "delete"}, {"path", recordOf(bob)}}, 403},
      {"a member edits a colleague",
       bob,
       {{"kind", "update"}, {"path", recordOf(ann)}, {"fields", {{"firstName", "X"}}}},
       403},
      {"the master makes another record master",
       max,
       {{"kind", "update"}, {"path", recordOf(bob)}, {"fields", {{"isMaster", true}}}},
       403},
      {"the master sets domain settings as a set",
       max,
       {{"kind", "set"}, {"path", "domains/acme.com"}, {"fields", settings}},
       403},
  };
  for (const auto& w : writes) {
    const auto reply = commit(w.user, w.write);
    EXPECT_EQ(reply.status, w.status) << w.what << ": " << reply.body;
  }
  // Read after the whole table: the name shows that the accepted update was stored, the absent
  // isMaster that neither refused attempt left a trace.
  const auto edited = get(recordOf(bob), ann).json()["document"]["fields"];
  EXPECT_EQ(edited["firstName"], "Robert");
  EXPECT_FALSE(edited.contains("isMaster"));

  // The master's group query lists every company's records, others' without their push tokens.
  ASSERT_EQ(commit(bob, {{"kind", "merge"}, {"path", recordOf(bob)}, {"fields", {{"fcmToken", "bob's device"}}}}).status,
            200);
  auto records = groupQuery(max.idToken).json()["documents"];
  // Ann, Bob, Dan, Cat and Max: a blocked account's record is still listed.
  EXPECT_EQ(records.size(), 5u);
  for (const auto& record : records) {
    // Bob's record would fail here if the token he has just stored came through. Max's own record
    // can be held to the same rule because he never stores one.
    EXPECT_FALSE(record["fields"].contains("fcmToken")) << record["path"];
  }
  // Ann, Cat and Max wrote isAdmin as true, Bob and Dan as false, hence three.
  auto admins = client.post("/v1/documents:query",
                            {{"query",
                              {{"collectionGroup", "uids"},
                               {"filters", json::array({{{"field", "isAdmin"}, {"op", "=="}, {"value", true}}})}}}},
                            max.idToken);
  ASSERT_EQ(admins.status, 200) << admins.body;
  EXPECT_EQ(admins.json()["documents"].size(), 3u);
  EXPECT_EQ(get("domains/acme.com", max).json()["document"]["fields"]["inactiveTime"], 30);
  // The settings under domains/ are closed to the administrator of the very company they are
  // about, for reading as well as for writing.
  EXPECT_EQ(get("domains/acme.com", ann).status, 403);

  // The slides: administrators list them; nobody uploads through the API.
  EXPECT_EQ(client.get("/v1/storage/list/Kovrel_App", ann.idToken).status, 200);
  EXPECT_EQ(client.get("/v1/storage/list/Kovrel_App", bob.idToken).status, 403);
  EXPECT_EQ(client.put("/v1/storage/o/Kovrel_App/1.png", "\x89PNG\r\n\x1a\n", "image/png", ann.idToken).status, 403);
}

// Follows one account through block, unblock and delete, looking after each step at its sessions,
// its sign-in and its record, and around the delete at the company's figures.
TEST_F(PortalProgramTest, BlockUnblockAndDeleteActOnTheAccountAndItsRecords) {
  // Bob keeps a contact and a picture.
  ASSERT_EQ(commit(bob, {{"kind", "set"},
                         {"path", recordOf(bob) + "/addedUsers/" + ann.uid},
                         {"fields", {{"uid", ann.uid}, {"email", ann.email}}}})
                .status,
            200);
  // 3 << 20 is 3,145,728 bytes. The figure expected below is "3.00", so a megabyte here is
  // 1,048,576 bytes; with a million it would read 3.15.
  ASSERT_EQ(client
                .put("/v1/storage/o/profile_images/acme.com/" + bob.uid + ".jpg", std::string(3 << 20, 'j'),
                     "image/jpeg", bob.idToken)
                .status,
            200);

  // The address is sent in another letter case than at sign-up and must still find Bob.
  ASSERT_EQ(call("blockUser", {{"email", "Bob@ACME.com"}}, ann.idToken).status, 200);
  EXPECT_EQ(client.get("/v1/accounts:me", bob.idToken).status, 401);
  // A block has to close three ways in: the current token, the refresh token and the password.
  // Missing the refresh token would let a blocked user renew its session.
  EXPECT_EQ(client.post("/v1/accounts:refresh", {{"refreshToken", bob.refreshToken}}).errorCode(), "user-disabled");
  EXPECT_EQ(client.post("/v1/accounts:signIn", {{"email", bob.email}, {"password", kTestPassword}}).errorCode(),
            "user-disabled");
  // Ann reads the record, as Bob has no session left to read it with.
  EXPECT_EQ(get(recordOf(bob), ann).json()["document"]["fields"]["isBlocked"], true);
  // Blocking twice is harmless.
  EXPECT_EQ(call("blockUser", {{"email", bob.email}}, ann.idToken).status, 200);

  ASSERT_EQ(call("unblockUser", {{"email", bob.email}}, ann.idToken).status, 200);
  EXPECT_EQ(get(recordOf(bob), ann).json()["document"]["fields"]["isBlocked"], false);
  EXPECT_EQ(client.get("/v1/accounts:me", bob.idToken).status, 401);  // no old session comes back
  // Unblocking gives back the right to sign in, not the sessions the block ended.
  EXPECT_EQ(client.post("/v1/accounts:refresh", {{"refreshToken", bob.refreshToken}}).status, 401);
  // Gives Bob a live session again, so that the 401 after the delete is the delete's doing and not
  // left over from the block.
  bob = signIn(client, bob.email);

  const auto before = domainMetrics("acme.com", ann.idToken).json();
  // Ann, Bob and Dan, who is not blocked in this test.
  EXPECT_EQ(before["userCount"], 3);
  EXPECT_EQ(before["totalFileStorageUsageMB"], "3.00");

  const auto deleted = call("deleteUser", {{"email", bob.email}}, ann.idToken);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  // A record that does not exist comes back as a null document, not as an error.
  EXPECT_EQ(get(recordOf(bob), ann).json()["document"], nullptr);
  // Accepts any 4xx status: what matters is that the sign-in is refused, not with which code.
  EXPECT_EQ(client.post("/v1/accounts:signIn", {{"email", bob.email}, {"password", kTestPassword}}).status / 100, 4);
  EXPECT_EQ(client.get("/v1/accounts:me", bob.idToken).status, 401);
  const auto after = domainMetrics("acme.com", ann.idToken).json();
  EXPECT_EQ(after["userCount"], 2);
  EXPECT_EQ(after["totalFileStorageUsageMB"], "0.00");
  // The figure may stay equal or fall, but not rise. After scaling, a rise of 0.01 becomes 10,000,
  // far above the slack of 1, while equal figures pass, as the records removed may be too small to
  // show.
  EXPECT_LT(std::stod(after["totalDatabaseStorageUsageMB"].get<std::string>()) * 1e6,
            std::stod(before["totalDatabaseStorageUsageMB"].get<std::string>()) * 1e6 + 1);
  // Nothing is left of Bob: the contact list and the picture went with the record.
  const auto bobAgain = signUp(client, bob.email);
  // The address is free again, and the new account gets a new uid, so it does not take over paths
  // that carry the old one.
  EXPECT_NE(bobAgain.uid, bob.uid);
  EXPECT_EQ(
      client.post("/v1/documents:query", {{"query", {{"collection", recordOf(bob) + "/addedUsers"}}}}, ann.idToken)
          .status,
      403);  // another's list: and the old one holds nothing any more
  // The path holds the old uid. 404 and not 403 shows that Ann may look there and that the picture
  // is gone.
  EXPECT_EQ(client.get("/v1/storage/meta/profile_images/acme.com/" + bob.uid + ".jpg", ann.idToken).status, 404);

  // A retry, and a delete of an address without an account, succeed with nothing to delete.
  EXPECT_EQ(call("deleteUser", {{"email", "nobody@acme.com"}}, ann.idToken).status, 200);
}

// The refused requests come first, while an empty outbox can still prove that they sent nothing.
// Then two mails go to the same account, their links are tried, and the hourly limit is used up
// last, since after that Ann can send no more.
TEST_F(PortalProgramTest, TheWelcomeMailCarriesALinkThatSetsThePasswordOnce) {
  struct Refused {
    const char* what;
    json body;
    std::string token;
    int status;
  };
  // The caller chooses the recipient and nothing else: a subject or body of its own is an error,
  // not ignored. An unknown address gets the same 403 as an account of another company.
  const std::vector<Refused> refused = {
      {"a subject", {{"to", bob.email}, {"subject", "Hi"}}, ann.idToken, 400},
      {"a body", {{"to", bob.email}, {"body", "Password: x"}}, ann.idToken, 400},
      {"no recipient", json::object(), ann.idToken, 400},
      {"another company's account", {{"to", cat.email}}, ann.idToken, 403},
      {"itself", {{"to", ann.email}}, ann.idToken, 403},
      {"an unknown address", {{"to", "zed@acme.com"}}, ann.idToken, 403},
      {"by a member", {{"to", dan.email}}, bob.idToken, 403},
      {"without a session", {{"to", bob.email}}, "", 401},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(welcome(r.body, r.token).status, r.status) << r.what;
  }
  EXPECT_TRUE(outbox(server).empty());

  ASSERT_EQ(welcome({{"to", bob.email}}, ann.idToken).status, 200);
  ASSERT_EQ(welcome({{"to", bob.email}}, ann.idToken).status, 200);  // a newer one voids the first link
  const auto mails = outbox(server);
  ASSERT_EQ(mails.size(), 2u);
  // Group 1 is the whole link, group 2 the token. The token's characters need no escaping, so it
  // can be pasted into the form bodies below as it is.
  const std::regex linkPattern(R"(Set your password: (http://[^\s]+/reset\?token=([A-Za-z0-9_-]+)))");
  std::vector<std::string> tokens;
  for (const auto& mail : mails) {
    EXPECT_NE(mail.find("Subject: Welcome to Kovrel!"), std::string::npos);
    // The password the account was created with must not appear anywhere in the mail, headers
    // included.
    EXPECT_EQ(mail.find(kTestPassword), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(mail, m, linkPattern)) << mail;
    tokens.push_back(m[2]);
    // The first empty line ends the headers; the 4 skips its two CRLF pairs, so the checks below
    // cannot be met by a header.
    const auto body = mail.substr(mail.find("\r\n\r\n") + 4);
    // The name comes from the firstName in Bob's record, not from the request, which held just the
    // address.
    EXPECT_NE(body.find("Hello Bob,"), std::string::npos) << body;
    EXPECT_NE(body.find("Your account has been created."), std::string::npos);
    EXPECT_NE(body.find("Email: bob@acme.com"), std::string::npos);
    EXPECT_NE(body.find("Please login to the app using the following URLs:"), std::string::npos);
    EXPECT_NE(body.find(std::string(kAppUrl) + "\r\n" + kHelpUrl), std::string::npos) << body;
    EXPECT_NE(body.find("Thank you!"), std::string::npos);
  }

  const std::string form = "application/x-www-form-urlencoded";
  // The voided link is tried before the newer one is used, so its refusal comes from the second
  // mail and not from a password already set.
  EXPECT_EQ(client.postText("/reset", "token=" + tokens[0] + "&password=first+secret+here", form).status, 401);
  EXPECT_EQ(client.postText("/reset", "token=" + tokens[1] + "&password=bob+chose+this", form).status, 200);
  // In a form body '+' stands for a space, so "bob+chose+this" was stored as "bob chose this".
  EXPECT_NO_THROW(signIn(client, bob.email, "bob chose this"));
  // The same token that worked two steps earlier is now spent.
  EXPECT_EQ(client.postText("/reset", "token=" + tokens[1] + "&password=again+and+again", form).status, 401);

  // Five an hour per administrator.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(welcome({{"to", dan.email}}, ann.idToken).status, 200);
  // The two mails to Bob and the three to Dan make five, so this is the sixth. Ann's six refused
  // requests at the top did not count, or the loop above would have failed already.
  EXPECT_EQ(welcome({{"to", dan.email}}, ann.idToken).status, 429);
}

// Takes the platform's figures first, then adds and removes a document in acme.com, and at the end
// compares the figures after a restart with the first ones. Whatever is stored in between has to
// be removed again before that comparison.
TEST_F(PortalProgramTest, TheFiguresCountAccountsDomainsAndStoredBytes) {
  ASSERT_EQ(client
                .put("/v1/storage/o/profile_images/other.org/" + cat.uid + ".jpg", std::string(3 << 20, 'c'),
                     "image/jpeg", cat.idToken)
                .status,
            200);
  const auto platform = client.get("/functions/getMetrics", max.idToken).json();
  EXPECT_EQ(platform["userCount"], 5);
  EXPECT_EQ(platform["domainCount"], 3);
  EXPECT_EQ(platform["totalFileStorageUsageMB"], "3.00");
  // 3 MB is about 0.003 GB, which rounds to "0.00".
  EXPECT_EQ(platform["totalFileStorageUsageGB"], "0.00");
  for (const char* key :
       {"totalDatabaseStorageUsageMB", "totalDatabaseStorageUsageGB", "totalStorageUsageMB", "totalStorageUsageGB"}) {
    // The size of the documents depends on how they are stored, so just the type is checked:
    // figures are sent as text, not as numbers.
    EXPECT_TRUE(platform[key].is_string()) << key;
  }
  const auto other = domainMetrics("other.org", cat.idToken).json();
  EXPECT_EQ(other["userCount"], 1);
  EXPECT_EQ(other["totalFileStorageUsageMB"], "3.00");
  // Cat's picture must count for other.org alone.
  EXPECT_EQ(domainMetrics("acme.com", ann.idToken).json()["totalFileStorageUsageMB"], "0.00");

  // Half a megabyte of documents in acme.com shows in its figure, and goes with them.
  const auto base =
      std::stod(domainMetrics("acme.com", ann.idToken).json()["totalDatabaseStorageUsageMB"].get<std::string>());
  // 1 << 19 is 524,288 bytes, half of 1,048,576.
  ASSERT_EQ(
      commit(ann, {{"kind", "set"}, {"path", "acme.com/notes"}, {"fields", {{"text", std::string(1 << 19, 'n')}}}})
          .status,
      200);
  const auto grown =
      std::stod(domainMetrics("acme.com", ann.idToken).json()["totalDatabaseStorageUsageMB"].get<std::string>());
  // The 0.011 leaves room for a difference of one hundredth from rounding. It still tells the
  // units apart: with a million bytes to the megabyte the growth would be about 0.524 and fail.
  EXPECT_NEAR(grown - base, 0.5, 0.011);
  // Also needed for the last check, whose reference figures were taken before this document
  // existed.
  ASSERT_EQ(commit(ann, {{"kind", "delete"}, {"path", "acme.com/notes"}}).status, 200);
  EXPECT_NEAR(
      std::stod(domainMetrics("acme.com", ann.idToken).json()["totalDatabaseStorageUsageMB"].get<std::string>()), base,
      0.006);

  // The same figures after a restart, from the start-up scan.
  server.restart();
  // A new client for the restarted server, built from the port it has now; the old one was set up
  // for the first run.
  HttpClient fresh(server.port());
  // Max's token from before the restart is used again, so sessions must survive it too.
  const auto again = fresh.get("/functions/getMetrics", max.idToken);
  ASSERT_EQ(again.status, 200) << again.body;
  // Compares the whole reply, so counts and sizes rebuilt from disk must equal those kept up while
  // running, down to the text of each figure.
  EXPECT_EQ(again.json(), platform);
}

}  // namespace
