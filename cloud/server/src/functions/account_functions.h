#pragma once

// The callables of the sign-in and registration pages that run before anyone is signed in. Each
// answers only whether something exists, never another record's data, and each client address
// may call them kCallsPerMinute times a minute together:
//   checkEmailExists       {"email"}  -> {"exists": bool}       an account has this address
//                                                                (letter case aside)
//   checkDomainRegistered  {"domain"} -> {"registered": bool}   the company of this domain has
//                                                                registered (letter case aside)

#include <cstddef>

#include "accounts/accounts.h"
#include "functions/functions.h"
#include "store/document_store.h"

namespace kovrel::server {

inline constexpr std::size_t kCallsPerMinute = 30;

void registerAccountFunctions(Functions& functions, accounts::Accounts& accounts, DocumentStore& store);

}  // namespace kovrel::server
