/*
 * Brings up the engine inside a Qt window. The constructor sets only the title, size and an empty
 * layout; create() then builds the controller, registers the plugins, puts the view into that
 * layout and leaves showing the window to a frame callback. After a failed create() the controller
 * is gone and the error text remains.
 */
#include "runner_window.h"

#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "kovrel/plugins/file_selector.h"
#include "kovrel/plugins/geolocation.h"
#include "kovrel/plugins/permissions.h"
#include "kovrel/plugins/url_launcher.h"

namespace kovrel::runner {

void registerAllPlugins(engine::Engine& engine) {
  using Registration = std::pair<const char*, void (*)(engine::PluginRegistrar&)>;
  std::array<Registration, 4> plugins{{
      {plugins::kFileSelectorPluginName, &plugins::registerFileSelectorPlugin},
      {plugins::kGeolocationPluginName, &plugins::registerGeolocationPlugin},
      {plugins::kPermissionsPluginName, &plugins::registerPermissionsPlugin},
      {plugins::kUrlLauncherPluginName, &plugins::registerUrlLauncherPlugin},
  }};
  // Compares the names as text; the default ordering of the pairs would compare pointer addresses.
  std::ranges::sort(plugins, [](const Registration& a, const Registration& b) {
    return QLatin1String(a.first) < QLatin1String(b.first);
  });
  for (const auto& [name, registration] : plugins) registration(engine.registrarForPlugin(QString::fromLatin1(name)));
}

RunnerWindow::RunnerWindow(engine::Project project) : _project(std::move(project)) {
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  resize(kWindowWidth, kWindowHeight);
  auto* layout = new QVBoxLayout(this);
  // Without margins the view gets the window's whole area, 1280 by 720 at the initial size.
  layout->setContentsMargins(0, 0, 0, 0);
}

RunnerWindow::~RunnerWindow() {
  // The engine's view and the application's widgets go before the window's other children.
  _controller.reset();
}

bool RunnerWindow::create() {
  _controller = std::make_unique<engine::ViewController>(width(), height(), _project);
  engine::Engine* engine = _controller->engine();
  engine::View* view = _controller->view();
  if (!engine || !view) {
    // Copied before the reset, which destroys the controller that reported it.
    _error = _controller->error();
    _controller.reset();
    return false;
  }
  registerAllPlugins(*engine);
  layout()->addWidget(view);
  view->setFocus();
  engine->addNextFrameCallback([this] {
    show();
    raise();
    activateWindow();
  });
  // A frame must be pending even if the engine drew its first one before the callback existed.
  _controller->forceRedraw();
  return true;
}

}  // namespace kovrel::runner
