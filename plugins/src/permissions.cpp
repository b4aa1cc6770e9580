/*
 * Answers permission queries from fixed name lists and gives callers a typed client for that
 * channel. Location names count as permanently denied with their service disabled, the other
 * listed names as granted with no service, and unlisted names end in an error. Statuses travel as
 * text: the handler writes them with toString, and the client reads them back through the same
 * table. The client rejects text it cannot map instead of guessing a status.
 */
#include "kovrel/plugins/permissions.h"

#include <QVariantMap>

#include <array>
#include <utility>

#include "kovrel/plugins/channel_errors.h"

namespace kovrel::plugins {
namespace {

using engine::ChannelError;

constexpr std::array<std::pair<PermissionStatus, const char*>, 5> kStatusNames{{
    {PermissionStatus::denied, "denied"},
    {PermissionStatus::granted, "granted"},
    {PermissionStatus::restricted, "restricted"},
    {PermissionStatus::limited, "limited"},
    {PermissionStatus::permanentlyDenied, "permanentlyDenied"},
}};

// Membership in this list decides the answer: these names are denied and have a service that is
// off. A name moved to the other list becomes granted and "notApplicable".
constexpr std::array<const char*, 3> kLocationPermissions{"location", "locationWhenInUse", "locationAlways"};
constexpr std::array<const char*, 6> kOtherPermissions{"camera", "microphone", "notification",
                                                      "photos", "storage", "manageExternalStorage"};

bool isLocation(const QString& permission) {
  for (const char* name : kLocationPermissions) {
    if (permission == QLatin1String(name)) return true;
  }
  return false;
}

// The location test must come first, since knownPermissions() contains those names as well and
// would report them granted. So "location" gives permanentlyDenied, "camera" gives granted and
// "telepathy" throws kUnknownPermission with the name as its message.
PermissionStatus statusOf(const QString& permission) {
  if (isLocation(permission)) return PermissionStatus::permanentlyDenied;
  if (knownPermissions().contains(permission)) return PermissionStatus::granted;
  throw ChannelError(QString::fromLatin1(kUnknownPermission), permission);
}

QCoro::Task<QVariant> handle(const QString& method, const QVariant& arguments) {
  if (method == QLatin1String("checkPermissionStatus")) co_return toString(statusOf(arguments.toString()));
  if (method == QLatin1String("checkServiceStatus")) {
    const QString permission = arguments.toString();
    // Called for its exception alone; without it an unknown name would be answered "notApplicable"
    // like a listed one.
    statusOf(permission);  // refuses unknown names
    co_return isLocation(permission) ? QString::fromUtf8("disabled") : QString::fromUtf8("notApplicable");
  }
  if (method == QLatin1String("requestPermissions")) {
    // Nothing to ask the user on the desktop: the answers are the current statuses.
    QVariantMap answers;
    // One unknown name throws out of the loop and fails the whole request, so there are no partial
    // answers. A repeated name ends up as one key, and an empty list gives an empty map.
    for (const QString& permission : arguments.toStringList()) answers.insert(permission, toString(statusOf(permission)));
    co_return answers;
  }
  throw ChannelError(QString::fromLatin1(engine::kNotImplemented), method);
}

// An answer that is absent or not text becomes a string that matches no status name, so it ends as
// invalidResponse carrying the method that was asked.
PermissionStatus readStatus(const QVariant& answer, const QString& method) {
  const auto status = permissionStatusFromString(answer.toString());
  if (!status) throw invalidResponse(method);
  return *status;
}

}  // namespace

void registerPermissionsPlugin(engine::PluginRegistrar& registrar) {
  registrar.channel(QString::fromLatin1(kPermissionsChannel)).setMethodCallHandler(handle);
}

QString toString(PermissionStatus status) {
  for (const auto& [value, name] : kStatusNames) {
    if (value == status) return QString::fromLatin1(name);
  }
  return {};
}

std::optional<PermissionStatus> permissionStatusFromString(const QString& text) {
  for (const auto& [value, name] : kStatusNames) {
    if (text == QLatin1String(name)) return value;
  }
  return std::nullopt;
}

// Builds a new list on each call, location names first.
QStringList knownPermissions() {
  QStringList names;
  for (const char* name : kLocationPermissions) names << QString::fromLatin1(name);
  for (const char* name : kOtherPermissions) names << QString::fromLatin1(name);
  return names;
}

PermissionsClient::PermissionsClient(engine::Messenger& messenger)
    : _channel(&messenger.channel(QString::fromLatin1(kPermissionsChannel))) {}

QCoro::Task<PermissionStatus> PermissionsClient::status(QString permission) {
  engine::MethodChannel* channel = _channel;
  const QVariant answer = co_await channel->invokeMethod(QString::fromUtf8("checkPermissionStatus"), permission);
  co_return readStatus(answer, QString::fromUtf8("checkPermissionStatus"));
}

// Wraps the single name in a list because the channel method takes several. The name is held by
// value since it is needed again after the await, as the key into the answer map.
QCoro::Task<PermissionStatus> PermissionsClient::request(QString permission) {
  engine::MethodChannel* channel = _channel;
  // A named list: GCC 12 cannot compile a braced temporary inside a co_await expression.
  QStringList permissions;
  permissions << permission;
  const QVariant answer = co_await channel->invokeMethod(QString::fromUtf8("requestPermissions"), permissions);
  // A map without this key yields an invalid variant, which readStatus refuses.
  co_return readStatus(answer.toMap().value(permission), QString::fromUtf8("requestPermissions"));
}

// Reads three words, although the handler here sends just "disabled" and "notApplicable";
// "enabled" can come from another handler on the channel.
QCoro::Task<ServiceStatus> PermissionsClient::serviceStatus(QString permission) {
  engine::MethodChannel* channel = _channel;
  const QString answer = (co_await channel->invokeMethod(QString::fromUtf8("checkServiceStatus"), permission)).toString();
  if (answer == QLatin1String("enabled")) co_return ServiceStatus::enabled;
  if (answer == QLatin1String("disabled")) co_return ServiceStatus::disabled;
  if (answer == QLatin1String("notApplicable")) co_return ServiceStatus::notApplicable;
  throw invalidResponse(QString::fromUtf8("checkServiceStatus"));
}

}  // namespace kovrel::plugins
