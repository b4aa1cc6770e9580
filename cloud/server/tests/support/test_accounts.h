#pragma once

// Accounts for integration tests, through the server's own routes (PROTOCOL.md, "Accounts"), and
// companies as the flows make them: the first account registers its company and proves its
// address by the link in its mail; colleagues are added by that administrator.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kovrel/cloud/company.h"
#include "support/http_client.h"
#include "support/test_server.h"

namespace kovrel::server::testing {

inline constexpr const char* kTestPassword = "correct horse battery staple";

struct SignedIn {
  std::string uid;
  std::string email;
  std::string idToken;
  std::string refreshToken;
};

inline SignedIn sessionOf(const Reply& reply, const std::string& what) {
  if (reply.status != 200) throw std::runtime_error(what + " answered " + std::to_string(reply.status) + ": " + reply.body);
  auto json = reply.json();
  return SignedIn{json["user"]["uid"], json["user"]["email"], json["idToken"], json["refreshToken"]};
}

// Creates the account and returns its first session; throws when the server refuses. The first
// account of a company is left with its address unproved (see verifiedUser()).
inline SignedIn signUp(HttpClient& client, const std::string& email, const std::string& password = kTestPassword) {
  return sessionOf(client.post("/v1/accounts:signUp", {{"email", email}, {"password", password}}), "signUp " + email);
}

inline SignedIn signIn(HttpClient& client, const std::string& email, const std::string& password = kTestPassword) {
  return sessionOf(client.post("/v1/accounts:signIn", {{"email", email}, {"password", password}}), "signIn " + email);
}

// The mails in the server's outbox, oldest first.
inline std::vector<std::string> outboxMails(const std::filesystem::path& dataDir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dataDir / "outbox", ec))
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  std::sort(files.begin(), files.end());  // the names start with the time
  std::vector<std::string> mails;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    mails.push_back(text.str());
  }
  return mails;
}

// The link of kind `page` ("verify" or "reset") in the newest mail to `email`; empty when none.
inline std::string mailedLink(const std::filesystem::path& dataDir, const std::string& email,
                              const std::string& page = "verify") {
  const std::regex link("https?://[^\\s\"<>]+/" + page + "\\?token=[A-Za-z0-9_-]+");
  const auto mails = outboxMails(dataDir);
  for (auto mail = mails.rbegin(); mail != mails.rend(); ++mail) {
    if (mail->find("To: " + email + "\r\n") == std::string::npos) continue;
    std::smatch found;
    if (std::regex_search(*mail, found, link)) return found.str();
  }
  return {};
}

// The token of a mailed link.
inline std::string tokenOf(const std::string& link) { return link.substr(link.find("token=") + 6); }

// Submits the form behind a verification link, as its page does; the page's answer.
inline Reply submitVerification(HttpClient& client, const std::string& link) {
  return client.postText("/verify", "token=" + tokenOf(link), "application/x-www-form-urlencoded");
}

// Proves the address of `email` by the link of its newest verification mail.
inline void verifyAddress(const TestServer& server, HttpClient& client, const std::string& email) {
  const std::string link = mailedLink(server.dataDir(), email);
  if (link.empty()) throw std::runtime_error("no verification mail for " + email);
  auto page = submitVerification(client, link);
  if (page.status != 200) throw std::runtime_error("verifying " + email + " answered " + std::to_string(page.status));
}

// A company's first account with its address proved (and nothing of the registration written).
inline SignedIn verifiedUser(const TestServer& server, HttpClient& client, const std::string& email) {
  SignedIn user = signUp(client, email);
  verifyAddress(server, client, email);
  return user;
}

inline nlohmann::json registrationDefaults() {
  return {{"max_user_allowed", 10}, {"inactive_time", 30},         {"away_time", 30},
          {"block_account_date", nullptr}, {"data_storage_allowed", 1000}, {"crossDomainMessaging", true}};
}

// The registration page's writes for the company of `user`, its first account: its own record as
// administrator, the company's default rules and the registration entry.
inline void writeRegistration(HttpClient& client, const SignedIn& user) {
  const std::string root = cloud::companyRoot(user.email);
  const std::string entryId = "reg" + user.uid.substr(0, 17);
  nlohmann::json entry = {{"kind", "set"},
                          {"path", "users/" + entryId},
                          {"fields", {{"email", user.email}, {"domain", root}}},
                          {"precondition", {{"exists", false}}}};
  nlohmann::json writes = nlohmann::json::array({
      {{"kind", "merge"},
       {"path", root + "/users/uids/" + user.uid},
       {"fields", {{"uid", user.uid}, {"email", user.email}, {"isAdmin", true}}}},
      {{"kind", "set"}, {"path", "master_admin_control/" + root}, {"fields", registrationDefaults()}},
      entry,
  });
  for (auto& write : writes) {
    auto reply = client.post("/v1/documents:commit", {{"writes", nlohmann::json::array({write})}}, user.idToken);
    if (reply.status != 200) throw std::runtime_error("registering " + root + " answered " + reply.body);
  }
}

// Registers the company of `email` as the registration page does and proves the address: its
// administrator, signed in.
inline SignedIn registerCompany(const TestServer& server, HttpClient& client, const std::string& email) {
  SignedIn admin = signUp(client, email);
  writeRegistration(client, admin);
  verifyAddress(server, client, email);
  return admin;
}

// Lets the company `root` hold `count` accounts, as the operators do (set-key on the running
// server's data folder); throws when the command fails.
inline void allowAccounts(const TestServer& server, const std::string& root, int count) {
  const std::string command = std::string("'") + cloudBinary() + "' set-key --data '" + server.dataDir().string() +
                              "' master_admin_control/" + root + " max_user_allowed " + std::to_string(count) +
                              " >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("set-key of the user limit of " + root + " failed");
}

// An account that the company's administrator creates (signed in within the last 5 minutes).
inline SignedIn addColleague(HttpClient& client, const SignedIn& admin, const std::string& email,
                             const std::string& password = kTestPassword) {
  return sessionOf(client.post("/v1/accounts:signUp", {{"email", email}, {"password", password}}, admin.idToken),
                   "signUp " + email + " by " + admin.email);
}

}  // namespace kovrel::server::testing
