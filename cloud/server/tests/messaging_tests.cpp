// Device tokens: one per installation, stable until rotated, kept across restarts.

#include <gtest/gtest.h>

#include "kovrel/cloud/error.h"
#include "messaging/device_tokens.h"
#include "route_test_support.h"
#include "store_test_support.h"

namespace kovrel::server {
namespace {

using testing::bodyOf;
using testing::callRoute;
using testing::makeRequest;

const std::string kInstallation = "install-0123456789_abc";

TEST(DeviceTokensTest, StableUntilRotatedAndAcrossRestarts) {
  testing::TempDir dir;
  std::string first;
  std::string rotated;
  {
    DeviceTokens tokens(dir.path());
    first = tokens.token(kInstallation);
    EXPECT_EQ(first.size(), 43u);
    EXPECT_EQ(tokens.token(kInstallation), first);
    EXPECT_NE(tokens.token("another-installation"), first);

    rotated = tokens.rotate(kInstallation);
    EXPECT_NE(rotated, first);
    EXPECT_EQ(tokens.token(kInstallation), rotated);
    // Rotating an installation never seen before gives it its first token.
    const auto fresh = tokens.rotate("never-asked-before-1");
    EXPECT_EQ(tokens.token("never-asked-before-1"), fresh);
  }
  DeviceTokens reopened(dir.path());
  EXPECT_EQ(reopened.token(kInstallation), rotated);
}

TEST(DeviceTokensTest, RoutesValidateTheInstallation) {
  testing::TempDir dir;
  DeviceTokens tokens(dir.path());
  http::Router router;
  registerMessagingRoutes(router, tokens);

  auto call = [&](const std::string& path, const std::string& body) {
    return callRoute(router, makeRequest(http::Method::Post, path, body));  // open: no caller
  };
  auto first = call("/v1/messaging:token", nlohmann::json{{"installation", kInstallation}}.dump());
  ASSERT_EQ(first.status, 200) << first.body;
  const auto token = bodyOf(first)["token"];
  EXPECT_EQ(bodyOf(call("/v1/messaging:token", nlohmann::json{{"installation", kInstallation}}.dump()))["token"], token);
  auto rotated = call("/v1/messaging:rotate", nlohmann::json{{"installation", kInstallation}}.dump());
  ASSERT_EQ(rotated.status, 200);
  EXPECT_NE(bodyOf(rotated)["token"], token);

  const std::vector<std::string> refused = {
      R"({})",
      R"({"installation": 12345678901234567})",
      nlohmann::json{{"installation", std::string(15, 'a')}}.dump(),
      nlohmann::json{{"installation", std::string(129, 'a')}}.dump(),
      nlohmann::json{{"installation", "has a space in it!"}}.dump(),
      nlohmann::json{{"installation", "../../etc/passwd-xx"}}.dump(),
      "not json",
  };
  for (const auto& body : refused) {
    for (const char* path : {"/v1/messaging:token", "/v1/messaging:rotate"}) {
      auto answer = call(path, body);
      EXPECT_EQ(answer.status, 400) << path << " " << body;
      EXPECT_EQ(bodyOf(answer)["error"]["code"], "invalid-argument");
    }
  }
  for (const auto& edge : {std::string(16, 'a'), std::string(128, 'Z')}) {
    EXPECT_EQ(call("/v1/messaging:token", nlohmann::json{{"installation", edge}}.dump()).status, 200);
  }
}

}  // namespace
}  // namespace kovrel::server
