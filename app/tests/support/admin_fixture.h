#pragma once

// The administrators' tests against a real kovrel-cloud: a company registered as the registration
// page registers it (its administrator, its default rules, its registration entry), and what the
// operators see of accounts and records in the server's data folder.

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/collection_reference.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/toolkit/test_clock.h"
#include "records/domain_rules.h"
#include "records/paths.h"
#include "records/registration_entry.h"
#include "services/auth/auth_service.h"
#include "support/cloud_test.h"
#include "support/http_double.h"
#include "support/operators.h"
#include "support/stored_documents.h"
#include "support/test_context.h"

namespace kovrel::app::testing {

struct ListedAccount {
  QString uid;
  QString email;
  bool disabled = false;
};

// `kovrel-cloud list-accounts` on the server's data folder.
inline std::vector<ListedAccount> listAccountsAsOperator(const std::filesystem::path& dataDir) {
  QProcess process;
  process.start(QString::fromLocal8Bit(server::testing::cloudBinary()),
                {QStringLiteral("list-accounts"), QStringLiteral("--data"), QString::fromStdString(dataDir.string())});
  process.waitForFinished(10'000);
  std::vector<ListedAccount> accounts;
  for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    const QStringList columns = line.split('\t');
    if (columns.size() >= 3) accounts.push_back({columns[0], columns[1], columns[2] == QLatin1String("true")});
  }
  return accounts;
}

class AdminTest : public CloudTest {
 protected:
  // An app and its context, kept for the test.
  struct Client {
    App* app = nullptr;
    std::unique_ptr<TestContext> context;
  };
  // On the suite's server, or on `against`.
  Client& client(QString folder = {}, const TestServer* against = nullptr) {
    Client made;
    made.app = &makeApp(std::move(folder), against);
    made.context = std::make_unique<TestContext>(*made.app, _clock);
    _clients.push_back(std::make_unique<Client>(std::move(made)));
    return *_clients.back();
  }

  // On the suite's server, with its HTTPS functions answered by `functions`.
  Client& clientWithFunctions(const HttpDouble& functions) {
    cloud::client::AppOptions options = testing::optionsFor(serverAddress());
    options.functionsBaseAddress = functions.url("/functions");
    _ownApps.push_back(std::make_unique<App>(options, QDir(newFolder()).filePath("app")));
    Client made;
    made.app = _ownApps.back().get();
    made.context = std::make_unique<TestContext>(*made.app, _clock);
    _clients.push_back(std::make_unique<Client>(std::move(made)));
    return *_clients.back();
  }

  // Registers this test's company with `name` as its first account, signed in on `on`.
  cloud::client::User registerCompany(Client& on, const QString& name, const QString& firstName = "Ada") {
    const QString address = email(name);
    AuthService accounts(*on.context);
    const cloud::client::User user =
        run(accounts.signUpWithEmailandPassword(address, password(), firstName, "Admin", "", "+15550000", "Others"));
    run(on.app->database().doc(records::domainRulesPath(address)).set(records::DomainRules::registrationDefaults().toMap(), false));
    records::NewAccount account{user.uid, address, firstName, "Admin", "", "+15550000", "Others", true};
    run(on.app->database().collection(records::registrationEntriesPath()).add(records::RegistrationEntry::of(account).toMap()));
    return user;
  }

  // The company's accounts as the operators list them, and its records as the server stores them.
  std::vector<ListedAccount> companyAccounts(const std::filesystem::path& dataDir = serverDataDir()) {
    std::vector<ListedAccount> mine;
    for (auto& account : listAccountsAsOperator(dataDir)) {
      if (records::companyRoot(account.email) == domain()) mine.push_back(account);
    }
    return mine;
  }
  std::map<std::string, cloud::Map> companyRecords(const std::filesystem::path& dataDir = serverDataDir()) {
    return storedDocuments(dataDir, path(QStringLiteral("users/uids")).toStdString());
  }

  // Sets a key as the operators do, on this test's server.
  int setKey(const QString& document, const char* key, const char* json) {
    return setKeyAsOperator(serverDataDir(), document, key, json);
  }

  void TearDown() override {
    _clients.clear();
    _ownApps.clear();
    CloudTest::TearDown();
  }

  toolkit::TestClock _clock;
  std::vector<std::unique_ptr<Client>> _clients;
  std::vector<std::unique_ptr<App>> _ownApps;
};

}  // namespace kovrel::app::testing
