#pragma once

#include <string>

#include "kovrel/cloud/value.h"

namespace kovrel::server {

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
};

}  // namespace kovrel::server
