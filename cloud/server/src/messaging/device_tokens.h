#pragma once

// Device tokens: one random token per client installation, kept in <dataDir>/messaging.db. The
// token stays the same for an installation until it is rotated; the server sends no push
// messages, the token only names the installation to the program's own flows.
//
// Invariant: every installation has at most one token, and a token once replaced is never
// answered again (rotate() writes the new token in the same statement that drops the old one).

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/client_rate_limit.h"
#include "http/router.h"

namespace kovrel::server {

namespace sqlite {
class Database;
class Statement;
}  // namespace sqlite

class DeviceTokens {
 public:
  static constexpr const char* kFileName = "messaging.db";
  static constexpr std::size_t kMinInstallationLength = 16;
  static constexpr std::size_t kMaxInstallationLength = 128;

  // Opens (creating when missing) <dataDir>/messaging.db; throws std::runtime_error when it
  // cannot.
  explicit DeviceTokens(std::string dataDir);
  ~DeviceTokens();

  DeviceTokens(const DeviceTokens&) = delete;
  DeviceTokens& operator=(const DeviceTokens&) = delete;

  // The installation's token, made at the first call. Thread-safe.
  std::string token(const std::string& installation);
  // A new token for the installation, replacing the old one (made when there was none).
  std::string rotate(const std::string& installation);

  // Throws cloud::Error(invalid-argument) unless the id is 16 to 128 characters of [A-Za-z0-9_-].
  static void validateInstallation(std::string_view installation);

 private:
  std::mutex _mutex;  // guards the connection and its statements
  std::unique_ptr<sqlite::Database> _db;
  std::unique_ptr<sqlite::Statement> _insertIfMissing;
  std::unique_ptr<sqlite::Statement> _select;
  std::unique_ptr<sqlite::Statement> _replace;
};

// POST /v1/messaging:token and POST /v1/messaging:rotate, both open, body {"installation": id},
// answered {"token"}. Each asked without a session counts on `anonymous` for its client (every
// call makes a database write), when given.
void registerMessagingRoutes(http::Router& router, DeviceTokens& tokens, ClientRateLimit* anonymous = nullptr);

}  // namespace kovrel::server
