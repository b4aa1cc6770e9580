#pragma once

#include <cstdint>
#include <string>

#include "kovrel/cloud/value.h"

namespace kovrel::server {

// What a caller that has not proved its address hears when it tries more than registering its
// company (failed-precondition).
inline constexpr const char* kVerifyFirst = "Verify your e-mail address first.";

// Who sends a request: the account behind a valid session token.
struct Caller {
  std::string uid;
  std::string email;   // as the account was created
  std::string domain;  // the root collection of the caller's company: cloud::companyRoot(email)
  // When the password was last proved (sign-in, sign-up or re-authentication) in this session.
  cloud::Timestamp authTime;
  // The session the token belongs to (not a secret): lets the accounts service tell this session
  // from the account's other ones. Empty for callers made outside a session.
  std::string sessionId;
  // When the token that named this caller stops working (microseconds since the epoch, on the
  // accounts service's clock); 0 when it is not known.
  std::int64_t tokenExpiry = 0;
  // Whether the account has proved its address. The first account of a company proves it by the
  // link of its verification mail; an account its company's administrator creates is vouched for.
  // Until then the account may write only what registering its company writes.
  bool emailVerified = false;
};

}  // namespace kovrel::server
