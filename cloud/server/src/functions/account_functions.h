#pragma once

// The callables of the sign-in and registration pages that run before anyone is signed in. Each
// answers only whether something exists, never another record's data, and each client may call
// them, together with its sign-ups, kOpenCallsPerMinute times a minute (`limit`, which the
// accounts service counts sign-ups on too):
//   checkEmailExists       {"email"}  -> {"exists": bool}       an account has this address
//                                                                (letter case aside)
//   checkDomainRegistered  {"domain"} -> {"registered": bool}   the company of this domain has
//                                                                registered (letter case aside)

#include <cstddef>

#include "accounts/accounts.h"
#include "common/client_rate_limit.h"
#include "functions/functions.h"
#include "store/document_store.h"

namespace kovrel::server {

void registerAccountFunctions(Functions& functions, accounts::Accounts& accounts, DocumentStore& store,
                              ClientRateLimit& limit);

}  // namespace kovrel::server
