#include "messaging/device_tokens.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/random_token.h"
#include "common/sqlite.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/value.h"

namespace kovrel::server {

namespace {

constexpr std::size_t kTokenBytes = 32;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS device_tokens (
  installation TEXT PRIMARY KEY,
  token        TEXT NOT NULL,
  updated      INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

bool isInstallationChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string installationOf(const http::Request& request) {
  const auto body = request.jsonBody();
  auto it = body.find("installation");
  if (it == body.end() || !it->is_string()) {
    throw cloud::Error(cloud::code::kInvalidArgument, "The body needs \"installation\": a text.");
  }
  std::string installation = it->get<std::string>();
  DeviceTokens::validateInstallation(installation);
  return installation;
}

}  // namespace

DeviceTokens::DeviceTokens(std::string dataDir) {
  std::filesystem::create_directories(dataDir);
  _db = std::make_unique<sqlite::Database>(dataDir + "/" + kFileName, sqlite::Options{.name = "Device tokens"});
  _db->useDurableWal();
  _db->exec(kSchema);
  _insertIfMissing = std::make_unique<sqlite::Statement>(
      *_db, "INSERT INTO device_tokens (installation, token, updated) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (installation) DO NOTHING");
  _select = std::make_unique<sqlite::Statement>(*_db, "SELECT token FROM device_tokens WHERE installation = ?1");
  _replace = std::make_unique<sqlite::Statement>(
      *_db, "INSERT INTO device_tokens (installation, token, updated) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (installation) DO UPDATE SET token = excluded.token, updated = excluded.updated");
}

DeviceTokens::~DeviceTokens() = default;

void DeviceTokens::validateInstallation(std::string_view installation) {
  const bool valid = installation.size() >= kMinInstallationLength && installation.size() <= kMaxInstallationLength &&
                     std::all_of(installation.begin(), installation.end(), isInstallationChar);
  if (!valid) {
    throw cloud::Error(cloud::code::kInvalidArgument,
                       "An installation id is 16 to 128 characters of letters, digits, \"_\" and \"-\".");
  }
}

std::string DeviceTokens::token(const std::string& installation) {
  validateInstallation(installation);
  std::lock_guard lock(_mutex);
  sqlite::Run(*_insertIfMissing)
      .bind(1, installation)
      .bind(2, randomUrlToken(kTokenBytes))
      .bind(3, cloud::Timestamp::now().micros)
      .execute();
  sqlite::Run select(*_select);
  select.bind(1, installation);
  if (!select.next()) throw std::runtime_error("device token vanished after insert");
  return std::string(select.text(0));
}

std::string DeviceTokens::rotate(const std::string& installation) {
  validateInstallation(installation);
  std::string token = randomUrlToken(kTokenBytes);
  std::lock_guard lock(_mutex);
  sqlite::Run(*_replace).bind(1, installation).bind(2, token).bind(3, cloud::Timestamp::now().micros).execute();
  return token;
}

void registerMessagingRoutes(http::Router& router, DeviceTokens& tokens, ClientRateLimit* anonymous) {
  http::RouteOptions open;
  open.open = true;
  open.bodyLimit = 4096;
  auto counted = [anonymous](const http::Request& request) {
    if (anonymous && !request.caller) anonymous->count(request.remoteAddress);
  };
  router.add(
      http::Method::Post, "/v1/messaging:token",
      [&tokens, counted](http::Request& request) -> boost::asio::awaitable<http::Response> {
        counted(request);
        co_return http::Response::json({{"token", tokens.token(installationOf(request))}});
      },
      open);
  router.add(
      http::Method::Post, "/v1/messaging:rotate",
      [&tokens, counted](http::Request& request) -> boost::asio::awaitable<http::Response> {
        counted(request);
        co_return http::Response::json({{"token", tokens.rotate(installationOf(request))}});
      },
      open);
}

}  // namespace kovrel::server
