#pragma once

#include <QString>

namespace kovrel::cloud::client {

// The signed-in account as the server describes it.
struct User {
  QString uid;
  QString email;
  QString displayName;

  bool operator==(const User&) const = default;
};

}  // namespace kovrel::cloud::client
