#pragma once

// What the Windows plugins share: a method handler on the embedding interface that takes and gives
// parsed JSON and answers at once, and UTF-8/UTF-16 conversion.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kovrel/engine/embedding.h"

namespace kovrel::plugins::windows {

struct MethodResult {
  nlohmann::json value;  // the answer when `errorCode` is empty
  std::string errorCode;
  std::string errorMessage;

  static MethodResult Success(nlohmann::json value) { return {std::move(value), {}, {}}; }
  static MethodResult Error(std::string code, std::string message) { return {nullptr, std::move(code), std::move(message)}; }
};

// Runs on the UI thread; `arguments` is null when the call has none.
using JsonMethodHandler = std::function<MethodResult(const std::string& method, const nlohmann::json& arguments)>;

// Serves `channel` with `handler`, which lives as long as the process (plugin libraries are never
// unloaded while the program runs).
void SetJsonMethodHandler(KovrelPluginRegistrarRef registrar, const char* channel, JsonMethodHandler handler);

// The error for a method the handler does not know.
MethodResult NotImplemented(const std::string& method);

std::wstring Utf16(const std::string& utf8);
std::string Utf8(const std::wstring& utf16);

}  // namespace kovrel::plugins::windows
