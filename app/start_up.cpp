/*
 * Builds the program's one context from the cloud app's clients, the system's clock and lifecycle
 * source and the plugin clients on the platform messenger, then registers the app-wide services as
 * factories that use it. The location request stands apart from both: it works on its own
 * geolocation client and reports through console lines alone.
 */
#include "start_up.h"

#include <QDebug>
#include <QString>

#include <exception>

#include "group_chat/message_fonts.h"
#include "kovrel/cloud/client/app.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/toolkit/clock.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/lifecycle.h"
#include "kovrel/toolkit/service_registry.h"
#include "services/auth/admin_auth_service.h"
#include "services/auth/auth_service.h"
#include "services/controllers/user_controller.h"
#include "services/controllers/user_management_controller.h"
#include "services/presence/user_status_service.h"

namespace kovrel::app {
namespace {

using plugins::LocationPermission;

void console(const QString& line) { qInfo().noquote() << line; }

// A channel error gives its message, or its code where the message is empty, so that a platform
// error without text can still be told from another.
QString describe(const std::exception& error) {
  if (const auto* channelError = dynamic_cast<const engine::ChannelError*>(&error)) {
    return channelError->message().isEmpty() ? channelError->code() : channelError->message();
  }
  return QString::fromUtf8(error.what());
}

}  // namespace

// The client is taken by value so that the coroutine's frame owns it; a reference could dangle
// once the caller goes on after the first suspension.
QCoro::Task<void> requestLocationPermission(plugins::GeolocationClient geolocation) {
  try {
    LocationPermission permission = co_await geolocation.checkPermission();
    if (permission == LocationPermission::denied) {
      // The new answer replaces the old one and runs through the checks below: a request that ends
      // in whileInUse goes on to read the position, one that ends in deniedForever prints the
      // permanent line.
      permission = co_await geolocation.requestPermission();
      if (permission == LocationPermission::denied) console(QString::fromUtf8(kLocationDeniedLine));
    }
    if (permission == LocationPermission::deniedForever) console(QString::fromUtf8(kLocationDeniedForeverLine));
    if (permission == LocationPermission::whileInUse || permission == LocationPermission::always) {
      console(QString::fromUtf8(kLocationGrantedLine));
      const plugins::Position position = co_await geolocation.getCurrentPosition();
      console(QString::fromUtf8(kLocationPositionPrefix) + QString::number(position.latitude) + QStringLiteral(", ") +
              QString::number(position.longitude));
    }
  } catch (const std::exception& error) {
    // The program works without a location; the account record takes its own at registration.
    console(QString::fromUtf8(kLocationFailedPrefix) + describe(error));
  }
}

AppContext makeAppContext(cloud::client::App& cloud, engine::Messenger& platform, toolkit::ServiceRegistry& services) {
  AppContext context{
      .auth = cloud.auth(),
      .database = cloud.database(),
      .storage = cloud.storage(),
      .functions = cloud.functions(),
      .messaging = cloud.messaging(),
      .timers = toolkit::systemClock(),
      .clock = systemTimestamps(),
      .lifecycle = toolkit::LifecycleObserver::app(),
      .geolocation = plugins::GeolocationClient(platform),
      .permissions = plugins::PermissionsClient(platform),
      .fileSelector = plugins::FileSelectorClient(platform),
      .urlLauncher = plugins::UrlLauncherClient(platform),
      .services = services,
  };
  registerAppServices(services, context);
  return context;
}

void registerAppServices(toolkit::ServiceRegistry& registry, const AppContext& context) {
  // Each factory that needs the context holds its own copy, so a service made long after start-up
  // does not depend on the caller's AppContext. What the context refers to, such as the auth and
  // database clients, has to outlive the services.
  registry.add<AuthService>([context] { return new AuthService(context); });
  registry.add<AdminAuthService>([context] { return new AdminAuthService(context); });
  registry.add<UserController>([context] { return new UserController(context); });
  registry.add<UserManagementController>([context] { return new UserManagementController(context); });
  // Every picture from a web address (avatars, attachments) comes through this one cache.
  registry.add<toolkit::ImageLoader>([] { return new toolkit::ImageLoader(); });
  // Group messages name their fonts; where a family is missing, its metric twin draws it.
  group_chat::installFontSubstitutes();
  // MyApp ends it, not the registry.
  registry.add<UserStatusService>([context] { return new UserStatusService(context); }, toolkit::Teardown::keep);
}

}  // namespace kovrel::app
