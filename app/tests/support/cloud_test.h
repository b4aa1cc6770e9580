#pragma once

// The app's tests that need the cloud use the client tests' fixture: a real kovrel-cloud shared by
// a suite, Apps made against it, and a company of its own for every test.

#include "cloud/client/tests/support/cloud_test.h"

namespace kovrel::app::testing {
using namespace cloud::client::testing;
using cloud::client::App;
using cloud::client::Exception;
}  // namespace kovrel::app::testing
