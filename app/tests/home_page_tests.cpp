// The home page against a real kovrel-cloud: its menu and welcome line from the user's record,
// its own presence light, its presence writes on taps and window changes, and sign-out.

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "components/status_light.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/functions.h"
#include "kovrel/cloud/client/messaging.h"
#include "kovrel/toolkit/lifecycle.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/tap_area.h"
#include "kovrel/toolkit/test_clock.h"
#include "kovrel/toolkit/theme.h"
#include "pages/home_page.h"
#include "records/domain_rules.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "services/auth/auth_service.h"
#include "services/controllers/user_controller.h"
#include "services/controllers/user_management_controller.h"
#include "services/presence/inactivity_service.h"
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
using cloud::client::DocumentSnapshot;
using cloud::client::User;
using testing::App;
using testing::ConsoleCapture;
using testing::RecordWatch;
using testing::run;
using testing::TestContext;
using testing::waitUntil;
using toolkit::AppLifecycleState;

QStringList labels(QMenu& menu) {
  emit menu.aboutToShow();  // the menu builds its entries as it opens
  QStringList texts;
  for (const QAction* action : menu.actions()) texts << action->text();
  return texts;
}

TEST(HomePageMenu, EntriesFollowTheRoleFlags) {
  const QStringList base{"Profile", "Change Password", "Sign Out", "Contact Us"};
  struct Case {
    bool isAdmin;
    bool isMaster;
    QStringList entries;
  };
  const Case cases[] = {
      {false, false, base},
      {true, false, {"Profile", "Admin Portal", "Change Password", "Sign Out", "Contact Us"}},
      {false, true, {"Profile", "Master Portal", "Change Password", "Sign Out", "Contact Us"}},
      {true, true, {"Profile", "Admin Portal", "Master Portal", "Change Password", "Sign Out", "Contact Us"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HomePage::menuEntries(c.isAdmin, c.isMaster), c.entries) << c.isAdmin << c.isMaster;
  }
}

TEST(HomePageLight, ColoursOfTheStatusValues) {
  EXPECT_EQ(presenceLightOf(QStringLiteral("online")), PresenceLight::online);
  EXPECT_EQ(presenceLightOf(QStringLiteral("away")), PresenceLight::away);
  for (const char* red : {"offline", "active", "inactive", "Online", ""}) {
    EXPECT_EQ(presenceLightOf(QString::fromLatin1(red)), PresenceLight::offline) << red;
  }
  EXPECT_EQ(presenceLightOf(std::nullopt), PresenceLight::offline);
  EXPECT_EQ(labelOf(PresenceLight::online), QStringLiteral("Online"));
  EXPECT_EQ(labelOf(PresenceLight::away), QStringLiteral("Away"));
  EXPECT_EQ(labelOf(PresenceLight::offline), QStringLiteral("Offline"));
  EXPECT_EQ(labelOf(PresenceLight::unknown), QString());
  // Green, orange, red and grey: the theme's four presence colours, each for its light.
  namespace presence = toolkit::theme::presence;
  EXPECT_EQ(colourOf(PresenceLight::online), presence::kOnline);
  EXPECT_EQ(colourOf(PresenceLight::away), presence::kAway);
  EXPECT_EQ(colourOf(PresenceLight::offline), presence::kOffline);
  EXPECT_EQ(colourOf(PresenceLight::unknown), presence::kUnknown);
  EXPECT_GT(presence::kOnline.greenF(), presence::kOnline.redF());
  EXPECT_GT(presence::kOffline.redF(), presence::kOffline.greenF());
  EXPECT_GT(presence::kAway.redF(), presence::kAway.greenF());
  EXPECT_GT(presence::kAway.greenF(), presence::kAway.blueF());
  EXPECT_EQ(presence::kUnknown.hsvSaturation(), 0);
}

class HomePageTest : public testing::CloudTest {
 protected:
  void TearDown() override {
    _contexts.clear();  // before the apps they use
    CloudTest::TearDown();
  }

  // The context of `app`, with the program's app-wide services in a registry of this test.
  TestContext& contextOf(App& app) { return *_contexts.emplace_back(std::make_unique<TestContext>(app, _clock)); }

  std::unique_ptr<HomePage> openHome(TestContext& context) {
    auto page = std::make_unique<HomePage>(context, [this] { ++_signInShown; });
    page->resize(900, 700);
    page->show();
    return page;
  }

  // A signed-in account with a record ("active"). The first of the company registers it and
  // verifies its address; it creates the others, as the company's administrator.
  User account(App& app, const QString& name, Map extra = {}) {
    User user;
    if (!_registered) {
      user = run(app.auth().createUserWithEmailAndPassword(email(name), password()));
      verifyAddress(email(name));
      setCompanyAdmin(email(name));
      _registered = true;
    } else {
      user = signUp(app, name);
    }
    Map record{{records::kUid, user.uid.toStdString()},
               {records::kEmail, user.email.toStdString()},
               {records::kStatus, records::status::kActive}};
    for (auto& [key, value] : extra) record[key] = value;
    run(app.database().doc(records::userRecordPath(user.uid, user.email)).set(std::move(record)));
    return user;
  }

  static QString recordPath(const User& user) { return records::userRecordPath(user.uid, user.email); }

  toolkit::TestClock _clock;
  std::vector<std::unique_ptr<TestContext>> _contexts;
  int _signInShown = 0;
  bool _registered = false;
};

TEST_F(HomePageTest, WelcomeLineAndMenuComeWithTheUsersDetails) {
  App& app = makeApp();
  account(app, QStringLiteral("ann"), {{records::kFirstName, "Ann"}, {records::kIsAdmin, true}});
  TestContext& context = contextOf(app);
  auto page = openHome(context);
  // Before the details have loaded: no name and no portal entries.
  EXPECT_EQ(page->welcomeLine()->text(), QStringLiteral("Welcome "));
  EXPECT_EQ(labels(*page->menu()), HomePage::menuEntries(false, false));

  ASSERT_TRUE(waitUntil([&] { return page->welcomeLine()->text() == QStringLiteral("Welcome Ann"); }));
  EXPECT_EQ(labels(*page->menu()), HomePage::menuEntries(true, false));

  // Every entry is handed on; "Sign Out" also signs out.
  QSignalSpy selected(page.get(), &HomePage::menuEntrySelected);
  page->menu()->actions().at(0)->trigger();
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.at(0).at(0).toString(), QStringLiteral("Profile"));
  EXPECT_EQ(_signInShown, 0);
}

TEST_F(HomePageTest, TheMenuOfAMasterAccountHoldsTheMasterPortal) {
  App& app = makeApp();
  account(app, QStringLiteral("ann"), {{records::kIsAdmin, true}});  // the company's administrator
  App& masterApp = makeApp();
  const User mo = account(masterApp, QStringLiteral("mo"), {{records::kFirstName, "Mo"}, {records::kIsAdmin, false}});
  ASSERT_EQ(testing::setKeyAsOperator(serverDataDir(), recordPath(mo), records::kIsMaster, "true"), 0);
  auto page = openHome(contextOf(masterApp));
  ASSERT_TRUE(waitUntil([&] { return page->welcomeLine()->text() == QStringLiteral("Welcome Mo"); }));
  EXPECT_EQ(labels(*page->menu()),
            (QStringList{"Profile", "Master Portal", "Change Password", "Sign Out", "Contact Us"}));

  // The flag set or taken while the page is open reaches the menu without a new sign-in.
  ASSERT_EQ(testing::setKeyAsOperator(serverDataDir(), recordPath(mo), records::kIsMaster, "false"), 0);
  ASSERT_TRUE(waitUntil([&] { return labels(*page->menu()) == HomePage::menuEntries(false, false); }));
  ASSERT_EQ(testing::setKeyAsOperator(serverDataDir(), recordPath(mo), records::kIsAdmin, "true"), 0);
  ASSERT_EQ(testing::setKeyAsOperator(serverDataDir(), recordPath(mo), records::kIsMaster, "true"), 0);
  ASSERT_TRUE(waitUntil([&] { return labels(*page->menu()) == HomePage::menuEntries(true, true); }));
  EXPECT_EQ(page->welcomeLine()->text(), QStringLiteral("Welcome Mo"));
}

TEST_F(HomePageTest, TheCrossDomainRuleIsReadOnceAtTheStart) {
  // A company whose rules allow it: contacts of other companies are listed.
  App& app = makeApp();
  account(app, QStringLiteral("ann"), {{records::kIsAdmin, true}});
  run(app.database().doc(records::domainRulesPath(email(QStringLiteral("ann")))).set(Map{{records::kCrossDomainMessaging, true}}));
  auto page = openHome(contextOf(app));
  EXPECT_FALSE(page->crossDomainMessaging());  // until the rule has been read
  EXPECT_TRUE(waitUntil([&] { return page->crossDomainMessaging(); }));
  // A later change reaches only a page that starts after it.
  run(app.database().doc(records::domainRulesPath(email(QStringLiteral("ann")))).set(Map{{records::kCrossDomainMessaging, false}}));
  testing::settle(200ms);
  EXPECT_TRUE(page->crossDomainMessaging());
  auto next = openHome(contextOf(app));
  testing::settle(300ms);
  EXPECT_FALSE(next->crossDomainMessaging());

  // No rules at all: they stay hidden.
  App& other = makeApp();
  const User bo = run(other.auth().createUserWithEmailAndPassword(QStringLiteral("bo@norules.") + domain(), password()));
  run(other.database().doc(records::userRecordPath(bo.uid, bo.email)).set(Map{{records::kIsAdmin, true}}));
  auto bare = openHome(contextOf(other));
  testing::settle(300ms);
  EXPECT_FALSE(bare->crossDomainMessaging());
}

TEST_F(HomePageTest, TheStatusLightFollowsTheOwnRecord) {
  App& app = makeApp();
  const User ann = account(app, QStringLiteral("ann"), {{records::kIsAdmin, true}});
  RecordWatch watch(app, recordPath(ann));
  TestContext& context = contextOf(app);
  auto page = openHome(context);
  EXPECT_EQ(page->statusLight()->light(), PresenceLight::unknown);  // nothing has arrived yet
  // The page starts by writing "online" itself, once it has read the company's rules; the steps
  // below begin after that, or that write could land between them.
  ASSERT_TRUE(cloud::client::testing::waitUntil([&] { return watch.fields().contains(records::kLastLogin); }));

  const auto record = app.database().doc(recordPath(ann));
  struct Step {
    Map fields;
    bool merge;
    PresenceLight light;
  };
  const Step steps[] = {
      {{{"status", "online"}}, true, PresenceLight::online},
      {{{"status", "away"}}, true, PresenceLight::away},
      {{{"status", "busy"}}, true, PresenceLight::offline},
      {{{"status", "online"}}, true, PresenceLight::online},
      {{{"uid", ann.uid.toStdString()}, {"isAdmin", true}}, false, PresenceLight::offline},  // no status at all
  };
  for (const auto& step : steps) {
    run(record.set(step.fields, step.merge));
    EXPECT_TRUE(waitUntil([&] { return page->statusLight()->light() == step.light; })) << static_cast<int>(step.light);
  }

  // The stream fails (here: the session ends under the page): grey, and a console line.
  {
    ConsoleCapture console;
    run(app.auth().signOut());
    EXPECT_TRUE(waitUntil([&] { return page->statusLight()->light() == PresenceLight::unknown; }));
    EXPECT_TRUE(console.hasPrefix("Status Light Error: "));
  }

  // An account without a record: grey.
  App& other = makeApp();
  signUp(other, QStringLiteral("norecord"));
  auto bare = openHome(contextOf(other));
  testing::settle(300ms);
  EXPECT_EQ(bare->statusLight()->light(), PresenceLight::unknown);
}

TEST_F(HomePageTest, PresenceOfThePageOnTapsAndWindowChanges) {
  App& app = makeApp();
  const User ann = account(app, QStringLiteral("ann"), {{records::kIsAdmin, true}});
  RecordWatch record(app, recordPath(ann));
  TestContext& context = contextOf(app);
  auto page = openHome(context);
  int routeTaps = 0;
  toolkit::TapArea route(nullptr, [&] { ++routeTaps; });
  route.setContent(page.release());  // the route owns the page now, as the gate would
  auto* home = static_cast<HomePage*>(route.content());
  route.resize(900, 700);
  route.show();
  ASSERT_TRUE(record.waitForStatus("online"));
  EXPECT_EQ(record.fields().at(records::kLastLogin), Value(context.now()));
  InactivityService& presence = home->inactivityService();

  // Taps and presses anywhere on the page restart its away timer and never reach the route.
  _clock.advance(4min);
  QTest::mouseClick(home->welcomeLine(), Qt::LeftButton);
  _clock.advance(4min);
  QTest::mouseClick(home->usersButton(), Qt::LeftButton);
  _clock.advance(4min);
  EXPECT_EQ(record.status(), "online");
  EXPECT_EQ(routeTaps, 0);
  _clock.advance(1min);
  ASSERT_TRUE(record.waitForStatus("away"));

  // Typing into the search field opens nothing; tapping it asks for the search.
  QSignalSpy search(home, &HomePage::searchUserRequested);
  home->searchField()->setFocus();
  QTest::keyClicks(home->searchField(), QStringLiteral("bob"));
  EXPECT_EQ(search.count(), 0);
  QTest::mouseClick(home->searchField(), Qt::LeftButton);
  EXPECT_EQ(search.count(), 1);

  // The window: minimised "away" (the timers go on), restored "online" (the away timer anew),
  // closed "offline" (both timers stop).
  ConsoleCapture console;
  QTest::mouseClick(home->welcomeLine(), Qt::LeftButton);
  run(app.database().doc(recordPath(ann)).update(Map{{"status", "online"}}));
  ASSERT_TRUE(record.waitForStatus("online"));
  context.lifecycle().notify(AppLifecycleState::paused);
  ASSERT_TRUE(record.waitForStatus("away"));
  EXPECT_TRUE(console.has("Manually updating user status to away"));
  EXPECT_TRUE(presence.isAwayTimerActive());

  _clock.advance(3min);
  context.lifecycle().notify(AppLifecycleState::resumed);
  ASSERT_TRUE(record.waitForStatus("online"));
  _clock.advance(4min);
  EXPECT_TRUE(presence.isAwayTimerActive());  // restarted: its 5 minutes count from the resume
  EXPECT_EQ(record.status(), "online");

  context.lifecycle().notify(AppLifecycleState::detached);
  ASSERT_TRUE(record.waitForStatus("offline"));
  EXPECT_FALSE(presence.isAwayTimerActive());
  EXPECT_FALSE(presence.isOfflineTimerActive());
}

// A sign-in writes "active" while the page starts, and a registration writes the record after the
// page has started: whichever lands last, the page ends up "online", with the user's details.
TEST_F(HomePageTest, SignInAndRegistrationWritesThatLandLastAreAnsweredWithOnline) {
  App& app = makeApp();
  const User bea = run(app.auth().createUserWithEmailAndPassword(email(QStringLiteral("bea")), password()));
  std::vector<std::string> statuses;  // every status the record showed, in order
  const auto registration = app.database().doc(recordPath(bea)).listen([&](const DocumentSnapshot& record) {
    const Value* status = record.exists() ? record.get(records::kStatus) : nullptr;
    if (status && status->isText()) statuses.push_back(status->asText());
  });
  const auto answeredAfter = [&](std::size_t seen) {
    return waitUntil([&] {
      const auto active = std::find(statuses.begin() + static_cast<std::ptrdiff_t>(seen), statuses.end(), "active");
      return active != statuses.end() && std::find(active, statuses.end(), "online") != statuses.end();
    });
  };
  TestContext& context = contextOf(app);
  auto page = openHome(context);
  testing::settle(300ms);  // the page's start finds no record: its "online" fails

  // The registration's two writes: the record, then its status once more.
  Map fields{{records::kUid, bea.uid.toStdString()},
             {records::kEmail, bea.email.toStdString()},
             {records::kFirstName, "Bea"},
             {records::kStatus, records::status::kActive}};
  run(app.database().doc(recordPath(bea)).set(std::move(fields), true));
  run(app.database().doc(recordPath(bea)).update({{records::kStatus, records::status::kActive}}));
  EXPECT_TRUE(answeredAfter(0));
  EXPECT_TRUE(waitUntil([&] { return page->welcomeLine()->text() == QStringLiteral("Welcome Bea"); }));
  EXPECT_TRUE(waitUntil([&] { return page->statusLight()->light() == PresenceLight::online; }));

  // A sign-in elsewhere whose "active" lands after the page's "online".
  const std::size_t seen = statuses.size();
  run(app.database().doc(recordPath(bea)).update({{records::kStatus, records::status::kActive}}));
  EXPECT_TRUE(answeredAfter(seen));
  EXPECT_TRUE(waitUntil([&] { return !statuses.empty() && statuses.back() == "online"; }));
}

TEST_F(HomePageTest, SignOutWritesOfflineStopsThePagesTimersAndShowsTheSignInPage) {
  App& app = makeApp();
  const User ann = account(app, QStringLiteral("ann"), {{records::kIsAdmin, true}});
  TestContext& context = contextOf(app);
  auto page = openHome(context);
  RecordWatch record(app, recordPath(ann));
  ASSERT_TRUE(record.waitForStatus("online"));

  page->selectMenuEntry(QString::fromLatin1(HomePage::kSignOut));
  EXPECT_EQ(_signInShown, 1);  // at once
  EXPECT_FALSE(page->inactivityService().isAwayTimerActive());
  EXPECT_FALSE(page->inactivityService().isOfflineTimerActive());
  ASSERT_TRUE(waitUntil([&] { return !app.auth().currentUser().has_value(); }));

  // Both writes landed while the session lasted.
  App& reader = makeApp();
  run(reader.auth().signInWithEmailAndPassword(email(QStringLiteral("ann")), password()));
  const Map stored = run(reader.database().doc(recordPath(ann)).get()).data();
  EXPECT_EQ(stored.at(records::kStatus), Value("offline"));
  EXPECT_EQ(stored.at(records::kLastLogin), Value(context.now()));
}

}  // namespace
}  // namespace kovrel::app
