#pragma once

#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {

// Values that the server resolves when the write commits.
struct FieldValue {
  // The commit's time.
  static Value serverTimestamp() { return ServerTime{}; }
  // Appends each element not already in the list (a missing field becomes the list).
  static Value arrayUnion(List elements) { return ArrayUnion{std::move(elements)}; }
};

}  // namespace kovrel::cloud::client
