#pragma once

#include <functional>

#include "kovrel/cloud/value.h"

namespace kovrel::app {

// The time that written records carry (lastLogin, lastPasswordChange): the client's clock when the
// value is made. Tests hand in one that reads their test clock.
using TimestampSource = std::function<cloud::Timestamp()>;

inline TimestampSource systemTimestamps() {
  return [] { return cloud::Timestamp::now(); };
}

}  // namespace kovrel::app
