#pragma once

// Geolocation: the plugin that serves the "kovrel/geolocation" channel and the typed client the
// application uses. This desktop build has no location source, so the plugin reports the service
// as off: permission denied forever, service disabled, and no position.

#include <QDateTime>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "kovrel/engine/engine.h"

namespace kovrel::plugins {

inline constexpr const char* kGeolocationPluginName = "kovrel_geolocation";
inline constexpr const char* kGeolocationChannel = "kovrel/geolocation";

// Error codes of getCurrentPosition.
inline constexpr const char* kLocationServicesDisabled = "locationServicesDisabled";
inline constexpr const char* kLocationPermissionDenied = "permissionDenied";

void registerGeolocationPlugin(engine::PluginRegistrar& registrar);

enum class LocationPermission { denied, deniedForever, whileInUse, always, unableToDetermine };

QString toString(LocationPermission permission);
std::optional<LocationPermission> locationPermissionFromString(const QString& text);

struct Position {
  double latitude = 0;
  double longitude = 0;
  double accuracy = 0;  // metres
  QDateTime timestamp;
};

// Every call throws engine::ChannelError when the channel fails (no plugin, an error of the plugin,
// or an answer it cannot read: code "invalidResponse").
class GeolocationClient {
 public:
  explicit GeolocationClient(engine::Messenger& messenger);

  QCoro::Task<LocationPermission> checkPermission();
  QCoro::Task<LocationPermission> requestPermission();
  QCoro::Task<bool> isLocationServiceEnabled();
  QCoro::Task<Position> getCurrentPosition();

 private:
  engine::MethodChannel* _channel;
};

}  // namespace kovrel::plugins
