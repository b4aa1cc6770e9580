#pragma once

// The fixture of the integration tests: a real kovrel-cloud (the server's TestServer: the built
// binary on a loopback port with a fresh data folder) shared by the tests of a suite, and Apps
// made against it, each with its own data folder. Every test works in a company (e-mail domain)
// of its own, so tests sharing a server do not see each other's records.

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "support/run.h"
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
  static void SetUpTestSuite() {
    if (const char* external = std::getenv("KOVREL_TEST_SERVER")) {
      _address = QString::fromLocal8Bit(external);
    } else {
      _server = std::make_unique<TestServer>();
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
    return *_apps.back();
  }

  void destroyApp(App& app) {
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

  // Where the suite's server answers.
  static const QString& serverAddress() { return _address; }

  // The server's data folder (where its outbox is); empty against a server started by hand.
  static std::filesystem::path serverDataDir() { return _server ? _server->dataDir() : std::filesystem::path(); }

  User signUp(App& app, const QString& name) {
    return run(app.auth().createUserWithEmailAndPassword(email(name), QString::fromLatin1(kPassword)));
  }

 private:
  static inline std::unique_ptr<TestServer> _server;
  static inline QString _address;
  std::vector<std::unique_ptr<QTemporaryDir>> _folders;
  std::vector<std::unique_ptr<App>> _apps;
  QString _domain;
};

}  // namespace kovrel::cloud::client::testing
