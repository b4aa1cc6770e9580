// The contact form's callable through the real program: who may send, what it accepts, the two
// mails it leaves in the outbox, its limit per account and its answer when the mail cannot go.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace {

namespace fs = std::filesystem;
using kovrel::server::testing::HttpClient;
using kovrel::server::testing::Reply;
using kovrel::server::testing::SignedIn;
using kovrel::server::testing::signUp;
using kovrel::server::testing::TestServer;
using nlohmann::json;

// Drives the contact form's callable over HTTP against a running server and checks both sides of
// its work: the answer the caller gets and the mail files left behind. A test builds its data with
// `request`, posts it through `send` as a signed-in account or with no session, and reads the
// result with `codeOf` or `outbox`. The outbox is read from the server's data folder on disk, so a
// reply that claims success without writing mail would be noticed. The fixture starts the server
// with this support address, and the tests expect the server to stop with exit code 0.
constexpr const char* kSupport = "help@kovrel.test";

// Header names are kept exactly as written in the message, so lookups are case-sensitive. A header
// that occurs twice keeps only its last value.
struct Mail {
  std::map<std::string, std::string> headers;
  std::string body;
};

// The outbox's messages, oldest first.
std::vector<Mail> outbox(const TestServer& server) {
  std::vector<fs::path> files;
  const auto folder = server.dataDir() / "outbox";
  // A folder that does not exist counts as an empty outbox, so the tests can ask before any mail
  // was written.
  if (fs::exists(folder)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".eml") files.push_back(entry.path());
    }
  }
  // Directory iteration has no defined order. Sorting by path gives the oldest first only as long
  // as the file names sort in writing order, and the tests rely on that when they take index 0 as
  // support's mail.
  std::sort(files.begin(), files.end());
  std::vector<Mail> mails;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string message = text.str();
    // The first blank line ends the headers. Later ones belong to the body, which matters because
    // a test sends a comment with a blank line of its own.
    const auto end = message.find("\r\n\r\n");
    Mail mail;
    mail.body = message.substr(end + 4);
    std::istringstream lines(message.substr(0, end));
    for (std::string line; std::getline(lines, line);) {
      // `getline` splits at the line feed only, so the carriage return is still at the end.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      // The name ends at the first colon, and two characters are skipped for the colon and its
      // space: "Subject: Contact Us: Billing" gives "Contact Us: Billing". Lines that start with a
      // space continue the header before them and are skipped, so a folded header keeps its first
      // line only.
      if (colon != std::string::npos && line[0] != ' ') mail.headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    mails.push_back(std::move(mail));
  }
  return mails;
}

// A null `user` posts with an empty token, which is how the tests ask without a session.
Reply send(HttpClient& client, const SignedIn* user, json data) {
  return client.post("/callable/sendContactUsEmail", {{"data", std::move(data)}}, user ? user->idToken : "");
}
// A refusal's code: callables answer {"error": {"status"}}, the transport's own refusals (no
// session) {"error": {"code"}}.
std::string codeOf(const Reply& reply) {
  const auto error = reply.json()["error"];
  return error.contains("status") ? error["status"].get<std::string>() : reply.errorCode();
}
json request(const std::string& email, const std::string& topic, const std::string& comments) {
  return {{"userEmail", email}, {"selectedOption", topic}, {"comments", comments}};
}

class ContactProgramTest : public ::testing::Test {
 protected:
  // The order of these members matters: the client needs the port of a started server, and the
  // sign-up needs the client.
  TestServer server{{"--support-email", kSupport}};
  HttpClient client{server.port()};
  SignedIn ann = signUp(client, "Ann@NewCo.com");
};

TEST_F(ContactProgramTest, SupportGetsTheCommentAndTheSenderAnAcknowledgement) {
  // The text holds a line shaped like a header and a blank line, so the checks below can tell
  // whether comment text ends up among the headers.
  const std::string comment = "The invoice is wrong.\r\nBcc: eve@evil.example\r\n\r\nThanks, Ann";
  // The address differs from the account's in letter case only. It is accepted, and the mails
  // carry the account's spelling.
  auto sent = send(client, &ann, request("ann@newco.com", "Billing", comment));
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.json(), json({{"result", {{"message", "Emails sent"}}}}));

  const auto mails = outbox(server);
  ASSERT_EQ(mails.size(), 2u);
  const auto& support = mails[0];
  EXPECT_EQ(support.headers.at("To"), kSupport);
  EXPECT_EQ(support.headers.at("Reply-To"), "Ann@NewCo.com");
  EXPECT_EQ(support.headers.at("Subject"), "Contact Us: Billing");
  EXPECT_EQ(support.headers.count("Bcc"), 0u);
  EXPECT_NE(support.body.find("From: Ann@NewCo.com\r\nTopic: Billing\r\n\r\n" + comment), std::string::npos)
      << support.body;
  const auto& acknowledgement = mails[1];
  EXPECT_EQ(acknowledgement.headers.at("To"), "Ann@NewCo.com");
  EXPECT_EQ(acknowledgement.headers.count("Reply-To"), 0u);
  EXPECT_NE(acknowledgement.body.find("\"Billing\""), std::string::npos);
  EXPECT_NE(acknowledgement.body.find(kSupport), std::string::npos);
  EXPECT_EQ(acknowledgement.body.find("invoice"), std::string::npos) << "the comment stays with support";
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(ContactProgramTest, RefusesStrangersOthersAddressesAndMalformedRequests) {
  // The second account has a valid session, so its refusal below comes from naming another's
  // address.
  auto bob = signUp(client, "bob@newco.com");
  const std::string emoji = "\xF0\x9F\x99\x82";  // two UTF-16 code units
  struct Case {
    const char* what;
    const SignedIn* user;
    json data;
    int status;
    const char* code;
  };
  // The emoji case pins down the unit of the limit: 999 letters and one emoji are 1000 characters
  // but 1001 UTF-16 units, and that is refused.
  const std::vector<Case> cases = {
      {"without a session", nullptr, request("Ann@NewCo.com", "Sales", "hi"), 401, "unauthenticated"},
      {"in another's name", &bob, request("Ann@NewCo.com", "Sales", "hi"), 403, "permission-denied"},
      {"an address that is no text", &ann, {{"userEmail", nullptr}, {"selectedOption", "Sales"}, {"comments", "hi"}},
       400, "invalid-argument"},
      {"a topic the form does not offer", &ann, request("Ann@NewCo.com", "Refunds", "hi"), 400, "invalid-argument"},
      {"a topic in other letter case", &ann, request("Ann@NewCo.com", "sales", "hi"), 400, "invalid-argument"},
      {"an empty comment", &ann, request("Ann@NewCo.com", "Plan", ""), 400, "invalid-argument"},
      {"a comment of 1001 characters", &ann, request("Ann@NewCo.com", "Plan", std::string(1001, 'x')), 400,
       "invalid-argument"},
      {"an emoji as the 1000th and 1001st unit", &ann, request("Ann@NewCo.com", "Plan", std::string(999, 'x') + emoji),
       400, "invalid-argument"},
      {"no comment", &ann, {{"userEmail", "Ann@NewCo.com"}, {"selectedOption", "Plan"}}, 400, "invalid-argument"},
  };
  for (const auto& c : cases) {
    auto reply = send(client, c.user, c.data);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    EXPECT_EQ(codeOf(reply), c.code) << c.what;
  }
  EXPECT_TRUE(outbox(server).empty());

  // At the limits: 1000 units, an emoji counting two of them; spaces only are a comment.
  for (const std::string& comment : {std::string(1000, 'x'), std::string(998, 'x') + emoji, std::string("   ")}) {
    // 998 letters and the emoji are 1000 units but 1002 bytes, so a limit counted in bytes would
    // refuse them.
    auto reply = send(client, &ann, request("Ann@NewCo.com", "Technical Support", comment));
    EXPECT_EQ(reply.status, 200) << comment.size() << ": " << reply.body;
  }
  // Three accepted messages leave two mails each. The same account had seven requests refused
  // above; had those used up its allowance of five, these would have been answered 429.
  EXPECT_EQ(outbox(server).size(), 6u);
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(ContactProgramTest, FiveMessagesAnHourPerAccount) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(send(client, &ann, request("Ann@NewCo.com", "Others", "note " + std::to_string(i))).status, 200) << i;
  }
  auto refused = send(client, &ann, request("Ann@NewCo.com", "Others", "one more"));
  EXPECT_EQ(refused.status, 429) << refused.body;
  EXPECT_EQ(codeOf(refused), "too-many-requests");
  // Five accepted messages make ten mails, so the refused sixth left none.
  EXPECT_EQ(outbox(server).size(), 10u);

  // The second account sends through the same client, which shows that the limit follows the
  // account and not the connection.
  auto bob = signUp(client, "bob@newco.com");
  EXPECT_EQ(send(client, &bob, request("bob@newco.com", "Others", "mine")).status, 200);
  EXPECT_EQ(server.stop(), 0);
}

// When the mailer cannot take the mails (here the outbox is a file, not a folder) the caller
// learns it: the answer is unavailable, never "Emails sent".
TEST_F(ContactProgramTest, AMailThatCannotGoIsUnavailable) {
  const auto folder = server.dataDir() / "outbox";
  // The folder has to go first, because a file cannot be opened for writing where a directory
  // stands. The temporary stream closes at the end of its statement, so the file is in place
  // before the request.
  fs::remove_all(folder);
  std::ofstream(folder) << "in the way";
  auto reply = send(client, &ann, request("Ann@NewCo.com", "Sales", "hello"));
  EXPECT_EQ(reply.status, 503) << reply.body;
  EXPECT_EQ(codeOf(reply), "unavailable");
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
