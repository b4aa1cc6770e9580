#pragma once

// The functions the administrators' pages ask, each with the session's token (the server checks
// the caller's role and the target's company; the pages check nothing of it):
//   GET  getMetricsForDomain?domain=<company root, percent-encoded>  -> DomainMetrics
//   GET  getMetrics                                                  -> PlatformMetrics
//   POST sendWelcomeEmail {"to": <the new account's address>}        (the server writes the mail)
//   callables blockUser, unblockUser, deleteUser {"email": <address>} (AccountActionRequest); they
//   also make the record writes (isBlocked; the record, contacts and picture of a deleted account)

#include <QString>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/https_response.h"

namespace kovrel::cloud::client {
class Functions;
}

namespace kovrel::app::portal {

inline constexpr const char* kDomainMetricsFunction = "getMetricsForDomain";
inline constexpr const char* kPlatformMetricsFunction = "getMetrics";
inline constexpr const char* kWelcomeEmailFunction = "sendWelcomeEmail";
inline constexpr const char* kWelcomeEmailFailed = "Failed to send email.";

// The folder of the portal's slides in file storage.
inline constexpr const char* kSlideFolder = "Kovrel_App";

// Any answer is returned; the caller decides on its status.
QCoro::Task<cloud::client::HttpsResponse> requestDomainMetrics(cloud::client::Functions& functions, QString domain);
QCoro::Task<cloud::client::HttpsResponse> requestPlatformMetrics(cloud::client::Functions& functions);

// Throws std::runtime_error(kWelcomeEmailFailed) for any status but 200.
QCoro::Task<void> sendWelcomeEmail(cloud::client::Functions& functions, QString to);

enum class AccountAction { block, unblock, remove };
// "blockUser", "unblockUser", "deleteUser".
const char* functionOf(AccountAction action);
// Throws the function's refusal (client::Exception with its code) or "deadline-exceeded".
QCoro::Task<void> callAccountAction(cloud::client::Functions& functions, AccountAction action, QString email);

}  // namespace kovrel::app::portal
