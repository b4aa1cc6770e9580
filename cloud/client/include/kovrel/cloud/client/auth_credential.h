#pragma once

#include <QString>

namespace kovrel::cloud::client {

// Proof of an account's password, for signing in or re-authenticating.
struct AuthCredential {
  QString email;
  QString password;
};

struct EmailAuthProvider {
  static AuthCredential credential(QString email, QString password) { return {std::move(email), std::move(password)}; }
};

}  // namespace kovrel::cloud::client
