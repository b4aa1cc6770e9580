#pragma once

#include <functional>

#include "kovrel/cloud/value.h"

namespace kovrel::app {

// The client's clock as services read it; tests hand in one of their own.
using Clock = std::function<cloud::Timestamp()>;

inline Clock systemClock() {
  return [] { return cloud::Timestamp::now(); };
}

}  // namespace kovrel::app
