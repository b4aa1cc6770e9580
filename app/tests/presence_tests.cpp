// Presence and the app-wide controllers against a real kovrel-cloud, with a test clock that moves
// the presence timers forward without waiting.

#include <QString>


#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/wire.h"
#include "kovrel/toolkit/lifecycle.h"
#include "kovrel/toolkit/test_clock.h"
#include "records/domain_rules.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "services/controllers/user_controller.h"
#include "services/controllers/user_management_controller.h"
#include "services/presence/inactivity_service.h"
#include "services/presence/user_status_service.h"
#include "support/cloud_test.h"
#include "support/console_capture.h"
#include "support/operators.h"
#include "support/record_watch.h"
#include "support/test_context.h"

namespace kovrel::app {
namespace {

using namespace std::chrono_literals;
using cloud::Map;
using cloud::Timestamp;
using cloud::Value;
using cloud::client::User;
using testing::App;
using testing::ConsoleCapture;
using testing::RecordWatch;
using testing::run;
using testing::TestContext;
using testing::waitUntil;
using toolkit::AppLifecycleState;

constexpr Timestamp kSignedInAt{1'600'000'000'000'000};

class PresenceTest : public testing::CloudTest {
 protected:
  // A company's first account: signed in on `app`, its record written ("active", isAdmin), and
  // the company's rules when given. `company` is a sub-domain of the test's domain, so each case
  // of a table gets a company of its own.
  User firstAccount(App& app, const QString& company, std::optional<Map> rules = std::nullopt,
                    Map extra = {}) {
    const QString address = QStringLiteral("ann@") + company + '.' + domain();
    const User user = run(app.auth().createUserWithEmailAndPassword(address, password()));
    verifyAddress(address);  // its rules beyond the defaults need that
    Map record{{records::kUid, user.uid.toStdString()},
               {records::kEmail, address.toStdString()},
               {records::kIsAdmin, true},
               {records::kStatus, records::status::kActive},
               {records::kLastLogin, kSignedInAt}};
    for (auto& [key, value] : extra) record[key] = value;
    run(app.database().doc(records::userRecordPath(user.uid, address)).set(std::move(record)));
    // The company's rules are the operators' to set beyond what registering writes.
    if (rules) {
      for (const auto& [key, value] : *rules) {
        const std::string json = cloud::wire::encode(value).dump();
        EXPECT_EQ(testing::setKeyAsOperator(serverDataDir(), records::domainRulesPath(address), key.c_str(), json.c_str()),
                  0);
      }
    }
    return user;
  }

  static QString recordPath(const User& user) { return records::userRecordPath(user.uid, user.email); }

  toolkit::TestClock _clock;
};

Map minutes(std::optional<Value> away, std::optional<Value> inactive) {
  Map rules{{records::kMaxUserAllowed, 10}};
  if (away) rules[records::kAwayTime] = *away;
  if (inactive) rules[records::kInactiveTime] = *inactive;
  return rules;
}

TEST_F(PresenceTest, TheAppWideServiceReadsTheCompanyMinutesOnceAndFallsBackTo5And15) {
  struct Case {
    const char* company;
    std::optional<Map> rules;
    int away;
    int inactive;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"both", minutes(30, 30), 30, 30, "Away time: 30, Inactive time: 30"},
      {"awayonly", minutes(30, std::nullopt), 5, 15,
       "Required fields are missing in MasterAdminControl. Using default values."},
      {"nulls", minutes(Value(nullptr), Value(nullptr)), 5, 15,
       "Required fields are missing in MasterAdminControl. Using default values."},
      {"none", std::nullopt, 5, 15, "MasterAdminControl does not exist or has no data. Using default values."},
      {"text", minutes(Value("ten"), 30), 5, 15, "Error in _initializeTimers: away_time is not a whole number"},
      {"fraction", minutes(30, Value(2.5)), 5, 15, "Error in _initializeTimers: inactive_time is not a whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.company);
    App& app = makeApp();
    firstAccount(app, QString::fromLatin1(c.company), c.rules);
    TestContext context(app, _clock);
    ConsoleCapture console;
    UserStatusService service(context);
    ASSERT_TRUE(waitUntil([&] { return service.timersInitialized(); }));
    EXPECT_EQ(service.awayTime(), c.away);
    EXPECT_EQ(service.inactiveTime(), c.inactive);
    EXPECT_TRUE(console.hasPrefix(c.line));
    EXPECT_TRUE(service.isAwayTimerActive());
    destroyApp(app);
  }

  // Nobody signed in: the defaults for the whole run, and timers that write nothing.
  App& nobody = makeApp();
  TestContext context(nobody, _clock);
  ConsoleCapture console;
  UserStatusService service(context);
  ASSERT_TRUE(waitUntil([&] { return service.timersInitialized(); }));
  EXPECT_EQ(service.awayTime(), 5);
  EXPECT_EQ(service.inactiveTime(), 15);
  EXPECT_TRUE(console.has("Error in _initializeTimers: nobody is signed in. Using default values."));
}

TEST_F(PresenceTest, TheAppWideServiceWritesAwayThenOfflineAndTapsRestartIt) {
  App& app = makeApp();
  const User ann = firstAccount(app, QStringLiteral("acme"), minutes(30, 30));
  RecordWatch record(app, recordPath(ann));
  TestContext context(app, _clock);
  UserStatusService service(context);
  ASSERT_TRUE(waitUntil([&] { return service.timersInitialized(); }));

  // A tap one minute before "away" would be written starts the whole away time again.
  _clock.advance(29min);
  service.resetInactivityTimer();
  _clock.advance(29min);
  EXPECT_TRUE(service.isAwayTimerActive());
  ConsoleCapture console;
  _clock.advance(1min);
  ASSERT_TRUE(record.waitForStatus("away"));
  EXPECT_TRUE(waitUntil([&] { return console.has("User status updated in kovrel-cloud"); }));
  // Only `status` is written, and merged into the record.
  EXPECT_EQ(record.fields().at(records::kLastLogin), Value(kSignedInAt));
  EXPECT_EQ(record.fields().at(records::kIsAdmin), Value(true));

  _clock.advance(30min);
  ASSERT_TRUE(record.waitForStatus("offline"));

  // Nothing more until a tap; a tap after "away" cancels the pending "offline".
  EXPECT_EQ(_clock.activeTimerCount(), 0);
  service.resetInactivityTimer();
  _clock.advance(30min);
  ASSERT_TRUE(record.waitForStatus("away"));
  service.resetInactivityTimer();
  EXPECT_FALSE(service.isOfflineTimerActive());
  EXPECT_TRUE(service.isAwayTimerActive());

  service.dispose();
  EXPECT_FALSE(service.isAwayTimerActive());
  EXPECT_EQ(_clock.activeTimerCount(), 0);
}

TEST_F(PresenceTest, TheAppWideServiceFollowsTheWindow) {
  App& app = makeApp();
  const User ann = firstAccount(app, QStringLiteral("acme"), minutes(30, 20));
  RecordWatch record(app, recordPath(ann));
  ASSERT_TRUE(record.waitForStatus("active"));
  TestContext context(app, _clock);
  UserStatusService service(context);
  ASSERT_TRUE(waitUntil([&] { return service.timersInitialized(); }));

  // Minimised: the offline timer runs beside the away timer.
  context.lifecycle().notify(AppLifecycleState::paused);
  EXPECT_EQ(_clock.activeTimerCount(), 2);
  _clock.advance(15min);
  EXPECT_TRUE(service.isOfflineTimerActive());

  // Restored before the offline time: "online", the offline timer gone, the away timer anew.
  context.lifecycle().notify(AppLifecycleState::resumed);
  ASSERT_TRUE(record.waitForStatus("online"));
  EXPECT_FALSE(service.isOfflineTimerActive());
  _clock.advance(29min);
  EXPECT_EQ(record.status(), "online");
  _clock.advance(1min);
  ASSERT_TRUE(record.waitForStatus("away"));

  // Minimised and left: "offline" once the inactive time has passed (the pause's offline timer
  // replaces the one the away timer started, and cancels it).
  context.lifecycle().notify(AppLifecycleState::paused);
  EXPECT_EQ(_clock.activeTimerCount(), 1);
  _clock.advance(20min);
  ASSERT_TRUE(record.waitForStatus("offline"));

  // After dispose the window's changes do nothing.
  service.dispose();
  context.lifecycle().notify(AppLifecycleState::resumed);
  EXPECT_EQ(_clock.activeTimerCount(), 0);
}

TEST_F(PresenceTest, TheHomePagesServiceReadsItsMinutesWithDefaults5And10) {
  struct Case {
    const char* company;
    std::optional<Map> rules;
    int away;
    int inactive;
  };
  const std::vector<Case> cases = {
      {"both", minutes(30, 30), 30, 30},
      {"awayonly", minutes(30, std::nullopt), 30, 10},
      {"nulls", minutes(Value(nullptr), 7), 5, 7},
      {"none", std::nullopt, 5, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.company);
    App& app = makeApp();
    const User ann = firstAccount(app, QString::fromLatin1(c.company), c.rules);
    RecordWatch record(app, recordPath(ann));
    TestContext context(app, _clock);
    InactivityService service(context);
    run(service.init());
    EXPECT_EQ(service.awayTime(), c.away);
    EXPECT_EQ(service.inactiveTime(), c.inactive);
    // "online" with the time of the write, and the away timer running.
    ASSERT_TRUE(record.waitForStatus("online"));
    EXPECT_EQ(record.fields().at(records::kLastLogin), Value(context.now()));
    EXPECT_TRUE(service.isAwayTimerActive());
    destroyApp(app);
  }

  // A rules value that is not a number of minutes ends init before anything is written.
  App& app = makeApp();
  const User ann = firstAccount(app, QStringLiteral("broken"), minutes(Value("soon"), 10));
  TestContext context(app, _clock);
  InactivityService service(context);
  EXPECT_THROW(run(service.init()), std::invalid_argument);
  EXPECT_EQ(service.awayTime(), 5);
  EXPECT_FALSE(service.isAwayTimerActive());
  const auto stored = run(app.database().doc(recordPath(ann)).get());
  EXPECT_EQ(stored.data().at(records::kStatus), Value("active"));
}

TEST_F(PresenceTest, TheHomePagesServiceWritesAfterItsMinutesAndAsAsked) {
  App& app = makeApp();
  const User ann = firstAccount(app, QStringLiteral("acme"));
  RecordWatch record(app, recordPath(ann));
  TestContext context(app, _clock);
  InactivityService service(context);
  run(service.init());
  ASSERT_TRUE(record.waitForStatus("online"));

  _clock.advance(4min);
  service.resetInactivityTimer();
  _clock.advance(4min);
  EXPECT_EQ(record.status(), "online");
  _clock.advance(1min);
  ASSERT_TRUE(record.waitForStatus("away"));
  _clock.advance(10min);
  ASSERT_TRUE(record.waitForStatus("offline"));

  // "offline" stops both timers; "online" starts them again; other values leave them.
  run(service.updateUserStatus(QStringLiteral("online")));
  EXPECT_TRUE(service.isAwayTimerActive());
  run(service.updateUserStatus(QStringLiteral("away")));
  EXPECT_TRUE(service.isAwayTimerActive());
  EXPECT_TRUE(record.waitForStatus("away"));
  run(service.updateUserStatus(QStringLiteral("offline")));
  EXPECT_FALSE(service.isAwayTimerActive());
  EXPECT_FALSE(service.isOfflineTimerActive());
  EXPECT_EQ(run(app.database().doc(recordPath(ann)).get()).data().at(records::kStatus), Value("offline"));

  // With nobody signed in the timers write nothing; an account without a record fails its write.
  run(app.auth().signOut());
  EXPECT_NO_THROW(run(service.updateUserStatus(QStringLiteral("online"))));
  App& other = makeApp();
  run(other.auth().createUserWithEmailAndPassword(email(QStringLiteral("norecord")), password()));
  TestContext otherContext(other, _clock);
  InactivityService bare(otherContext);
  EXPECT_THROW(run(bare.updateUserStatus(QStringLiteral("online"))), cloud::client::Exception);
}

TEST_F(PresenceTest, UserControllerLoadsNameAndFlagsAndForgetsThemWithTheUser) {
  struct Case {
    const char* company;
    Map extra;  // on top of isAdmin true
    // Keys that only the operators write (isMaster), or values no client may store (a null isAdmin).
    std::vector<std::pair<const char*, const char*>> operatorKeys;
    bool withRecord;
    std::optional<QString> firstName;
    bool isAdmin;
    bool isMaster;
  };
  const std::vector<Case> cases = {
      {"named", {{records::kFirstName, "Ann"}}, {}, true, QStringLiteral("Ann"), true, false},
      {"master", {{records::kFirstName, "Mo"}}, {{records::kIsAdmin, "null"}, {records::kIsMaster, "true"}}, true,
       QStringLiteral("Mo"), false, true},
      {"nameless", {}, {}, true, std::nullopt, true, false},
      {"norecord", {}, {}, false, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.company);
    App& app = makeApp();
    if (c.withRecord) {
      const User user = firstAccount(app, QString::fromLatin1(c.company), std::nullopt, c.extra);
      for (const auto& [key, json] : c.operatorKeys) {
        ASSERT_EQ(testing::setKeyAsOperator(serverDataDir(), recordPath(user), key, json), 0);
      }
    } else {
      run(app.auth().createUserWithEmailAndPassword(email(QString::fromLatin1(c.company)), password()));
    }
    TestContext context(app, _clock);
    UserController controller(context);
    int notified = 0;
    QObject::connect(&controller, &UserController::changed, [&] { ++notified; });
    run(controller.loadCurrentUserDetails());
    EXPECT_EQ(controller.firstName(), c.firstName);
    EXPECT_EQ(controller.isAdmin(), c.isAdmin);
    EXPECT_EQ(controller.isMaster(), c.isMaster);
    EXPECT_EQ(notified, 1);
    destroyApp(app);
  }

  // The next user never sees the previous one's details, even from a load still on its way.
  App& app = makeApp();
  firstAccount(app, QStringLiteral("first"), std::nullopt, {{records::kFirstName, "Ann"}});
  TestContext context(app, _clock);
  UserController controller(context);
  run(controller.loadCurrentUserDetails());
  ASSERT_EQ(controller.firstName(), QStringLiteral("Ann"));
  QCoro::Task<void> late = controller.loadCurrentUserDetails();
  run(app.auth().signOut());
  EXPECT_EQ(controller.firstName(), std::nullopt);
  EXPECT_FALSE(controller.isAdmin());
  run(std::move(late));
  EXPECT_EQ(controller.firstName(), std::nullopt);
  EXPECT_FALSE(controller.isAdmin());
}

TEST_F(PresenceTest, UserManagementControllerKeepsTheContactListAndAnswersTheCompanyRule) {
  App& app = makeApp();
  const User ann = firstAccount(app, QStringLiteral("acme"), Map{{records::kCrossDomainMessaging, true}});
  TestContext context(app, _clock);
  UserManagementController controller(context);
  int notified = 0;
  QObject::connect(&controller, &UserManagementController::changed, [&] { ++notified; });
  const QString list = records::contactListPath(ann.uid, ann.email);

  run(controller.addUser({.uid = "bob-uid", .email = "bob@x.example", .firstName = "Bob"}));
  run(controller.addUser({.uid = "bob-uid", .email = "bob@x.example"}));
  const auto entries = run(app.database().collection(list).get());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at(0).id(), QStringLiteral("bob-uid"));
  EXPECT_EQ(entries.at(0).data(), (Map{{"uid", "bob-uid"}, {"email", "bob@x.example"}}));
  EXPECT_EQ(notified, 2);

  run(controller.removeUser(QStringLiteral("bob-uid")));
  run(controller.removeUser(QStringLiteral("never-added")));
  EXPECT_TRUE(run(app.database().collection(list).get()).empty());
  EXPECT_EQ(notified, 4);

  EXPECT_TRUE(run(controller.isCrossDomainMessagingAllowed()));
  App& closed = makeApp();
  firstAccount(closed, QStringLiteral("closed"), Map{{records::kMaxUserAllowed, 3}});
  TestContext closedContext(closed, _clock);
  EXPECT_FALSE(run(UserManagementController(closedContext).isCrossDomainMessagingAllowed()));
  App& none = makeApp();
  firstAccount(none, QStringLiteral("norules"));
  TestContext noneContext(none, _clock);
  EXPECT_FALSE(run(UserManagementController(noneContext).isCrossDomainMessagingAllowed()));

  // Nobody signed in: the change fails (so the screen can say so), nothing is written, nobody is told.
  run(app.auth().signOut());
  const auto refusal = [](QCoro::Task<void> change) -> std::string {
    try {
      run(std::move(change));
    } catch (const cloud::client::Exception& error) {
      return error.code();
    }
    return "none";
  };
  EXPECT_EQ(refusal(controller.addUser({.uid = "cy-uid", .email = "cy@x.example"})), "unauthenticated");
  EXPECT_EQ(refusal(controller.removeUser(QStringLiteral("bob-uid"))), "unauthenticated");
  EXPECT_EQ(notified, 4);
  EXPECT_FALSE(run(controller.isCrossDomainMessagingAllowed()));
}

}  // namespace
}  // namespace kovrel::app
