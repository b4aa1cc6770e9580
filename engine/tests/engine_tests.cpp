/*
 * Drives the engine through ViewController with a real test application library, turning the event
 * loop with waitUntil() until an expected effect shows. Creating the controller only queues the
 * entry point, so tests that expect its report call recordCalls() before the loop first turns; a
 * handler installed later would miss it.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "kovrel/engine/view_controller.h"
#include "wait.h"

using kovrel::engine::Engine;
using kovrel::engine::Project;
using kovrel::engine::ViewController;
using kovrel::engine::testing::waitUntil;

namespace {

struct Call {
  QString method;
  QStringList arguments;
};

// Only the library path is replaced by the test library. An empty `entryPoint` selects the
// engine's default name.
Project testProject(std::vector<std::string> arguments = {}, QString entryPoint = {}) {
  Project project = Project::fromDataFolder(QStringLiteral("data"));
  project.appLibraryPath = QStringLiteral(KOVREL_TEST_APP_PATH);
  project.entryPointName = std::move(entryPoint);
  project.entryPointArguments = std::move(arguments);
  return project;
}

// Records what the test app reports on its channel, as a plugin would serve it.
void recordCalls(Engine& engine, std::shared_ptr<std::vector<Call>> calls) {
  engine.channel(QStringLiteral("kovrel/test"))
      .setMethodCallHandler([calls](const QString& method, const QVariant& arguments) -> QCoro::Task<QVariant> {
        // The handler holds its own reference to the vector, so the recorded calls do not depend
        // on the scope that installed it.
        calls->push_back({method, arguments.toStringList()});
        co_return QVariant();
      });
}

// Counts paint events of the view and everything in it.
class PaintCounter : public QObject {
 public:
  // Installed on the application because the root widget can cover the view, which then may get no
  // paint event itself.
  explicit PaintCounter(QWidget* view) : _view(view) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      // isAncestorOf() is false for the widget itself, so the view needs its own comparison.
      if (widget == _view || _view->isAncestorOf(widget)) ++count;
    }
    // Qt runs the filter installed last first. Returning true would swallow the paint before the
    // engine's earlier filter saw it, and no frame would be reported.
    return false;
  }

 private:
  QWidget* _view;
};

}  // namespace

TEST(Engine, RunsTheNamedEntryPointFromTheEventLoopWithTheArguments) {
  struct Case {
    QString entryPoint;
    QString reported;
  };
  // The empty name must reach the default entry point, the other one the symbol it names; the
  // differing reports tell which ran.
  for (const Case& c : {Case{{}, QStringLiteral("started")}, Case{QStringLiteral("other_entry"), QStringLiteral("startedOther")}}) {
    auto calls = std::make_shared<std::vector<Call>>();
    // The escaped bytes are UTF-8 for "ö", so this also checks that arguments pass through
    // undamaged.
    ViewController controller(640, 480, testProject({"--flag", "zwei w\xC3\xB6rter"}, c.entryPoint));
    ASSERT_NE(controller.engine(), nullptr) << controller.error().toStdString();
    ASSERT_NE(controller.view(), nullptr);
    EXPECT_EQ(controller.view()->size(), QSize(640, 480));
    EXPECT_NE(controller.view()->nativeWindow(), WId(0));
    // Not yet: the host registers its plugins between creation and the first turn of the loop.
    EXPECT_FALSE(controller.engine()->entryPointHasRun());
    recordCalls(*controller.engine(), calls);

    ASSERT_TRUE(waitUntil([&] { return !calls->empty(); }));
    ASSERT_EQ(calls->size(), 1u);
    EXPECT_EQ(calls->front().method, c.reported);
    EXPECT_EQ(calls->front().arguments, (QStringList{QStringLiteral("--flag"), QStringLiteral("zwei wörter")}));
    ASSERT_NE(controller.view()->rootWidget(), nullptr);
    EXPECT_EQ(controller.view()->rootWidget()->objectName(), "testAppRoot");
    // The controller has already called start(), so a second call is refused.
    EXPECT_FALSE(controller.engine()->start()) << "the entry point runs once";
  }
}

TEST(Engine, AnEntryPointThatThrowsLeavesTheEngineRunning) {
  auto calls = std::make_shared<std::vector<Call>>();
  ViewController controller(100, 100, testProject({"--throw"}));
  ASSERT_NE(controller.engine(), nullptr);
  recordCalls(*controller.engine(), calls);
  ASSERT_TRUE(waitUntil([&] { return controller.engine()->entryPointHasRun(); }));
  // The report and the root widget are expected despite the exception: what the entry point did
  // before throwing stays in place.
  EXPECT_EQ(calls->size(), 1u);
  EXPECT_NE(controller.view()->rootWidget(), nullptr);
}

TEST(Engine, CreationFailsWithAReasonForABadProject) {
  QTemporaryDir folder;
  const QString notALibrary = folder.filePath(QStringLiteral("app.so"));
  {
    // The inner scope closes the file, and so flushes it, before the engine tries to load it.
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an ELF file");
  }
  struct Case {
    QString library;
    QString entryPoint;
    QString reason;
  };
  // One case for each check in Engine::create(), in its order: the file exists, it loads, the
  // symbol resolves. Each case passes the checks before the one it targets.
  for (const Case& c : {Case{folder.filePath(QStringLiteral("missing.so")), {}, QStringLiteral("not found")},
                        Case{notALibrary, {}, QStringLiteral("cannot load")},
                        Case{QStringLiteral(KOVREL_TEST_APP_PATH), QStringLiteral("no_such_entry"),
                             QStringLiteral("entry point no_such_entry")}}) {
    Project project = testProject({}, c.entryPoint);
    project.appLibraryPath = c.library;
    ViewController controller(10, 10, project);
    EXPECT_EQ(controller.engine(), nullptr) << c.library.toStdString();
    EXPECT_EQ(controller.view(), nullptr);
    EXPECT_TRUE(controller.error().contains(c.reason)) << controller.error().toStdString();
  }
}

TEST(Engine, NextFrameCallbackRunsOnceAfterTheViewIsPainted) {
  ViewController controller(320, 200, testProject());
  ASSERT_NE(controller.engine(), nullptr);
  Engine& engine = *controller.engine();
  // Declared after the controller, so it is destroyed first, while the view it points to still
  // exists.
  PaintCounter paints(controller.view());
  int runs = 0;
  // Starts at -1 so that a callback that ran before any paint, which would store 0, differs from
  // one that never ran.
  int paintsSeenByCallback = -1;
  bool rootSetWhenDrawn = false;
  engine.addNextFrameCallback([&] {
    ++runs;
    paintsSeenByCallback = paints.count;
    rootSetWhenDrawn = controller.view()->rootWidget() != nullptr;
  });
  // The view is not shown: the frame must still be drawn, as the host shows its window only then.
  controller.forceRedraw();
  ASSERT_TRUE(waitUntil([&] { return runs > 0; }));
  EXPECT_GE(paintsSeenByCallback, 1);
  // Both the entry point and the redraw are queued to the engine, and queued calls run in posting
  // order.
  EXPECT_TRUE(rootSetWhenDrawn) << "the forced frame comes after the entry point";

  int frames = 0;
  QObject::connect(&engine, &Engine::frameDrawn, [&] { ++frames; });
  controller.forceRedraw();
  // frameDrawn is emitted after the callbacks of the same frame, so once it arrives a wrongly
  // repeated callback would already have raised `runs` to 2.
  ASSERT_TRUE(waitUntil([&] { return frames > 0; }));
  EXPECT_EQ(runs, 1);
}

TEST(Engine, OneRegistrarPerPluginNameOverSharedChannels) {
  ViewController controller(10, 10, testProject());
  ASSERT_NE(controller.engine(), nullptr);
  Engine& engine = *controller.engine();
  auto& a = engine.registrarForPlugin(QStringLiteral("kovrel_geolocation"));
  auto& b = engine.registrarForPlugin(QStringLiteral("kovrel_permissions"));
  EXPECT_EQ(&a, &engine.registrarForPlugin(QStringLiteral("kovrel_geolocation")));
  EXPECT_NE(&a, &b);
  EXPECT_EQ(a.pluginName(), "kovrel_geolocation");
  // Registrars are separate per plugin but share the engine's Messenger, so a channel name means
  // the same channel to both.
  EXPECT_EQ(&a.channel(QStringLiteral("x")), &b.channel(QStringLiteral("x")));
  EXPECT_EQ(a.engine(), &engine);
}

TEST(Engine, ScreenDpi) {
  EXPECT_EQ(kovrel::engine::dpiOfScreen(nullptr), 96);
  // A point outside every screen falls back to the primary one, so the result stays positive
  // wherever the test runs.
  EXPECT_GT(kovrel::engine::dpiNearestTo(QPoint(10, 10)), 0);
}
