/*
 * Runs RunnerWindow against a real data folder and a test application library. One test follows a
 * successful start from the hidden window to the first frame, the other a start whose application
 * library is missing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kovrel/plugins/file_selector.h"
#include "kovrel/plugins/geolocation.h"
#include "kovrel/plugins/permissions.h"
#include "kovrel/plugins/url_launcher.h"
#include "runner_window.h"
#include "wait.h"

using kovrel::engine::Project;
using kovrel::engine::testing::waitUntil;
using kovrel::runner::RunnerWindow;

namespace {

Project testProject(std::vector<std::string> arguments) {
  Project project = Project::fromDataFolder(QStringLiteral("data"));
  project.appLibraryPath = QStringLiteral(KOVREL_TEST_APP_PATH);
  project.entryPointArguments = std::move(arguments);
  return project;
}

}  // namespace

TEST(RunnerWindow, ShowsTheViewOnceTheFirstFrameIsDrawn) {
  RunnerWindow window(testProject({"a", "b"}));
  // Shared with the handler below, which the engine's channel keeps and which may outlive this
  // function's locals.
  auto reported = std::make_shared<QStringList>();
  ASSERT_TRUE(window.create()) << window.error().toStdString();
  auto* controller = window.viewController();
  // Installed before the wait below, so that the arguments the application reports are caught
  // while the test waits for the window.
  controller->engine()->channel(QStringLiteral("kovrel/test"))
      .setMethodCallHandler([reported](const QString&, const QVariant& arguments) -> QCoro::Task<QVariant> {
        *reported = arguments.toStringList();
        co_return QVariant();
      });
  // create() only registers the callback that shows the window, so it must still be hidden here.
  EXPECT_FALSE(window.isVisible()) << "hidden until a frame exists";
  for (const char* channel : {kovrel::plugins::kFileSelectorChannel, kovrel::plugins::kGeolocationChannel,
                              kovrel::plugins::kPermissionsChannel, kovrel::plugins::kUrlLauncherChannel}) {
    EXPECT_TRUE(controller->engine()->channel(QString::fromLatin1(channel)).hasHandler()) << channel;
  }

  ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
  EXPECT_EQ(window.windowTitle(), "kovrel");
  EXPECT_EQ(window.size(), QSize(1280, 720));
  EXPECT_EQ(controller->view()->window(), &window);
  ASSERT_NE(controller->view()->rootWidget(), nullptr);
  EXPECT_TRUE(controller->view()->rootWidget()->isVisible());
  EXPECT_EQ(*reported, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  // Waited for, since the view may get its final size only after the window is shown.
  EXPECT_TRUE(waitUntil([&] { return controller->view()->size() == QSize(1280, 720); }));
}

TEST(RunnerWindow, AProjectWithoutAnApplicationFailsAndStaysHidden) {
  Project project = testProject({});
  // Only the library path is replaced; the data folder stays valid, so the failure comes from the
  // application.
  project.appLibraryPath = QStringLiteral("data/no-such-app.so");
  RunnerWindow window(project);
  EXPECT_FALSE(window.create());
  EXPECT_TRUE(window.error().contains(QStringLiteral("not found")));
  // Null because create() drops the controller on failure, after copying its error.
  EXPECT_EQ(window.viewController(), nullptr);
  EXPECT_FALSE(window.isVisible());
}
