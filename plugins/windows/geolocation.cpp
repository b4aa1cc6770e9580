// Geolocation on Windows: like the Linux plugin, this build has no location source, so the
// service is off: permission denied forever, service disabled, no position.

#include "json_channel.h"
#include "kovrel/plugins/windows/plugins.h"

using kovrel::plugins::windows::MethodResult;

void KovrelRegisterGeolocationPlugin(KovrelPluginRegistrarRef registrar) {
  kovrel::plugins::windows::SetJsonMethodHandler(
      registrar, "kovrel/geolocation", [](const std::string& method, const nlohmann::json&) {
        if (method == "checkPermission" || method == "requestPermission") return MethodResult::Success("deniedForever");
        if (method == "isLocationServiceEnabled") return MethodResult::Success(false);
        if (method == "getCurrentPosition") {
          return MethodResult::Error("locationServicesDisabled", "The location service on the device is disabled.");
        }
        return kovrel::plugins::windows::NotImplemented(method);
      });
}
