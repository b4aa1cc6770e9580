#pragma once

#include <QString>

namespace kovrel::cloud::client {

// The signed-in account as the server describes it.
struct User {
  QString uid;
  QString email;
  QString displayName;
  // Whether the account has proved its address. Only a company's first account starts without:
  // until it opens the link of its verification mail, it can do little more than register.
  bool emailVerified = false;

  bool operator==(const User&) const = default;
};

}  // namespace kovrel::cloud::client
