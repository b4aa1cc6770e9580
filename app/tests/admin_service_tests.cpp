// The administrator-side account creation against a real kovrel-cloud: whatever step fails, the
// administrator is signed in again, no account is left without a record, and nothing acted for the
// new account while it passed through.

#include <QPointer>

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/query.h"
#include "pages/auth_gate.h"
#include "pages/home_page.h"
#include "records/user_record.h"
#include "services/auth/admin_auth_service.h"
#include "support/admin_fixture.h"
#include "support/console_capture.h"

namespace kovrel::app {
namespace {

using cloud::client::Exception;
using cloud::client::User;
using testing::run;
using testing::waitUntil;

// Fails where the new account's record would be written, as a refused write does.
class RefusingRecordWrite : public AdminAuthService {
 public:
  using AdminAuthService::AdminAuthService;

 protected:
  QCoro::Task<void> _saveUserData(User, records::NewAccount) override {
    throw Exception("permission-denied", "refused for the test");
    co_return;
  }
};

// Every status a company's records showed to a colleague's live query, by record id.
class StatusWatch {
 public:
  StatusWatch(testing::App& app, const QString& collection)
      : _registration(app.database().collection(collection).listen([this](const cloud::client::QuerySnapshot& snapshot) {
          for (const auto& document : snapshot.docs()) {
            if (auto status = records::UserRecord::fromSnapshot(document).status) _seen[document.id()].insert(*status);
          }
        })) {}
  const std::set<QString>& seen(const QString& uid) { return _seen[uid]; }

 private:
  std::map<QString, std::set<QString>> _seen;
  cloud::client::ListenerRegistration _registration;
};

class AdminAuthServiceTest : public testing::AdminTest {
 protected:
  // What must hold after any creation, failed or not.
  void expectAdministratorBack(Client& admin, const User& administrator,
                               const std::filesystem::path& dataDir = serverDataDir()) {
    EXPECT_EQ(admin.app->auth().currentUser(), administrator);
    EXPECT_FALSE(admin.app->auth().hasSessionAside());
    // The session works: the administrator's own record reads.
    EXPECT_TRUE(run(admin.app->database().doc(path("users/uids/" + administrator.uid)).get()).exists());
    const auto records = companyRecords(dataDir);
    for (const auto& account : companyAccounts(dataDir)) {
      EXPECT_TRUE(records.count(account.uid.toStdString())) << "no record for " << account.email.toStdString();
    }
  }
};

TEST_F(AdminAuthServiceTest, EveryFailureBringsTheAdministratorBackAndLeavesNoAccountWithoutARecord) {
  Client& admin = client();
  const User administrator = registerCompany(admin, "ada");
  AdminAuthService first(*admin.context);
  run(first.createUserWithoutLogin(email("taken"), password(), "Tia", "Ko", "", "+1555", "", password()));

  struct Case {
    const char* name;
    QString address;
    QString newPassword;
    QString adminPassword;
    std::string message;
  };
  const Case cases[] = {
      {"a wrong administrator password fails before anything is made", email("bob"), password(), "wrong password",
       "invalid-credential"},
      {"an address in use", email("taken"), password(), password(), "email-already-in-use"},
      {"a weak password", email("weak"), "123", password(), "weak-password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdminAuthService service(*admin.context);
    try {
      run(service.createUserWithoutLogin(c.address, c.newPassword, "Bob", "Lee", "", "+1555", "Chad - TD", c.adminPassword));
      ADD_FAILURE() << "created";
    } catch (const Exception& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    expectAdministratorBack(admin, administrator);
  }

  // The record's write is refused: the fresh account goes again, so its address is free.
  testing::ConsoleCapture console;
  RefusingRecordWrite refusing(*admin.context);
  try {
    run(refusing.createUserWithoutLogin(email("carol"), password(), "Carol", "Ng", "", "+1555", "", password()));
    ADD_FAILURE() << "created";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), AdminAuthService::kCreationFailed);
  }
  EXPECT_TRUE(console.hasPrefix("Error in createUserWithoutLogin: permission-denied"));
  expectAdministratorBack(admin, administrator);
  for (const auto& account : companyAccounts()) EXPECT_NE(account.email, email("carol"));

  // Nobody signed in: nothing is tried.
  run(admin.app->auth().signOut());
  AdminAuthService service(*admin.context);
  try {
    run(service.createUserWithoutLogin(email("dan"), password(), "Dan", "Ho", "", "1", "", password()));
    ADD_FAILURE() << "created";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), AdminAuthService::kCredentialsMissing);
  }
}

TEST_F(AdminAuthServiceTest, TheNewAccountPassesThroughUnseenAndItsRecordStaysInactive) {
  Client& admin = client();
  const User administrator = registerCompany(admin, "ada");
  // A colleague's window watches the company's records; the gate beneath the portal follows the
  // administrator's sign-in.
  Client& colleague = client();
  run(colleague.app->auth().signInWithEmailAndPassword(email("ada"), password()));
  StatusWatch watch(*colleague.app, path("users/uids"));
  AuthGate gate(*admin.context);
  ASSERT_TRUE(waitUntil([&] { return gate.homePage() != nullptr; }));
  QPointer<HomePage> before = gate.homePage();
  std::vector<QString> homePagesFor;
  QObject::connect(&admin.app->auth(), &cloud::client::Auth::authStateChanged, &gate, [&] {
    QMetaObject::invokeMethod(&gate, [&] {
      if (HomePage* shown = gate.homePage()) homePagesFor.push_back(shown->currentUser()->uid);
    }, Qt::QueuedConnection);
  });

  AdminAuthService& service = admin.context->services().lookup<AdminAuthService>();
  run(service.createUserWithoutLogin(email("bob"), password(), "Bob", "Lee", "M", "+15551234", "Chad - TD", password()));
  expectAdministratorBack(admin, administrator);

  const auto accounts = companyAccounts();
  const auto bob = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.email == email("bob"); });
  ASSERT_NE(bob, accounts.end());
  const cloud::Map record = companyRecords().at(bob->uid.toStdString());
  EXPECT_EQ(record.at("status"), cloud::Value("inactive"));
  EXPECT_EQ(record.at("fcmToken"), cloud::Value(nullptr));
  EXPECT_EQ(record.at("isAdmin"), cloud::Value(false));
  EXPECT_EQ(record.at("mobile"), cloud::Value("+15551234"));
  EXPECT_EQ(record.count("fcmToken1"), 0u);
  EXPECT_EQ(record.count("location"), 0u);

  // The gate shows a fresh home page for the administrator, and never one for Bob.
  ASSERT_TRUE(waitUntil([&] { return gate.homePage() && gate.homePage() != before.data(); }));
  EXPECT_EQ(gate.homePage()->currentUser()->uid, administrator.uid);
  testing::settle(std::chrono::milliseconds(300));
  for (const QString& uid : homePagesFor) EXPECT_EQ(uid, administrator.uid);
  EXPECT_EQ(watch.seen(bob->uid), (std::set<QString>{"inactive"}));
  // The administrator's fresh home page is online again.
  ASSERT_TRUE(waitUntil([&] { return watch.seen(administrator.uid).count("online") > 0; }));
  // Bob signs in with the password the administrator gave.
  testing::App& bobsWindow = makeApp();
  EXPECT_EQ(run(bobsWindow.auth().signInWithEmailAndPassword(email("bob"), password())).uid, bob->uid);
}

TEST_F(AdminAuthServiceTest, AServerThatStopsAfterTheRecordLeavesTheAdministratorSignedIn) {
  // A server of this test's own, so that the suite's goes on for the others.
  testing::TestServer server;
  Client& admin = client({}, &server);
  const User administrator = registerCompany(admin, "ada");
  // The new account has written its record and is signed out: the server goes before the
  // administrator's session comes back.
  cloud::client::Auth& auth = admin.app->auth();
  QObject::connect(&auth, &cloud::client::Auth::authStateChanged, &auth,
                   [&](const std::optional<User>& user) {
                     if (!user && auth.hasSessionAside()) server.kill();
                   });
  AdminAuthService service(*admin.context);
  run(service.createUserWithoutLogin(email("bob"), password(), "Bob", "Lee", "", "+1555", "", password()));
  EXPECT_FALSE(server.running());
  EXPECT_EQ(auth.currentUser(), administrator);
  EXPECT_FALSE(auth.hasSessionAside());

  server.restart();
  expectAdministratorBack(admin, administrator, server.dataDir());
  const auto accounts = companyAccounts(server.dataDir());
  EXPECT_EQ(accounts.size(), 2u);
}

}  // namespace
}  // namespace kovrel::app
