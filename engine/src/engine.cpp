#include "kovrel/engine/engine.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QScreen>

#include <cstdio>
#include <exception>

#include "kovrel/engine/view.h"

namespace kovrel::engine {

std::unique_ptr<Engine> Engine::create(const Project& project, QString* error) {
  auto fail = [error](const QString& why) -> std::unique_ptr<Engine> {
    if (error) *error = why;
    return nullptr;
  };
  const QString libraryPath = Project::resolve(project.appLibraryPath);
  if (!QFileInfo::exists(libraryPath)) return fail(QStringLiteral("application library not found: ") + libraryPath);

  auto library = std::make_unique<QLibrary>(libraryPath);
  // Resolve everything now so that a broken library fails here, not in the middle of the app.
  library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!library->load()) return fail(QStringLiteral("cannot load the application library: ") + library->errorString());

  const QString name =
      project.entryPointName.isEmpty() ? QString::fromLatin1(kDefaultEntryPointName) : project.entryPointName;
  auto entryPoint = reinterpret_cast<EntryPoint>(library->resolve(name.toUtf8().constData()));
  if (!entryPoint) return fail(QStringLiteral("entry point %1 not found in %2").arg(name, libraryPath));

  return std::unique_ptr<Engine>(new Engine(project, std::move(library), entryPoint));
}

Engine::Engine(Project project, std::unique_ptr<QLibrary> library, EntryPoint entryPoint)
    : _project(std::move(project)), _library(std::move(library)), _entryPoint(entryPoint) {
  // Paints of any widget inside the view count as a frame; the root widget usually covers the
  // view entirely, so the view itself may never be painted.
  qApp->installEventFilter(this);
}

Engine::~Engine() {
  qApp->removeEventFilter(this);
  // Plugin state may refer to the view and channels: end it first. The library stays loaded: code
  // and vtables of objects the application left behind (deleted later by Qt) live in it.
  _registrars.clear();
}

bool Engine::start() {
  if (_started) return false;
  _started = true;
  QMetaObject::invokeMethod(this, &Engine::runEntryPoint, Qt::QueuedConnection);
  return true;
}

void Engine::runEntryPoint() {
  _entryPointRan = true;
  try {
    _entryPoint(*this, _project.entryPointArguments);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Unhandled exception in the application's entry point: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled exception in the application's entry point\n");
  }
}

void Engine::attachView(View* view) { _view = view; }

PluginRegistrar& Engine::registrarForPlugin(const QString& pluginName) {
  auto& slot = _registrars[pluginName];
  if (!slot) slot = std::make_unique<PluginRegistrar>(_messenger, pluginName, this);
  return *slot;
}

void Engine::addNextFrameCallback(std::function<void()> callback) { _nextFrame.push_back(std::move(callback)); }

void Engine::forceRedraw() {
  // Queued behind the entry point when both are pending, so the first frame shows the app's root.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!_view) return;
        if (_view->isVisible()) {
          _view->update();
        } else {
          // A hidden widget is never painted by Qt; render it off-screen so that a frame exists
          // before the host shows its window.
          static_cast<void>(_view->grab());
        }
      },
      Qt::QueuedConnection);
}

void Engine::reloadSystemFonts() {
  QEvent change(QEvent::ApplicationFontChange);
  QCoreApplication::sendEvent(qApp, &change);
  if (_view) _view->update();
}

bool Engine::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && _view && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget == _view || _view->isAncestorOf(widget)) onPainted();
  }
  return QObject::eventFilter(watched, event);
}

void Engine::onPainted() {
  // One frame paints many widgets; the callbacks run once it is complete, after the paint events.
  if (_frameQueued) return;
  _frameQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        _frameQueued = false;
        auto callbacks = std::exchange(_nextFrame, {});
        for (auto& callback : callbacks) callback();
        emit frameDrawn();
      },
      Qt::QueuedConnection);
}

int dpiOfScreen(const QScreen* screen) {
  if (!screen) return 96;
  return qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio());
}

int dpiNearestTo(const QPoint& point) {
  QScreen* screen = QGuiApplication::screenAt(point);
  return dpiOfScreen(screen ? screen : QGuiApplication::primaryScreen());
}

}  // namespace kovrel::engine
