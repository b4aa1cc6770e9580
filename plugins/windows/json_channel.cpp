/*
 * Bridges the engine's C callback interface to handlers that work on parsed JSON: each call is
 * parsed, handled and answered before the callback returns.
 */
#include "json_channel.h"

#include <windows.h>

namespace kovrel::plugins::windows {

using nlohmann::json;

void SetJsonMethodHandler(KovrelPluginRegistrarRef registrar, const char* channel, JsonMethodHandler handler) {
  // The callback is a plain function pointer and can capture nothing, so the handler travels as
  // user data and must outlive the registration.
  auto* kept = new JsonMethodHandler(std::move(handler));
  KovrelPluginRegistrarSetMethodHandler(
      registrar, channel,
      [](const char* method, const char* argumentsJson, KovrelMethodReplyRef reply, void* userData) {
        // With exceptions off, malformed text gives a discarded value, which is neither object,
        // array nor string.
        const json arguments = json::parse(argumentsJson ? argumentsJson : "null", nullptr, false);
        const MethodResult result = (*static_cast<JsonMethodHandler*>(userData))(method, arguments);
        if (result.errorCode.empty()) {
          // Invalid UTF-8 in the answer is replaced; by default dump would throw through the C
          // interface.
          KovrelMethodReplySuccess(reply, result.value.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        } else {
          KovrelMethodReplyError(reply, result.errorCode.c_str(), result.errorMessage.c_str(), nullptr);
        }
      },
      kept);
}

MethodResult NotImplemented(const std::string& method) {
  return MethodResult::Error(KOVREL_ERROR_NOT_IMPLEMENTED, method);
}

std::wstring Utf16(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. With an explicit size no terminator is counted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Utf8(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

}  // namespace kovrel::plugins::windows
