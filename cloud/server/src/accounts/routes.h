#pragma once

#include "accounts/accounts.h"
#include "http/router.h"

namespace kovrel::server::accounts {

// The /v1/accounts routes of cloud/PROTOCOL.md and the pages behind mailed links (GET and POST
// /reset, GET and POST /verify).
// `accounts` must outlive the router.
void registerAccountRoutes(http::Router& router, Accounts& accounts);

}  // namespace kovrel::server::accounts
