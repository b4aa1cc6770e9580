// URL launching on Windows: absolute http and https addresses open in the default browser, passed
// on exactly as given; every other address is refused before the shell sees it.

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "json_channel.h"
#include "kovrel/plugins/windows/plugins.h"
#include "url_rule.h"

namespace {

using kovrel::plugins::windows::MethodResult;
using nlohmann::json;

std::string urlOf(const json& arguments) {
  if (!arguments.is_object()) return {};
  const auto url = arguments.find("url");
  return url != arguments.end() && url->is_string() ? url->get<std::string>() : std::string();
}

// Whether the system has an "open" handler for the address's scheme.
bool hasHandler(const std::string& url) {
  const std::wstring scheme = kovrel::plugins::windows::Utf16(url.substr(0, url.find(':')));
  wchar_t command[2048];
  DWORD length = static_cast<DWORD>(std::size(command));
  const HRESULT found = AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_COMMAND, scheme.c_str(), L"open", command, &length);
  return SUCCEEDED(found);
}

MethodResult handle(const std::string& method, const json& arguments) {
  const std::string url = urlOf(arguments);
  if (method == "canLaunch") {
    return MethodResult::Success(kovrel::plugins::windows::IsLaunchableUrl(url) && hasHandler(url));
  }
  if (method == "launch") {
    if (!kovrel::plugins::windows::IsLaunchableUrl(url)) {
      return MethodResult::Error("refusedUrl", "only http and https addresses are opened");
    }
    const std::wstring address = kovrel::plugins::windows::Utf16(url);
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (started <= 32) return MethodResult::Error("launchFailed", "no browser could be started for " + url);
    return MethodResult::Success(true);
  }
  return kovrel::plugins::windows::NotImplemented(method);
}

}  // namespace

void KovrelRegisterUrlLauncherPlugin(KovrelPluginRegistrarRef registrar) {
  kovrel::plugins::windows::SetJsonMethodHandler(registrar, "kovrel/url_launcher", handle);
}
