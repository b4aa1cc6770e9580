#pragma once

// Accounts for integration tests, through the server's own routes (PROTOCOL.md, "Accounts").

#include <stdexcept>
#include <string>

#include "support/http_client.h"

namespace kovrel::server::testing {

inline constexpr const char* kTestPassword = "correct horse battery staple";

struct SignedIn {
  std::string uid;
  std::string email;
  std::string idToken;
  std::string refreshToken;
};

inline SignedIn sessionOf(const Reply& reply, const std::string& what) {
  if (reply.status != 200) throw std::runtime_error(what + " answered " + std::to_string(reply.status) + ": " + reply.body);
  auto json = reply.json();
  return SignedIn{json["user"]["uid"], json["user"]["email"], json["idToken"], json["refreshToken"]};
}

// Creates the account and returns its first session; throws when the server refuses.
inline SignedIn signUp(HttpClient& client, const std::string& email, const std::string& password = kTestPassword) {
  return sessionOf(client.post("/v1/accounts:signUp", {{"email", email}, {"password", password}}), "signUp " + email);
}

inline SignedIn signIn(HttpClient& client, const std::string& email, const std::string& password = kTestPassword) {
  return sessionOf(client.post("/v1/accounts:signIn", {{"email", email}, {"password", password}}), "signIn " + email);
}

}  // namespace kovrel::server::testing
