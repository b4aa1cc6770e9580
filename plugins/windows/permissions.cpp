// Permissions on Windows, as on Linux: nothing needs the user's consent except location, which this
// build cannot provide, so location permissions are permanently denied and its service disabled.

#include <array>
#include <optional>
#include <string_view>

#include "json_channel.h"
#include "kovrel/plugins/windows/plugins.h"

namespace {

using kovrel::plugins::windows::MethodResult;
using nlohmann::json;

constexpr std::array<std::string_view, 3> kLocationPermissions{"location", "locationWhenInUse", "locationAlways"};
constexpr std::array<std::string_view, 6> kOtherPermissions{"camera", "microphone", "notification",
                                                            "photos", "storage", "manageExternalStorage"};

bool isOneOf(const std::string& name, const auto& names) {
  for (std::string_view known : names) {
    if (name == known) return true;
  }
  return false;
}

// The status of a known permission; nothing for an unknown one.
std::optional<std::string> statusOf(const json& permission) {
  if (!permission.is_string()) return std::nullopt;
  const std::string name = permission.get<std::string>();
  if (isOneOf(name, kLocationPermissions)) return "permanentlyDenied";
  if (isOneOf(name, kOtherPermissions)) return "granted";
  return std::nullopt;
}

MethodResult unknown(const json& permission) {
  return MethodResult::Error("unknownPermission", permission.is_string() ? permission.get<std::string>() : permission.dump());
}

MethodResult handle(const std::string& method, const json& arguments) {
  if (method == "checkPermissionStatus") {
    const auto status = statusOf(arguments);
    return status ? MethodResult::Success(*status) : unknown(arguments);
  }
  if (method == "checkServiceStatus") {
    if (!statusOf(arguments)) return unknown(arguments);
    return MethodResult::Success(isOneOf(arguments.get<std::string>(), kLocationPermissions) ? "disabled"
                                                                                             : "notApplicable");
  }
  if (method == "requestPermissions") {
    // Nothing to ask the user on the desktop: the answers are the current statuses.
    json answers = json::object();
    for (const json& permission : arguments.is_array() ? arguments : json::array()) {
      const auto status = statusOf(permission);
      if (!status) return unknown(permission);
      answers[permission.get<std::string>()] = *status;
    }
    return MethodResult::Success(answers);
  }
  return kovrel::plugins::windows::NotImplemented(method);
}

}  // namespace

void KovrelRegisterPermissionsPlugin(KovrelPluginRegistrarRef registrar) {
  kovrel::plugins::windows::SetJsonMethodHandler(registrar, "kovrel/permissions", handle);
}
