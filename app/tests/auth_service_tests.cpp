#include <QDir>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <memory>
#include <vector>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/functions.h"
#include "kovrel/cloud/client/messaging.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/toolkit/test_clock.h"
#include "records/domain_rules.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "services/auth/auth_service.h"
#include "support/cloud_test.h"
#include "support/console_capture.h"
#include "support/test_context.h"

namespace kovrel::app {
namespace {

using cloud::GeoPoint;
using cloud::Map;
using cloud::Timestamp;
using cloud::Value;
using cloud::client::Exception;
using cloud::client::User;
using testing::App;
using testing::run;
using testing::TestContext;
using testing::waitUntil;

using plugins::LocationPermission;

// Answers the geolocation channel of `platform` from a script, and counts the permission requests.
struct LocationScript {
  bool serviceEnabled = true;
  LocationPermission checked = LocationPermission::whileInUse;
  LocationPermission requested = LocationPermission::denied;
  int requests = 0;

  void serve(engine::Messenger& platform) {
    platform.channel(QString::fromLatin1(plugins::kGeolocationChannel))
        .setMethodCallHandler([this](const QString& method, const QVariant&) -> QCoro::Task<QVariant> {
          if (method == QLatin1String("isLocationServiceEnabled")) co_return serviceEnabled;
          if (method == QLatin1String("checkPermission")) co_return plugins::toString(checked);
          if (method == QLatin1String("requestPermission")) {
            ++requests;
            co_return plugins::toString(requested);
          }
          if (method == QLatin1String("getCurrentPosition")) {
            co_return QVariantMap{{QStringLiteral("latitude"), 12.5}, {QStringLiteral("longitude"), -3.25}};
          }
          throw engine::ChannelError(QString::fromLatin1(engine::kNotImplemented), method);
        });
  }
};

class AuthServiceTest : public testing::CloudTest {
 protected:
  // Reads through the given app's own database, so somebody has to be signed in there. It works
  // after a sign-up or sign-in, but not straight after a sign-out.
  Map record(App& app, const QString& uid) {
    return run(app.database().doc(path(QStringLiteral("users/uids/") + uid)).get()).data();
  }

  // An account made directly through the accounts service: no record, signed out afterwards.
  User bareAccount(App& app, const QString& name) {
    // Creating an account also signs it in, hence the sign-out: the tests that follow start from
    // nobody signed in. Since the service is not involved, no record gets written.
    User user = run(app.auth().createUserWithEmailAndPassword(email(name), password()));
    run(app.auth().signOut());
    return user;
  }

  static std::string text(const QString& value) { return value.toStdString(); }

  toolkit::TestClock _clock;
};

TEST_F(AuthServiceTest, SignUpWritesTheSelfRegisteredLayoutAndOnlyTheFirstAccountIsAdmin) {
  App& first = makeApp();
  TestContext firstContext(first, _clock);
  LocationScript located;  // a device that knows where it is
  located.serve(firstContext.platform());
  AuthService firstService(firstContext);
  const User ann = run(firstService.signUpWithEmailandPassword(email("ann"), password(), "Ann", "Lee", "", "+15551234567",
                                                               "Canada - CA"));
  const QString annToken = run(first.messaging().getToken());
  EXPECT_EQ(record(first, ann.uid), (Map{{"uid", text(ann.uid)},
                                         {"email", text(email("ann"))},
                                         {"firstName", "Ann"},
                                         {"lastName", "Lee"},
                                         {"middleName", ""},
                                         {"mobile", "+15551234567"},
                                         {"fcmToken1", text(annToken)},
                                         {"fcmToken2", nullptr},
                                         {"fcmToken3", nullptr},
                                         {"isAdmin", true},
                                         {"country", "Canada - CA"},
                                         {"lastLogin", firstContext.now()},
                                         {"status", "active"},
                                         {"location", GeoPoint{12.5, -3.25}}}));

  // A second account of the company, on this desktop, whose location service is off.
  App& second = makeApp();
  TestContext secondContext(second, _clock);
  AuthService secondService(secondContext);
  const User bob =
      run(secondService.signUpWithEmailandPassword(email("bob"), password(), "Bob", "", "", "", "Others"));
  const Map bobRecord = record(second, bob.uid);
  EXPECT_EQ(bobRecord.at("isAdmin"), Value(false));
  EXPECT_EQ(bobRecord.at("location"), Value(GeoPoint{0, 0}));

  const auto fetched = run(secondService.fetchUserData(bob));
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(*fetched, bobRecord);
  EXPECT_EQ(run(secondService.fetchUserData(User{bob.uid, QString(), QString()})), std::nullopt);
}

TEST_F(AuthServiceTest, RegistrationAsksForThePositionWithThePermissionSteps) {
  using Lines = std::vector<std::string>;
  const std::string disabled = AuthService::kLocationDisabled;
  const std::string denied = AuthService::kLocationDenied;
  const std::string refused = AuthService::kLocationDeniedForever;
  const Lines located{"Current position: 12.5, -3.25", "Position determined: 12.5, -3.25",
                      "User data saved with location: 12.5, -3.25"};
  const auto failed = [](const std::string& text) {
    return Lines{text, "Error determining position: " + text, "User data saved with location: 0, 0"};
  };
  struct Case {
    const char* name;
    LocationScript script;
    Lines lines;
    GeoPoint stored;
    int requests;
  };
  const Case cases[] = {
      {"service off", {false}, failed(disabled), {0, 0}, 0},
      {"denied, and denied again", {true, LocationPermission::denied, LocationPermission::denied}, failed(denied), {0, 0}, 1},
      {"denied, then for ever", {true, LocationPermission::denied, LocationPermission::deniedForever}, failed(refused), {0, 0}, 1},
      {"denied for ever: not asked again", {true, LocationPermission::deniedForever}, failed(refused), {0, 0}, 0},
      {"denied, then granted", {true, LocationPermission::denied, LocationPermission::whileInUse}, located, {12.5, -3.25}, 1},
      {"granted", {true, LocationPermission::always}, located, {12.5, -3.25}, 0},
  };
  int account = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App& app = makeApp();
    TestContext context(app, _clock);
    LocationScript script = c.script;
    script.serve(context.platform());
    AuthService service(context);
    testing::ConsoleCapture console;
    const User user = run(service.signUpWithEmailandPassword(email(QStringLiteral("loc%1").arg(++account)), password(),
                                                             "Loc", "", "", "", "Others"));
    Lines lines;
    for (const std::string& line : console.lines()) {
      for (const char* prefix : {"Location", "Current position", "Position determined", "Error determining", "User data saved"}) {
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
      }
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(script.requests, c.requests);
    EXPECT_EQ(record(app, user.uid).at("location"), Value(c.stored));
    destroyApp(app);
  }
}

TEST_F(AuthServiceTest, AddressWithCapitalsIsFiledUnderTheLowerCasedDomainAndKeptAsTyped) {
  App& app = makeApp();
  TestContext context(app, _clock);
  AuthService service(context);
  const QString typed = QStringLiteral("Cy@") + domain().toUpper();
  const User cy = run(service.signUpWithEmailandPassword(typed, password(), "Cy", "Ng", "", "", "Others"));
  const Map stored = record(app, cy.uid);
  EXPECT_EQ(stored.at("email"), Value(text(typed)));
  EXPECT_EQ(stored.at("isAdmin"), Value(true));
}

TEST_F(AuthServiceTest, TokenSlotRule) {
  App& app = makeApp();
  TestContext context(app, _clock);
  AuthService service(context);
  const User user = run(app.auth().createUserWithEmailAndPassword(email("dee"), password()));
  const auto document = app.database().doc(path(QStringLiteral("users/uids/") + user.uid));
  using Outcome = AuthService::SlotOutcome;
  struct Case {
    const char* name;
    std::optional<Map> before;  // nullopt: no record
    Outcome outcome;
    Map after;
  };
  const Case cases[] = {
      {"no record", std::nullopt, Outcome::RecordCreated,
       {{"fcmToken1", "new"}, {"fcmToken2", nullptr}, {"fcmToken3", nullptr}}},
      {"same token again takes the next slot", Map{{"fcmToken1", "a"}, {"fcmToken2", "new"}, {"fcmToken3", nullptr}},
       Outcome::Token3, {{"fcmToken1", "a"}, {"fcmToken2", "new"}, {"fcmToken3", "new"}}},
      {"first slot free, not compacted", Map{{"fcmToken1", nullptr}, {"fcmToken2", "b"}, {"fcmToken3", nullptr}},
       Outcome::Token1, {{"fcmToken1", "new"}, {"fcmToken2", "b"}, {"fcmToken3", nullptr}}},
      {"second slot free", Map{{"fcmToken1", "a"}, {"fcmToken2", nullptr}, {"fcmToken3", nullptr}}, Outcome::Token2,
       {{"fcmToken1", "a"}, {"fcmToken2", "new"}, {"fcmToken3", nullptr}}},
      {"third slot free", Map{{"fcmToken1", "a"}, {"fcmToken2", "b"}, {"fcmToken3", nullptr}}, Outcome::Token3,
       {{"fcmToken1", "a"}, {"fcmToken2", "b"}, {"fcmToken3", "new"}}},
      {"all full: shift", Map{{"fcmToken1", "a"}, {"fcmToken2", "b"}, {"fcmToken3", "c"}}, Outcome::Rotated,
       {{"fcmToken1", "b"}, {"fcmToken2", "c"}, {"fcmToken3", "new"}}},
      {"missing keys count as null", Map{{"firstName", "Dee"}}, Outcome::Token1,
       {{"firstName", "Dee"}, {"fcmToken1", "new"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) {
      run(document.set(*c.before));
    } else {
      run(document.remove());
    }
    EXPECT_EQ(run(service.applyTokenSlotRule(user.uid, email("dee"), QStringLiteral("new"))), c.outcome);
    EXPECT_EQ(run(document.get()).data(), c.after);
  }

  // A slot of another kind is not overwritten.
  run(document.set(Map{{"fcmToken1", 7}}));
  EXPECT_THROW(run(service.applyTokenSlotRule(user.uid, email("dee"), QStringLiteral("new"))), Exception);
  EXPECT_EQ(run(document.get()).data(), (Map{{"fcmToken1", 7}}));
}

TEST_F(AuthServiceTest, RefreshedTokenGoesIntoTheSignedInUsersRecord) {
  App& app = makeApp();
  TestContext context(app, _clock);
  AuthService service(context);
  const User user = run(service.signUpWithEmailandPassword(email("eve"), password(), "Eve", "", "", "", "Others"));
  const QString rotated = run(app.messaging().rotateToken());
  ASSERT_TRUE(waitUntil([&] { return record(app, user.uid).at("fcmToken2") == Value(text(rotated)); }));
}

TEST_F(AuthServiceTest, SignInOfAnAccountWithoutRecordCreatesTheTokenOnlyRecordThenWritesActive) {
  App& app = makeApp();
  const User bare = bareAccount(app, "fay");
  TestContext context(app, _clock);
  AuthService service(context);
  const User signedIn = run(service.signInWithEmailandPassword(email("fay"), password()));
  EXPECT_EQ(signedIn.uid, bare.uid);
  const QString token = run(app.messaging().getToken());
  EXPECT_EQ(record(app, bare.uid), (Map{{"fcmToken1", text(token)},
                                        {"fcmToken2", nullptr},
                                        {"fcmToken3", nullptr},
                                        {"status", "active"},
                                        {"lastLogin", context.now()}}));
}

TEST_F(AuthServiceTest, SignInWhoseBookkeepingFailsIsStillASignIn) {
  App& app = makeApp();
  // A record whose first token slot holds a number: the slot rule refuses to touch it.
  const User bare = run(app.auth().createUserWithEmailAndPassword(email("gus"), password()));
  const auto document = app.database().doc(path(QStringLiteral("users/uids/") + bare.uid));
  run(document.set(Map{{"fcmToken1", 7}}));
  run(app.auth().signOut());
  TestContext context(app, _clock);
  AuthService service(context);
  testing::ConsoleCapture console;
  User user;
  EXPECT_NO_THROW(user = run(service.signInWithEmailandPassword(email("gus"), password())));
  EXPECT_EQ(user.uid, bare.uid);
  ASSERT_TRUE(app.auth().currentUser().has_value());
  EXPECT_EQ(app.auth().currentUser()->uid, bare.uid);
  EXPECT_TRUE(console.hasPrefix("Error updating push token: "));
  EXPECT_EQ(run(document.get()).data().at("fcmToken1"), Value(7));
}

TEST_F(AuthServiceTest, RefusalsOfTheAccountsServiceCarryTheirCode) {
  App& app = makeApp();
  TestContext context(app, _clock);
  AuthService service(context);
  bareAccount(app, "hal");
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>()> call;
    const char* code;
  };
  const Case cases[] = {
      {"wrong password",
       [&]() -> QCoro::Task<void> { co_await service.signInWithEmailandPassword(email("hal"), "wrong password"); },
       "invalid-credential"},
      {"address taken",
       [&]() -> QCoro::Task<void> {
         co_await service.signUpWithEmailandPassword(email("hal"), password(), "Hal", "", "", "", "Others");
       },
       "email-already-in-use"},
      {"weak password",
       [&]() -> QCoro::Task<void> {
         co_await service.signUpWithEmailandPassword(email("ida"), "x", "Ida", "", "", "", "Others");
       },
       "weak-password"},
      {"reset for a malformed address",
       [&]() -> QCoro::Task<void> { co_await service.sendPasswordResetEmail("not an address"); }, "invalid-email"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      run(c.call());
      ADD_FAILURE() << "no refusal";
    } catch (const Exception& error) {
      EXPECT_EQ(QStringLiteral("Exception: ") + QString::fromUtf8(error.what()), QStringLiteral("Exception: ") + c.code);
    }
  }
  EXPECT_FALSE(app.auth().currentUser().has_value());
}

TEST_F(AuthServiceTest, SignOutWritesOfflineFirstAndPasswordChangeStampsTheRecord) {
  App& app = makeApp();
  TestContext context(app, _clock);
  AuthService service(context);
  const User user = run(service.signUpWithEmailandPassword(email("jo"), password(), "Jo", "", "", "", "Others"));
  run(service.updateUserDataAfterPasswordChange(user));
  EXPECT_EQ(record(app, user.uid).at("lastPasswordChange"), Value(context.now()));

  run(service.signOut());
  EXPECT_FALSE(app.auth().currentUser().has_value());
  run(service.signOut());  // nobody signed in: only signs out

  run(app.auth().signInWithEmailAndPassword(email("jo"), password()));
  EXPECT_EQ(record(app, user.uid).at("status"), Value("offline"));
}

TEST_F(AuthServiceTest, SignOutEndsTheSessionWhateverTheStatusWritesAnswer) {
  // Refused: an account without a record cannot be updated; the session ends all the same.
  App& app = makeApp();
  TestContext context(app, _clock);
  AuthService service(context);
  run(app.auth().createUserWithEmailAndPassword(email("kim"), password()));
  run(service.signOut());
  EXPECT_FALSE(app.auth().currentUser().has_value());

  // Never answered: a server that takes the requests and says nothing. The sign-out waits its
  // bounded time on the test clock, then signs out.
  const QString folder = newFolder();
  {
    App& first = makeApp(folder);
    TestContext firstContext(first, _clock);
    AuthService registered(firstContext);
    run(registered.signUpWithEmailandPassword(email("lee"), password(), "Lee", "", "", "", "Others"));
    destroyApp(first);  // the session stays in the folder
  }
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  std::vector<std::unique_ptr<QTcpSocket>> held;
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = silent.nextPendingConnection()) held.emplace_back(socket);
  });
  App stuck(testing::optionsFor(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())),
            QDir(folder).filePath("app"));
  ASSERT_TRUE(stuck.auth().currentUser().has_value());
  TestContext stuckContext(stuck, _clock);
  AuthService waiting(stuckContext);

  QCoro::Task<void> signingOut = waiting.signOut();
  ASSERT_TRUE(waitUntil([&] { return !held.empty(); }));  // the write is on its way
  _clock.advance(AuthService::kSignOutStatusWait - std::chrono::milliseconds(1));
  QCoreApplication::processEvents();
  EXPECT_TRUE(stuck.auth().currentUser().has_value());
  _clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(waitUntil([&] { return !stuck.auth().currentUser().has_value(); }));
}

// The server's "checkEmailExists" and "checkDomainRegistered" callables answer; a server without
// them fails the test.
TEST_F(AuthServiceTest, CheckIfEmailExistsAsksTheServerBeforeAnyoneSignsIn) {
  App& app = makeApp();
  bareAccount(app, "lou");
  TestContext context(app, _clock);
  AuthService service(context);
  EXPECT_TRUE(run(service.checkIfEmailExists(email("lou"))));
  EXPECT_FALSE(run(service.checkIfEmailExists(email("nobody"))));
  // An account alone registers no company: only the registration page's log entry does.
  EXPECT_FALSE(run(service.checkIfDomainRegistered(domain())));
}

}  // namespace
}  // namespace kovrel::app
