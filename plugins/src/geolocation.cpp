/*
 * Serves geolocation calls on a method channel and offers a typed client for the same channel. The
 * handler has fixed answers: permission denied for good, service off, and an error instead of a
 * position. The client sends a method name, awaits the untyped answer and either converts it or
 * throws invalidResponse, so callers never see a half-read value. One name table drives both
 * directions between LocationPermission and text, which keeps handler and client in agreement.
 * registerGeolocationPlugin has to run on a messenger before a client there gets these answers.
 */
#include "kovrel/plugins/geolocation.h"

#include <QVariantMap>

#include <array>
#include <utility>

#include "kovrel/plugins/channel_errors.h"

namespace kovrel::plugins {
namespace {

using engine::ChannelError;

// Both conversions scan this table, so an enumerator without a row turns into an empty string and
// cannot be read back.
constexpr std::array<std::pair<LocationPermission, const char*>, 5> kPermissionNames{{
    {LocationPermission::denied, "denied"},
    {LocationPermission::deniedForever, "deniedForever"},
    {LocationPermission::whileInUse, "whileInUse"},
    {LocationPermission::always, "always"},
    {LocationPermission::unableToDetermine, "unableToDetermine"},
}};

// No location source on this build: every answer is "off".
QCoro::Task<QVariant> handle(const QString& method, const QVariant&) {
  if (method == QLatin1String("checkPermission") || method == QLatin1String("requestPermission")) {
    co_return toString(LocationPermission::deniedForever);
  }
  if (method == QLatin1String("isLocationServiceEnabled")) co_return false;
  if (method == QLatin1String("getCurrentPosition")) {
    throw ChannelError(QString::fromLatin1(kLocationServicesDisabled),
                       QString::fromUtf8("The location service on the device is disabled."));
  }
  throw ChannelError(QString::fromLatin1(engine::kNotImplemented), method);
}

// Takes the channel and an owned method name rather than the client: both live in the coroutine
// frame, and the name is needed again after the await for the error.
QCoro::Task<LocationPermission> askPermission(engine::MethodChannel* channel, QString method) {
  const QVariant answer = co_await channel->invokeMethod(method);
  const auto permission = locationPermissionFromString(answer.toString());
  if (!permission) throw invalidResponse(method);
  co_return *permission;
}

}  // namespace

void registerGeolocationPlugin(engine::PluginRegistrar& registrar) {
  registrar.channel(QString::fromLatin1(kGeolocationChannel)).setMethodCallHandler(handle);
}

QString toString(LocationPermission permission) {
  for (const auto& [value, name] : kPermissionNames) {
    if (value == permission) return QString::fromLatin1(name);
  }
  return {};
}

// The match is exact and case-sensitive; unknown or empty text gives nullopt, which askPermission
// turns into invalidResponse.
std::optional<LocationPermission> locationPermissionFromString(const QString& text) {
  for (const auto& [value, name] : kPermissionNames) {
    if (text == QLatin1String(name)) return value;
  }
  return std::nullopt;
}

GeolocationClient::GeolocationClient(engine::Messenger& messenger)
    : _channel(&messenger.channel(QString::fromLatin1(kGeolocationChannel))) {}

QCoro::Task<LocationPermission> GeolocationClient::checkPermission() {
  return askPermission(_channel, QString::fromUtf8("checkPermission"));
}

QCoro::Task<LocationPermission> GeolocationClient::requestPermission() {
  return askPermission(_channel, QString::fromUtf8("requestPermission"));
}

QCoro::Task<bool> GeolocationClient::isLocationServiceEnabled() {
  // Copied out of `this`: the client may be gone when the answer arrives.
  engine::MethodChannel* channel = _channel;
  const QVariant answer = co_await channel->invokeMethod(QString::fromUtf8("isLocationServiceEnabled"));
  // The type is checked first because toBool() would turn a map into false, which would read as a
  // real "service is off".
  if (answer.typeId() != QMetaType::Bool) throw invalidResponse(QString::fromUtf8("isLocationServiceEnabled"));
  co_return answer.toBool();
}

QCoro::Task<Position> GeolocationClient::getCurrentPosition() {
  engine::MethodChannel* channel = _channel;
  const QVariantMap answer = (co_await channel->invokeMethod(QString::fromUtf8("getCurrentPosition"))).toMap();
  // An answer that is no map becomes an empty one through toMap() and fails here too. Only the
  // coordinates are required; a missing accuracy or timestamp reads as 0.
  if (!answer.contains(QString::fromUtf8("latitude")) || !answer.contains(QString::fromUtf8("longitude"))) {
    throw invalidResponse(QString::fromUtf8("getCurrentPosition"));
  }
  Position position;
  position.latitude = answer.value(QString::fromUtf8("latitude")).toDouble();
  position.longitude = answer.value(QString::fromUtf8("longitude")).toDouble();
  position.accuracy = answer.value(QString::fromUtf8("accuracy")).toDouble();
  // Milliseconds since the epoch, held as UTC so that the result does not depend on the local time
  // zone.
  position.timestamp =
      QDateTime::fromMSecsSinceEpoch(answer.value(QString::fromUtf8("timestamp")).toLongLong(), Qt::UTC);
  co_return position;
}

}  // namespace kovrel::plugins
