#pragma once

// Permissions: the plugin that serves the "kovrel/permissions" channel and its typed client. On
// the desktop nothing needs the user's consent except location, which this build cannot provide:
// location permissions are permanently denied and the location service is disabled.

#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "kovrel/engine/engine.h"

namespace kovrel::plugins {

inline constexpr const char* kPermissionsPluginName = "kovrel_permissions";
inline constexpr const char* kPermissionsChannel = "kovrel/permissions";
inline constexpr const char* kUnknownPermission = "unknownPermission";

void registerPermissionsPlugin(engine::PluginRegistrar& registrar);

enum class PermissionStatus { denied, granted, restricted, limited, permanentlyDenied };
enum class ServiceStatus { disabled, enabled, notApplicable };

QString toString(PermissionStatus status);
std::optional<PermissionStatus> permissionStatusFromString(const QString& text);

// The permission names the plugin knows.
QStringList knownPermissions();

class PermissionsClient {
 public:
  explicit PermissionsClient(engine::Messenger& messenger);

  QCoro::Task<PermissionStatus> status(QString permission);
  QCoro::Task<PermissionStatus> request(QString permission);
  QCoro::Task<ServiceStatus> serviceStatus(QString permission);

 private:
  engine::MethodChannel* _channel;
};

}  // namespace kovrel::plugins
