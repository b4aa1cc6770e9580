// The application library's entry point. The engine runs it once on the user-interface thread;
// it connects the program to the deployment's cloud, asks once for the location permission,
// makes the app-wide services available by type and shows the root screen.

#include <QDebug>
#include <QString>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "asset_path.h"
#include "deployment_options.h"
#include "kovrel/cloud/client/app.h"
#include "kovrel/engine/engine.h"
#include "kovrel/engine/entry_point.h"
#include "kovrel/toolkit/lifecycle.h"
#include "kovrel/toolkit/service_registry.h"
#include "my_app.h"
#include "start_up.h"

namespace {

void uncaught(const std::exception& error) {
  qCritical().noquote() << QStringLiteral("Uncaught error during start-up: ") + QString::fromUtf8(error.what());
}

// The steps in order, each finished before the next. The engine outlives every step: it ends only
// after the event loop does.
QCoro::Task<void> start(kovrel::engine::Engine& engine) {
  namespace client = kovrel::cloud::client;
  try {
    kovrel::app::setAssetFolder(engine.assetsFolder());
    if (!client::App::isInitialized()) client::App::initialize(kovrel::app::deploymentOptions());
    client::App& cloud = client::App::instance();
    // Made now so that the device's push installation exists from the start; not kept.
    static_cast<void>(cloud.messaging());

    // Resolved once; every screen, service and controller gets it from here.
    auto services = std::make_unique<kovrel::toolkit::ServiceRegistry>();
    const kovrel::app::AppContext context = kovrel::app::makeAppContext(cloud, engine.messenger(), *services);

    co_await kovrel::app::requestLocationPermission(context.geolocation);

    if (!engine.view()) throw std::runtime_error("the engine has no view to show the program in");
    // The screens' presence timers follow the runner's window (minimised, restored, closed).
    context.lifecycle.watch(engine.view());
    engine.view()->setRootWidget(new kovrel::app::MyApp(context, std::move(services)));
  } catch (const std::exception& error) {
    uncaught(error);
  }
}

}  // namespace

KOVREL_EXPORT_ENTRY_POINT void kovrel_main(kovrel::engine::Engine& engine, const std::vector<std::string>& /*arguments*/) {
  // The task runs on by itself from its first suspension; it reports its own failures.
  start(engine);
}
