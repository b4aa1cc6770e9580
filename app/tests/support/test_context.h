#pragma once

// The context a test hands its screens, services and controllers: the test's own cloud app and
// test clock (its timers, and the time that written records carry), a lifecycle source that the
// test drives, platform channels served by the desktop plugins (a test installs its own handler on
// a channel to answer otherwise), and the program's app-wide services in a registry of the test's.
// File selection and URL launching have no handler of their own here: the desktop's would open a
// dialog or a browser, so a test that picks files or opens links installs the answers it wants.
//
//   toolkit::TestClock clock;
//   TestContext context(app, clock);
//   AuthService service(context);
//   context.lifecycle().notify(toolkit::AppLifecycleState::paused);

#include "context.h"
#include "kovrel/cloud/client/app.h"
#include "kovrel/engine/engine.h"
#include "kovrel/plugins/file_selector.h"
#include "kovrel/plugins/geolocation.h"
#include "kovrel/plugins/permissions.h"
#include "kovrel/plugins/url_launcher.h"
#include "kovrel/toolkit/lifecycle.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/test_clock.h"
#include "start_up.h"

namespace kovrel::app::testing {

class TestContext {
 public:
  TestContext(cloud::client::App& cloud, toolkit::TestClock& clock)
      : _clock(clock),
        _context{
            .auth = cloud.auth(),
            .database = cloud.database(),
            .storage = cloud.storage(),
            .functions = cloud.functions(),
            .messaging = cloud.messaging(),
            .timers = clock,
            .clock = [&clock] { return timestampOf(clock); },
            .lifecycle = _lifecycle,
            .geolocation = plugins::GeolocationClient(_platform),
            .permissions = plugins::PermissionsClient(_platform),
            .fileSelector = plugins::FileSelectorClient(_platform),
            .urlLauncher = plugins::UrlLauncherClient(_platform),
            .services = _services,
        } {
    engine::PluginRegistrar geolocation(_platform, QString::fromLatin1(plugins::kGeolocationPluginName));
    plugins::registerGeolocationPlugin(geolocation);
    engine::PluginRegistrar permissions(_platform, QString::fromLatin1(plugins::kPermissionsPluginName));
    plugins::registerPermissionsPlugin(permissions);
    registerAppServices(_services, _context);
  }
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  operator const AppContext&() const { return _context; }
  const AppContext& context() const { return _context; }

  engine::Messenger& platform() { return _platform; }
  toolkit::LifecycleObserver& lifecycle() { return _lifecycle; }
  toolkit::ServiceRegistry& services() { return _services; }
  // The time that records written now carry.
  cloud::Timestamp now() const { return timestampOf(_clock); }

  static cloud::Timestamp timestampOf(const toolkit::TestClock& clock) {
    return cloud::Timestamp{clock.now().toMSecsSinceEpoch() * 1000};
  }

 private:
  toolkit::TestClock& _clock;
  engine::Messenger _platform;
  toolkit::LifecycleObserver _lifecycle;
  toolkit::ServiceRegistry _services;
  AppContext _context;
};

}  // namespace kovrel::app::testing
