#pragma once

#include <utility>

#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/error.h"

namespace kovrel::cloud::client::detail {

// Runs a check of cloud/core (path parsing, query and write validation) and reports what it
// refuses as the client's Exception, so that callers see one exception type.
template <typename F>
decltype(auto) checked(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const cloud::Error& error) {
    throw Exception(error.code(), error.what());
  }
}

}  // namespace kovrel::cloud::client::detail
