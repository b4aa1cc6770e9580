#include "start_up.h"

#include <QDebug>
#include <QString>

#include <exception>

#include "kovrel/engine/method_channel.h"
#include "services/auth/auth_service.h"
#include "services/controllers/user_controller.h"
#include "services/controllers/user_management_controller.h"
#include "services/presence/user_status_service.h"

namespace kovrel::app {
namespace {

using plugins::LocationPermission;

void console(const QString& line) { qInfo().noquote() << line; }

QString describe(const std::exception& error) {
  if (const auto* channelError = dynamic_cast<const engine::ChannelError*>(&error)) {
    return channelError->message().isEmpty() ? channelError->code() : channelError->message();
  }
  return QString::fromUtf8(error.what());
}

}  // namespace

QCoro::Task<void> requestLocationPermission(plugins::GeolocationClient geolocation) {
  try {
    LocationPermission permission = co_await geolocation.checkPermission();
    if (permission == LocationPermission::denied) {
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

std::unique_ptr<toolkit::ServiceRegistry> makeServiceRegistry() {
  auto registry = std::make_unique<toolkit::ServiceRegistry>();
  registry->add<AuthService>([] { return new AuthService(); });
  // AdminAuthService comes here, between the account service and the controllers.
  registry->add<UserController>([] { return new UserController(); });
  registry->add<UserManagementController>([] { return new UserManagementController(); });
  // MyApp ends it, not the registry.
  registry->add<UserStatusService>([] { return new UserStatusService(); }, toolkit::Teardown::keep);
  return registry;
}

}  // namespace kovrel::app
