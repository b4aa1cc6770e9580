#pragma once

// What the typed clients throw when a plugin's answer is not what its channel promises.

#include <QString>

#include "kovrel/engine/method_channel.h"

namespace kovrel::plugins {

inline constexpr const char* kInvalidResponse = "invalidResponse";

engine::ChannelError invalidResponse(const QString& method);

}  // namespace kovrel::plugins
