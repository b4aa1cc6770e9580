#pragma once

// The functions of the administrator and master portals (cloud/PROTOCOL.md, "The portals'
// functions"):
//   GET  /functions/getMetricsForDomain?domain=  a company's account count and usage figures
//   GET  /functions/getMetrics                   the deployment's
//   POST /functions/sendWelcomeEmail {"to"}      the welcome mail of an account its administrator made
//   callables blockUser, unblockUser, deleteUser {"email"}
// Every one reads the caller's role from its own account record (Rules::isAdministrator(),
// Rules::isMaster()) and the target's company from its address; nothing is taken from the client
// but the names of what it asks about.

#include <cstddef>
#include <cstdint>
#include <string>

#include "accounts/accounts.h"
#include "functions/functions.h"
#include "functions/usage.h"
#include "mail/mailer.h"
#include "rules/rules.h"
#include "storage/file_storage.h"
#include "store/document_store.h"

namespace kovrel::server {

inline constexpr std::size_t kWelcomeMailsPerHour = 5;
// How long the welcome mail's link sets the password.
inline constexpr std::int64_t kWelcomeLinkLifetime = 7LL * 24 * 3600 * 1'000'000;

struct PortalOptions {
  // The origin of the welcome mail's link ("https://chat.example.com"); empty: the address the
  // request came to.
  std::string publicUrl;
  // The two web addresses that the welcome mail quotes.
  std::string appUrl;
  std::string helpUrl;
};

// The two decimals of the figures: bytes in MB of 2^20 bytes ("1536.50"), and in GB of 1024 MB.
std::string megabytes(std::int64_t bytes);
std::string gigabytes(std::int64_t bytes);

struct PortalServices {
  accounts::Accounts& accounts;
  DocumentStore& store;
  FileStorage& files;
  const Rules& rules;
  const UsageMeter& usage;
  mail::Mailer& mailer;
};

void registerPortalFunctions(Functions& functions, PortalServices services, PortalOptions options);

}  // namespace kovrel::server
