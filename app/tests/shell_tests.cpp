// The application shell: the start-up steps, the service registry the program is built with, the
// root screen's gate switching between the account pages and the home page as its cloud app signs
// in and out against a real kovrel-cloud, and the end of the program when its window is closed.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asset_path.h"
#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/plugins/geolocation.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/tap_area.h"
#include "my_app.h"
#include "pages/auth_gate.h"
#include "pages/home_page.h"
#include "pages/login_or_register.h"
#include "pages/login_page.h"
#include "pages/register_page.h"
#include "records/domain_rules.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "services/async.h"
#include "services/auth/auth_service.h"
#include "services/controllers/user_controller.h"
#include "services/controllers/user_management_controller.h"
#include "services/presence/user_status_service.h"
#include "start_up.h"
#include "support/cloud_test.h"
#include "support/console_capture.h"
#include "support/record_watch.h"
#include "support/test_context.h"

namespace kovrel::app {
namespace {

using cloud::client::App;
using plugins::LocationPermission;
using namespace std::chrono_literals;
using testing::ConsoleCapture;
using testing::RecordWatch;
using testing::run;
using testing::TestContext;
using testing::waitUntil;

const QString kPassword = QStringLiteral("correct horse battery staple");

// A geolocation channel that answers from a script and counts the permission requests.
struct ScriptedGeolocation {
  std::optional<LocationPermission> checked;    // nullopt: the channel has no handler at all
  LocationPermission requested = LocationPermission::denied;
  bool positionFails = false;
  int requests = 0;
  int positions = 0;
};

std::vector<std::string> locationLines(ScriptedGeolocation& script) {
  engine::Messenger messenger;
  if (script.checked) {
    messenger.channel(QString::fromLatin1(plugins::kGeolocationChannel))
        .setMethodCallHandler([&script](const QString& method, const QVariant&) -> QCoro::Task<QVariant> {
          if (method == QLatin1String("checkPermission")) co_return plugins::toString(*script.checked);
          if (method == QLatin1String("requestPermission")) {
            ++script.requests;
            co_return plugins::toString(script.requested);
          }
          if (method == QLatin1String("getCurrentPosition")) {
            ++script.positions;
            if (script.positionFails) throw engine::ChannelError(QStringLiteral("timeout"), QStringLiteral("No fix."));
            co_return QVariantMap{{QStringLiteral("latitude"), 12.5}, {QStringLiteral("longitude"), -3.25}};
          }
          throw engine::ChannelError(QString::fromLatin1(engine::kNotImplemented));
        });
  }
  ConsoleCapture console;
  run(requestLocationPermission(plugins::GeolocationClient(messenger)));
  return console.lines();
}

TEST(LocationPermissionAtStartUp, PrintsWhatItFoundAndNeverStopsTheStart) {
  using Lines = std::vector<std::string>;
  {
    // The desktop plugin's own answer: the service is off for good.
    engine::Messenger messenger;
    engine::PluginRegistrar registrar(messenger, QString::fromLatin1(plugins::kGeolocationPluginName));
    plugins::registerGeolocationPlugin(registrar);
    ConsoleCapture console;
    run(requestLocationPermission(plugins::GeolocationClient(messenger)));
    EXPECT_EQ(console.lines(), Lines{kLocationDeniedForeverLine});
  }
  {
    ScriptedGeolocation script{LocationPermission::denied, LocationPermission::denied};
    EXPECT_EQ(locationLines(script), Lines{kLocationDeniedLine});
    EXPECT_EQ(script.requests, 1);
    EXPECT_EQ(script.positions, 0);
  }
  {
    // Granted on request: the position is read once.
    ScriptedGeolocation script{LocationPermission::denied, LocationPermission::whileInUse};
    EXPECT_EQ(locationLines(script), (Lines{kLocationGrantedLine, "User location: 12.5, -3.25"}));
    EXPECT_EQ(script.requests, 1);
  }
  {
    // Already granted: no request is made.
    ScriptedGeolocation script{LocationPermission::always};
    EXPECT_EQ(locationLines(script), (Lines{kLocationGrantedLine, "User location: 12.5, -3.25"}));
    EXPECT_EQ(script.requests, 0);
    EXPECT_EQ(script.positions, 1);
  }
  {
    ScriptedGeolocation script{LocationPermission::whileInUse};
    script.positionFails = true;
    EXPECT_EQ(locationLines(script), (Lines{kLocationGrantedLine, std::string(kLocationFailedPrefix) + "No fix."}));
  }
  {
    // No plugin on the channel at all.
    ScriptedGeolocation script;
    const Lines lines = locationLines(script);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(kLocationFailedPrefix, 0), 0u) << lines[0];
  }
}

// The root screen over a cloud app of the test's, against the suite's kovrel-cloud.
class ShellTest : public testing::CloudTest {
 protected:
  static void SetUpTestSuite() {
    CloudTest::SetUpTestSuite();
    setAssetFolder(QStringLiteral(KOVREL_APP_ASSETS_DIR));
  }
  void TearDown() override {
    _root.reset();
    _context.reset();
    CloudTest::TearDown();
  }

  TestContext& contextOf(App& app) {
    _context = std::make_unique<TestContext>(app, _clock);
    return *_context;
  }

  // The root over the context made last.
  MyApp& startRoot() {
    _root = std::make_unique<MyApp>(*_context);
    _root->resize(900, 800);
    _root->show();
    return *_root;
  }

  static bool showsLoginPage(AuthGate& gate) {
    LoginOrRegister* pages = gate.loginOrRegister();
    return pages && pages->showLoginPage() && qobject_cast<LoginPage*>(pages->page());
  }

  toolkit::TestClock _clock;
  std::unique_ptr<TestContext> _context;
  std::unique_ptr<MyApp> _root;
};

TEST_F(ShellTest, TheRegistryMakesTheAccountServiceAtItsFirstLookupAndSharesIt) {
  toolkit::ServiceRegistry& registry = contextOf(makeApp()).services();
  MyApp& app = startRoot();
  ASSERT_TRUE(registry.contains<AuthService>());
  // Showing the gate and its sign-in page does not make it.
  ASSERT_TRUE(waitUntil([&] { return showsLoginPage(*app.gate()); }));
  EXPECT_FALSE(registry.isCreated<AuthService>());

  // The root made the presence service at its start; the controllers wait for the home page.
  EXPECT_TRUE(registry.isCreated<UserStatusService>());
  EXPECT_FALSE(registry.isCreated<UserController>());
  EXPECT_FALSE(registry.isCreated<UserManagementController>());

  AuthService& first = registry.lookup<AuthService>();
  EXPECT_TRUE(registry.isCreated<AuthService>());
  EXPECT_EQ(&registry.lookup<AuthService>(), &first);

  // The root ends the app-wide services with itself.
  QPointer<AuthService> service(&first);
  _root.reset();
  EXPECT_TRUE(service.isNull());
  EXPECT_THROW(registry.lookup<AuthService>(), std::logic_error);
}

TEST_F(ShellTest, TogglingSwapsThePagesAndBuildsEachAfresh) {
  contextOf(makeApp());
  MyApp& app = startRoot();
  ASSERT_TRUE(waitUntil([&] { return showsLoginPage(*app.gate()); }));
  LoginOrRegister& pages = *app.gate()->loginOrRegister();
  QPointer<QWidget> firstLogin = pages.page();
  static_cast<LoginPage*>(pages.page())->emailController()->setText(QStringLiteral("typed@example.com"));

  pages.togglePages();
  EXPECT_FALSE(pages.showLoginPage());
  EXPECT_NE(qobject_cast<RegisterPage*>(pages.page()), nullptr);

  pages.togglePages();
  auto* login = qobject_cast<LoginPage*>(pages.page());
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->emailController()->text(), QString());
  // The page left behind goes once the event loop is back.
  EXPECT_TRUE(waitUntil([&] { return firstLogin.isNull(); }));
}

TEST_F(ShellTest, TheGateFollowsSignInAndSignOutAndComesBackToAFreshSignInPage) {
  App& cloud = makeApp();
  TestContext& context = contextOf(cloud);
  MyApp& app = startRoot();
  AuthGate& gate = *app.gate();
  ASSERT_TRUE(waitUntil([&] { return showsLoginPage(gate); }));
  // The registration page was the last shown before the sign-in.
  gate.loginOrRegister()->togglePages();
  QPointer<LoginOrRegister> before = gate.loginOrRegister();

  AuthService& accounts = context.services().lookup<AuthService>();
  const cloud::client::User user = run(accounts.signUpWithEmailandPassword(
      email(QStringLiteral("ann")), kPassword, QStringLiteral("Ann"),
      QStringLiteral("Lee"), QString(), QString(), QStringLiteral("Others")));
  ASSERT_TRUE(waitUntil([&] { return gate.homePage() != nullptr; }));
  HomePage* page = gate.homePage();
  QPointer<HomePage> shown(page);
  EXPECT_EQ(page->currentUser().value_or(cloud::client::User{}).uid, user.uid);
  EXPECT_TRUE(waitUntil([&] { return page->welcomeLine()->text() == QStringLiteral("Welcome Ann"); }));
  EXPECT_TRUE(waitUntil([&] { return before.isNull(); }));

  // The account service's events for the same user keep the page.
  run(cloud.auth().signInWithEmailAndPassword(email(QStringLiteral("ann")), kPassword));
  QCoreApplication::processEvents();
  EXPECT_EQ(gate.homePage(), page);

  page->selectMenuEntry(QString::fromLatin1(HomePage::kSignOut));
  EXPECT_TRUE(showsLoginPage(gate));  // at once, before the accounts have answered
  ASSERT_TRUE(waitUntil([&] { return !cloud.auth().currentUser().has_value(); }));
  EXPECT_TRUE(waitUntil([&] { return shown.isNull(); }));
  EXPECT_TRUE(showsLoginPage(gate));

  // A new sign-in from there leads to a new home page.
  run(accounts.signInWithEmailandPassword(email(QStringLiteral("ann")), kPassword));
  ASSERT_TRUE(waitUntil([&] { return gate.homePage() != nullptr; }));
}

TEST_F(ShellTest, AUserSignedInBeforeTheGateExistsIsShownOnceTheEventLoopRuns) {
  // The accounts announced this user long before the root screen was made (as at a start with a
  // kept session); the gate starts on the switch and then shows the user.
  App& cloud = makeApp();
  TestContext& context = contextOf(cloud);
  AuthService accounts(context);
  run(accounts.signUpWithEmailandPassword(email(QStringLiteral("cy")), kPassword, QStringLiteral("Cy"), QString(),
                                          QString(), QString(), QStringLiteral("Others")));
  ASSERT_TRUE(cloud.auth().currentUser().has_value());
  MyApp& app = startRoot();
  EXPECT_NE(app.gate()->loginOrRegister(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return app.gate()->homePage() != nullptr; }));
  EXPECT_EQ(app.gate()->homePage()->currentUser().value_or(cloud::client::User{}).uid,
            cloud.auth().currentUser().value_or(cloud::client::User{}).uid);
}

TEST_F(ShellTest, OnlyTapsThatNothingInsideTakesReachTheHomeRoute) {
  TestContext& context = contextOf(makeApp());
  MyApp& app = startRoot();
  AuthGate& gate = *app.gate();
  ASSERT_TRUE(waitUntil([&] { return showsLoginPage(gate); }));
  gate.loginOrRegister()->togglePages();
  auto* registration = qobject_cast<RegisterPage*>(gate.loginOrRegister()->page());
  ASSERT_NE(registration, nullptr);
  // A free spot of the registration page reaches the home route; its fields keep their taps.
  QTest::mouseClick(registration, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(app.homeRouteTaps(), 1);

  run(context.services().lookup<AuthService>().signUpWithEmailandPassword(
      email(QStringLiteral("bob")), kPassword, QStringLiteral("Bob"), QString(),
      QString(), QString(), QStringLiteral("Others")));
  ASSERT_TRUE(waitUntil([&] { return gate.homePage() != nullptr; }));
  HomePage& page = *gate.homePage();
  // The home page takes its own taps, on its free area and on its controls alike.
  QTest::mouseClick(page.welcomeLine(), Qt::LeftButton);
  QTest::mouseClick(page.listArea(), Qt::LeftButton);
  QTest::mouseClick(page.usersButton(), Qt::LeftButton);
  EXPECT_EQ(app.homeRouteTaps(), 1);
}

// The program's window as the runner makes it: a top-level window around the engine's view, whose
// closing the context's lifecycle follows (main.cpp watches it so).
class ProgramWindow {
 public:
  explicit ProgramWindow(TestContext& context) : _window(std::make_unique<QWidget>()) {
    auto* layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    _root = new MyApp(context, nullptr, _window.get());
    layout->addWidget(_root);
    context.lifecycle().watch(_window.get());
    _window->resize(900, 700);
    _window->show();
  }

  MyApp& root() const { return *_root; }
  QWidget& window() const { return *_window; }
  // The program ends with its window and its screens.
  void end() { _window.reset(); }

 private:
  std::unique_ptr<QWidget> _window;
  MyApp* _root = nullptr;
};

// Closes `window` from the event loop and runs the program's loop until it quits on its own; false
// when it was still running after `deadline`. `whileRunning` is run from inside the loop.
bool closeAndRunToTheEnd(QWidget& window, std::function<void()> whileRunning = {},
                         std::chrono::milliseconds deadline = 10s) {
  bool cut = false;
  QTimer::singleShot(0, &window, [&window, whileRunning = std::move(whileRunning)] {
    window.close();
    if (whileRunning) whileRunning();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [&cut] {
    cut = true;
    QCoreApplication::quit();
  });
  limit.start(deadline);
  QApplication::exec();
  return !cut;
}

TEST_F(ShellTest, ClosingTheWindowEndsTheProgramOnlyOnceOfflineHasLanded) {
  App& cloud = makeApp();
  TestContext& context = contextOf(cloud);
  ProgramWindow program(context);
  run(context.services().lookup<AuthService>().signUpWithEmailandPassword(
      email(QStringLiteral("ann")), kPassword, QStringLiteral("Ann"), QString(), QString(), QString(),
      QStringLiteral("Others")));
  ASSERT_TRUE(waitUntil([&] { return program.root().gate()->homePage() != nullptr; }));
  const cloud::client::User ann = *cloud.auth().currentUser();
  {
    RecordWatch record(cloud, records::userRecordPath(ann.uid, ann.email));
    ASSERT_TRUE(record.waitForStatus("online"));
  }

  ASSERT_TRUE(closeAndRunToTheEnd(program.window()));
  EXPECT_FALSE(program.window().isVisible());
  // The program ends here: whatever it had not sent yet is lost with it.
  program.end();
  destroyApp(cloud);

  App& reader = makeApp();
  run(reader.auth().signInWithEmailAndPassword(email(QStringLiteral("ann")), kPassword));
  const auto stored = records::UserRecord::fromSnapshot(run(reader.database().doc(records::userRecordPath(ann.uid, ann.email)).get()));
  EXPECT_EQ(stored.status.value_or(QString()).toStdString(), "offline");
}

TEST_F(ShellTest, ClosingTheWindowWaitsForAnUnansweredOfflineAtMostThreeSeconds) {
  // A signed-in user whose server takes the requests and never answers.
  const QString folder = newFolder();
  {
    App& first = makeApp(folder);
    TestContext registering(first, _clock);
    run(AuthService(registering).signUpWithEmailandPassword(email(QStringLiteral("bo")), kPassword, QStringLiteral("Bo"),
                                                            QString(), QString(), QString(), QStringLiteral("Others")));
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
  TestContext& context = contextOf(stuck);
  ProgramWindow program(context);
  ASSERT_TRUE(waitUntil([&] { return program.root().gate()->homePage() != nullptr; }));

  // Inside the loop, after the close: just short of the wait the program is still there; at the
  // wait's end it goes.
  bool heldShortOfTheWait = false;
  QWidget* window = &program.window();  // the timers go with it, should the loop end early
  const bool ended = closeAndRunToTheEnd(*window, [&] {
    QTimer::singleShot(50ms, window, [&] { _clock.advance(kStatusWriteWait - 1ms); });
    QTimer::singleShot(300ms, window, [&] {
      heldShortOfTheWait = true;
      _clock.advance(1ms);
    });
  });
  EXPECT_TRUE(ended);
  EXPECT_TRUE(heldShortOfTheWait);
  EXPECT_FALSE(held.empty());  // the write had gone out
  program.end();
  _context.reset();  // before the app it refers to
}

}  // namespace
}  // namespace kovrel::app
