// The function framework: how HTTPS and callable functions are reached and how their refusals
// are answered.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "functions/functions.h"
#include "common/client_rate_limit.h"
#include "kovrel/cloud/error.h"
#include "route_test_support.h"

namespace kovrel::server {
namespace {

using nlohmann::json;
using testing::bodyOf;
using testing::callRoute;
using testing::makeRequest;

// Each test has its own function registry and router. The routes are registered once in SetUp, yet
// tests add functions afterwards and reach them by name, so the name has to be looked up at each
// call and not at registration.
class FunctionRoutesTest : public ::testing::Test {
 protected:
  Functions functions;
  http::Router router;
  Caller ann = testing::callerFor("u1", "ann@acme.com");

  void SetUp() override {
    registerBuiltinTestFunctions(functions);
    registerFunctionRoutes(router, functions);
  }

  // Takes the body as raw text, not as a json value, so that a test can also send an empty or
  // malformed one. The caller is always ann.
  http::Response callable(const std::string& name, const std::string& body) {
    auto request = makeRequest(http::Method::Post, "/callable/" + name, body);
    request.caller = ann;
    return callRoute(router, request);
  }
};

TEST_F(FunctionRoutesTest, CallableAnswersItsResult) {
  auto answer = callable("echo", R"({"data": {"n": 1, "list": [true]}})");
  ASSERT_EQ(answer.status, 200);
  // The function's return value is wrapped in "result"; echo itself returns the data and the
  // caller's uid.
  EXPECT_EQ(bodyOf(answer), json::parse(R"({"result": {"data": {"n": 1, "list": [true]}, "uid": "u1"}})"));

  // No data, or null data, is an empty object.
  for (const char* body : {"", "{}", R"({"data": null})"}) {
    auto empty = callable("echo", body);
    ASSERT_EQ(empty.status, 200) << body;
    EXPECT_EQ(bodyOf(empty)["result"]["data"], json::object()) << body;
  }
}

// Every refusal under /callable/ has the callable shape, whether the function or the framework
// refuses; a failure that is not a cloud::Error tells the caller nothing of its text.
TEST_F(FunctionRoutesTest, CallableRefusalsMapToStatuses) {
  struct Case {
    std::string code;
    int status;
  };
  const std::vector<Case> cases = {
      {cloud::code::kInvalidArgument, 400}, {cloud::code::kUnauthenticated, 401},
      {cloud::code::kPermissionDenied, 403}, {cloud::code::kNotFound, 404},
      {cloud::code::kAlreadyExists, 409},   {cloud::code::kFailedPrecondition, 412},
      {cloud::code::kInternal, 500},
  };
  // "refuse" is registered again on each turn, so a later addCallable must replace the earlier
  // function of that name. The code is captured by copy, so the function doesn't depend on the
  // loop variable.
  for (const auto& c : cases) {
    functions.addCallable("refuse", [code = c.code](const CallableCall&) -> boost::asio::awaitable<json> {
      throw cloud::Error(code, "refused: " + code);
      // Never reached, but co_return is what makes the lambda a coroutine. Without it the throw
      // would happen in the plain call, before there is anything to await.
      co_return json();
    });
    auto answer = callable("refuse", R"({"data": {}})");
    EXPECT_EQ(answer.status, c.status) << c.code;
    EXPECT_EQ(bodyOf(answer), (json{{"error", {{"status", c.code}, {"message", "refused: " + c.code}}}})) << c.code;
  }

  // A std::runtime_error stands for an unplanned failure: the caller gets 500 and "internal", and
  // the exception's text must appear nowhere in the body.
  functions.addCallable("crash", [](const CallableCall&) -> boost::asio::awaitable<json> {
    throw std::runtime_error("secret detail");
    co_return json();
  });
  auto crash = callable("crash", "{}");
  EXPECT_EQ(crash.status, 500);
  EXPECT_EQ(bodyOf(crash)["error"]["status"], "internal");
  EXPECT_EQ(crash.body.find("secret detail"), std::string::npos);

  // Refusals made before a function runs: an unknown name, a body that isn't JSON, a body that
  // isn't an object, and data that is neither an object nor null.
  const std::vector<std::tuple<std::string, std::string, int, std::string>> framework = {
      {"nobody", "{}", 404, "not-found"},
      {"echo", "{not json", 400, "invalid-argument"},
      {"echo", "[1]", 400, "invalid-argument"},
      {"echo", R"({"data": [1]})", 400, "invalid-argument"},
      {"echo", R"({"data": "text"})", 400, "invalid-argument"},
  };
  for (const auto& [name, body, status, code] : framework) {
    auto answer = callable(name, body);
    EXPECT_EQ(answer.status, status) << name << " " << body;
    EXPECT_EQ(bodyOf(answer)["error"]["status"], code) << name << " " << body;
  }
}

TEST_F(FunctionRoutesTest, HttpsFunctionsGetTheCallAndChooseTheAnswer) {
  auto post = makeRequest(http::Method::Post, "/functions/echo", R"({"a": [1, 2]})");
  // The query is set already decoded, so this test doesn't cover the parsing of a URL.
  post.query = {{"x", "1"}, {"y", "two words"}};
  post.caller = ann;
  auto answer = callRoute(router, post);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(bodyOf(answer), json::parse(R"({"method": "POST", "query": {"x": "1", "y": "two words"},
                                           "body": {"a": [1, 2]}, "uid": "u1", "email": "ann@acme.com"})"));

  auto get = makeRequest(http::Method::Get, "/functions/echo");
  get.caller = ann;
  EXPECT_EQ(bodyOf(callRoute(router, get))["method"], "GET");

  // The unusual status shows that the function's own choice is passed through, and the body
  // arrives without the "result" wrapper of callables.
  functions.addHttps("teapot", [](const HttpsCall&) -> boost::asio::awaitable<HttpsResult> {
    co_return HttpsResult{418, json{{"short", "stout"}}};
  });
  auto teapot = makeRequest(http::Method::Get, "/functions/teapot");
  teapot.caller = ann;
  auto brewed = callRoute(router, teapot);
  EXPECT_EQ(brewed.status, 418);
  EXPECT_EQ(bodyOf(brewed), (json{{"short", "stout"}}));

  // HTTPS refusals are the server's ordinary errors.
  auto unknown = makeRequest(http::Method::Get, "/functions/nobody");
  unknown.caller = ann;
  auto missing = callRoute(router, unknown);
  EXPECT_EQ(missing.status, 404);
  // The code sits under "code" here, while callable refusals put it under "status".
  EXPECT_EQ(bodyOf(missing)["error"]["code"], "not-found");

  auto malformed = makeRequest(http::Method::Post, "/functions/echo", "{\"a\":");
  malformed.caller = ann;
  EXPECT_EQ(callRoute(router, malformed).status, 400);
}

TEST_F(FunctionRoutesTest, RoutesNeedASession) {
  // No handler runs: the test only reads the open flag of each matched route. The ASSERT comes
  // first because match.options is dereferenced after it.
  for (const auto& [method, path] : {std::pair(http::Method::Get, "/functions/echo"),
                                     std::pair(http::Method::Post, "/functions/echo"),
                                     std::pair(http::Method::Post, "/callable/echo")}) {
    auto match = router.find(method, path);
    ASSERT_TRUE(match.handler) << path;
    EXPECT_FALSE(match.options->open) << path;
  }
}

// The open callables' limit: a sliding window per client, refusals not counted.
TEST(ClientRateLimitTest, CountsEachClientWithinASlidingWindow) {
  using Clock = ClientRateLimit::Clock;
  ClientRateLimit limit(3, std::chrono::seconds(60));
  // Times are passed in, so the test never sleeps. Starting an hour after the clock's zero keeps
  // t0 minus the 60-second window positive.
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  // True when count() refuses the call, which it does by throwing; the code is checked on the way.
  auto refused = [&](const std::string& client, Clock::time_point at) {
    try {
      limit.count(client, at);
      return false;
    } catch (const cloud::Error& e) {
      EXPECT_EQ(e.code(), cloud::code::kTooManyRequests);
      return true;
    }
  };
  EXPECT_FALSE(refused("10.0.0.1", t0));
  EXPECT_FALSE(refused("10.0.0.1", t0 + std::chrono::seconds(10)));
  EXPECT_FALSE(refused("10.0.0.1", t0 + std::chrono::seconds(20)));
  // The calls at 0, 10 and 20 are all still in the window, so the limit of 3 is reached.
  EXPECT_TRUE(refused("10.0.0.1", t0 + std::chrono::seconds(59)));
  EXPECT_FALSE(refused("10.0.0.2", t0 + std::chrono::seconds(59)));  // another client has its own count
  EXPECT_FALSE(refused("10.0.0.1", t0 + std::chrono::seconds(60)));  // the first call left the window
  // The window now holds 10, 20 and 60. Had the refusal at 59 been counted, the call at 60 would
  // have been refused as well.
  EXPECT_TRUE(refused("10.0.0.1", t0 + std::chrono::seconds(61)));
  // The call at 10 has left, so 20 and 60 remain and there is room for one more. Counting the
  // refusal at 61 would have filled it.
  EXPECT_FALSE(refused("10.0.0.1", t0 + std::chrono::seconds(71)));
}

}  // namespace
}  // namespace kovrel::server
