#pragma once

// How the accounts of tests and renderers join their companies on a server, as people do: a
// company's first account registers itself when it is to be the administrator (its record is to
// say isAdmin; its address is proved here by the link in the outbox), and every other account is
// created by the company's administrator: that first account, or "admin@<company>" made on first
// use (registered as the registration page does it, or with its own record alone).

#include <QString>

#include <map>
#include <stdexcept>

#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "support/http_client.h"
#include "support/run.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace kovrel::cloud::client::testing {

class CompanyJoining {
 public:
  CompanyJoining(const server::testing::TestServer& server, const char* password)
      : _server(server), _password(password) {}

  // `address` signed in on `app`.
  User join(App& app, const QString& address, bool administrator) {
    const QString company = address.section('@', 1).toLower();
    if (administrator && !_admins.count(company)) {
      run(app.auth().createUserWithEmailAndPassword(address, QString::fromLatin1(_password)));
      server::testing::HttpClient http(_server.port());
      server::testing::verifyAddress(_server, http, address.toStdString());
      run(app.auth().reload());
      _admins[company] = address;
      return *app.auth().currentUser();
    }
    const QString admin = administratorOf(company, false);
    server::testing::HttpClient http(_server.port());
    const auto session = server::testing::signIn(http, admin.toStdString(), _password);
    server::testing::addColleague(http, session, address.toStdString(), _password);
    return run(app.auth().signInWithEmailAndPassword(address, QString::fromLatin1(_password)));
  }

  // The administrator of `company`, made on first use: registered as the registration page does it
  // (`registration`), or with its own record alone.
  QString administratorOf(const QString& company, bool registration) {
    auto found = _admins.find(company);
    if (found != _admins.end()) return found->second;
    server::testing::HttpClient http(_server.port());
    const QString admin = QStringLiteral("admin@") + company;
    if (registration) {
      server::testing::registerCompany(_server, http, admin.toStdString());
    } else {
      const auto user = server::testing::signUp(http, admin.toStdString(), _password);
      nlohmann::json record = {{"kind", "merge"},
                               {"path", company.toStdString() + "/users/uids/" + user.uid},
                               {"fields", {{"uid", user.uid}, {"email", user.email}, {"isAdmin", true}}}};
      auto written = http.post("/v1/documents:commit", {{"writes", nlohmann::json::array({record})}}, user.idToken);
      if (written.status != 200) throw std::runtime_error("the administrator's record: " + written.body);
      server::testing::verifyAddress(_server, http, admin.toStdString());
    }
    return _admins.emplace(company, admin).first->second;
  }

  // `address` (its password the joining's) administers its company.
  void setAdministrator(const QString& address) { _admins[address.section('@', 1).toLower()] = address; }

 private:
  const server::testing::TestServer& _server;
  const char* _password;
  std::map<QString, QString> _admins;
};

}  // namespace kovrel::cloud::client::testing
