#pragma once

// The fixture of the integration tests: a real kovrel-cloud (the server's TestServer: the built
// binary on a loopback port with a fresh data folder) shared by the tests of a suite, and Apps
// made against it, each with its own data folder. Every test works in a company (e-mail domain)
// of its own, so tests sharing a server do not see each other's records. The company is
// registered on first use as the registration page does it, by "admin@<domain>", who verifies its
// address by the link in the server's outbox and then creates the test's accounts.

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "support/company_joining.h"
#include "support/run.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace kovrel::cloud::client::testing {

using server::testing::TestServer;

inline constexpr const char* kPassword = "correct horse battery staple";

inline AppOptions optionsFor(const QString& serverAddress) {
  AppOptions options;
  options.apiKey = QStringLiteral("test-key");
  options.projectId = QStringLiteral("kovrel-test");
  options.serverAddress = serverAddress;
  return options;
}

class CloudTest : public ::testing::Test {
 protected:
  // KOVREL_TEST_SERVER=http://127.0.0.1:PORT runs the suite against a server started by hand
  // (under a debugger, say) instead of one of its own.
  // (Such a server must be started with --test-functions, and the tests that need a company's
  // administrator cannot read its outbox.)
  static void SetUpTestSuite() {
    if (const char* external = std::getenv("KOVREL_TEST_SERVER")) {
      _address = QString::fromLocal8Bit(external);
    } else {
      _server = std::make_unique<TestServer>(std::vector<std::string>{"--test-functions"});
      _address = QString::fromStdString(_server->url());
    }
  }
  static void TearDownTestSuite() { _server.reset(); }

  void TearDown() override {
    _apps.clear();  // before their folders go
    _folders.clear();
  }


  QString newFolder() {
    _folders.push_back(std::make_unique<QTemporaryDir>());
    return _folders.back()->path();
  }

  // A new App on `folder` (a fresh one when empty), against `against` (the suite's server when
  // null). The fixture owns it.
  App& makeApp(QString folder = {}, const TestServer* against = nullptr) {
    if (folder.isEmpty()) folder = newFolder();
    const QString address = against ? QString::fromStdString(against->url()) : _address;
    _apps.push_back(std::make_unique<App>(optionsFor(address), QDir(folder).filePath("app")));
    _serverOf[_apps.back().get()] = against ? against : _server.get();
    return *_apps.back();
  }

  void destroyApp(App& app) {
    _serverOf.erase(&app);
    std::erase_if(_apps, [&app](const std::unique_ptr<App>& owned) { return owned.get() == &app; });
  }

  // This test's company; every address and path of the test lives under it.
  const QString& domain() {
    if (_domain.isEmpty()) {
      static int counter = 0;
      _domain = QStringLiteral("t%1x%2.example.com").arg(QCoreApplication::applicationPid()).arg(++counter);
    }
    return _domain;
  }
  QString email(const QString& name) { return name + '@' + domain(); }
  // "<domain>/<rest>"
  QString path(const QString& rest) { return domain() + '/' + rest; }

  static QString password() { return QString::fromLatin1(kPassword); }

  // The suite's server's port; 0 against a server started by hand.
  static std::uint16_t serverPort() { return _server ? _server->port() : 0; }
  // Where the suite's server answers.
  static const QString& serverAddress() { return _address; }

  // The server's data folder (where its outbox is); empty against a server started by hand.
  static std::filesystem::path serverDataDir() { return _server ? _server->dataDir() : std::filesystem::path(); }

  // Proves `address` by the link of its newest verification mail, as its owner would (on the
  // suite's server when `server` is null).
  void verifyAddress(const QString& address, const TestServer* server = nullptr) {
    server = orSuite(server);
    server::testing::HttpClient browser(server->port());
    server::testing::verifyAddress(*server, browser, address.toStdString());
  }

  // The administrator of this test's company on `server`: its address. Registered on first use as
  // "admin@<domain>", unless the test named its own with setCompanyAdmin() or made its first
  // account an administrator with join().
  QString companyAdmin(const TestServer* server = nullptr) { return joining(server).administratorOf(domain(), true); }
  // The test's own first account administers its company (its record says isAdmin, its address is
  // verified, its password is password()).
  void setCompanyAdmin(const QString& address, const TestServer* server = nullptr) {
    joining(server).setAdministrator(address);
  }

  // `address` signed in on `app`, joining its company as people do (see CompanyJoining).
  User join(App& app, const QString& address, bool administrator) {
    return joining(_serverOf.count(&app) ? _serverOf[&app] : nullptr).join(app, address, administrator);
  }

  // An account of this test's company, created by its administrator (signed in afresh, as the
  // portal has it do) and signed in on `app`.
  User signUp(App& app, const QString& name) {
    const TestServer* server = _serverOf.count(&app) ? _serverOf[&app] : orSuite(nullptr);
    const QString admin = companyAdmin(server);
    server::testing::HttpClient http(server->port());
    const auto session = server::testing::signIn(http, admin.toStdString(), kPassword);
    server::testing::addColleague(http, session, email(name).toStdString(), kPassword);
    return run(app.auth().signInWithEmailAndPassword(email(name), QString::fromLatin1(kPassword)));
  }

 private:
  static inline std::unique_ptr<TestServer> _server;
  static inline QString _address;
  std::vector<std::unique_ptr<QTemporaryDir>> _folders;
  std::vector<std::unique_ptr<App>> _apps;
  const TestServer* orSuite(const TestServer* server) const {
    if (!server) server = _server.get();
    if (!server) throw std::runtime_error("the test needs a server it started itself (it reads the outbox)");
    return server;
  }

  CompanyJoining& joining(const TestServer* server) {
    server = orSuite(server);
    auto& joining = _joining[server];
    if (!joining) joining = std::make_unique<CompanyJoining>(*server, kPassword);
    return *joining;
  }

  std::map<const App*, const TestServer*> _serverOf;
  std::map<const TestServer*, std::unique_ptr<CompanyJoining>> _joining;
  QString _domain;
};

}  // namespace kovrel::cloud::client::testing
