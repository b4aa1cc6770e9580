// No single client takes the service down: connections, sign-ups with the open callables, and
// anonymous device-token requests are limited per client, through the real program. The clients
// are loopback addresses of their own (127.0.0.2, 127.0.0.3, ...), or the addresses a trusted
// proxy names.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_server.h"

namespace {

using namespace kovrel::server::testing;
using nlohmann::json;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr int kPerMinute = 30;

// A TCP connection from `source` to the server that sends nothing until told.
std::unique_ptr<tcp::socket> openFrom(net::io_context& io, const std::string& source, std::uint16_t port) {
  auto socket = std::make_unique<tcp::socket>(io);
  socket->open(tcp::v4());
  socket->bind(tcp::endpoint(net::ip::make_address(source), 0));
  socket->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  return socket;
}

Reply call(HttpClient& client, const std::string& name, json data, HttpClient::Headers headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  return client.request("POST", "/callable/" + name, json{{"data", std::move(data)}}.dump(), std::move(headers));
}

Reply signUpFrom(HttpClient& client, const std::string& email, const std::string& token = "") {
  return client.post("/v1/accounts:signUp", {{"email", email}, {"password", kTestPassword}}, token);
}

TEST(LimitsProgram, OneClientHoldsAtMost256ConnectionsWhileOthersAreServed) {
  TestServer server;
  net::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (int i = 0; i < 255; ++i) held.push_back(openFrom(io, "127.0.0.2", server.port()));
  // A live connection counts like any other: the slot of its upgrade goes with it.
  HttpClient setup(server.port());
  const auto ann = signUp(setup, "ann@acme.com");
  WsClient live(server.port(), "127.0.0.1", "127.0.0.2");
  ASSERT_EQ(live.connect("/v1/listen", ann.idToken), 101);

  HttpClient more(server.port(), "127.0.0.1", "127.0.0.2");
  auto refused = more.get("/v1/accounts:me", ann.idToken);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.errorCode(), "too-many-requests");
  HttpClient other(server.port(), "127.0.0.1", "127.0.0.3");
  EXPECT_EQ(other.get("/v1/accounts:me", ann.idToken).status, 200);

  // One goes, one more comes (once the server has seen it go).
  held.pop_back();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    more.disconnect();
    status = more.get("/v1/accounts:me", ann.idToken).status;
  }
  EXPECT_EQ(status, 200);
  EXPECT_EQ(server.stop(), 0);
}

TEST(LimitsProgram, SignUpsAndTheOpenCallablesShareOneAllowancePerClient) {
  TestServer server;
  HttpClient prober(server.port(), "127.0.0.1", "127.0.0.2");
  for (int i = 0; i < kPerMinute - 10; ++i) {
    ASSERT_EQ(call(prober, "checkEmailExists", {{"email", "x" + std::to_string(i) + "@acme.com"}}).status, 200) << i;
  }
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(signUpFrom(prober, "first@co" + std::to_string(i) + ".com").status, 200) << i;
  }
  struct Refused {
    const char* what;
    std::function<Reply()> request;
  };
  const std::vector<Refused> refused = {
      {"a sign-up", [&] { return signUpFrom(prober, "late@late.com"); }},
      {"a sign-up with a malformed password", [&] { return signUpFrom(prober, "late@late.com", "x"); }},
      {"an open callable", [&] { return call(prober, "checkDomainRegistered", {{"domain", "acme.com"}}); }},
  };
  for (const auto& r : refused) {
    auto reply = r.request();
    EXPECT_EQ(reply.status, 429) << r.what << ": " << reply.body;
    EXPECT_EQ(reply.errorCode(), "too-many-requests") << r.what;
  }
  // The refused sign-up made nothing; another client is served.
  HttpClient other(server.port(), "127.0.0.1", "127.0.0.3");
  EXPECT_EQ(call(other, "checkEmailExists", {{"email", "late@late.com"}}).json()["result"]["exists"], false);
  EXPECT_EQ(signUpFrom(other, "late@late.com").status, 200);

  // An administrator adding its people is not counted, whichever client it uses.
  const auto admin = registerCompany(server, other, "ann@acme.com");
  allowAccounts(server, "acme.com", kPerMinute + 10);
  for (int i = 0; i < kPerMinute + 5; ++i) {
    ASSERT_EQ(signUpFrom(prober, "p" + std::to_string(i) + "@acme.com", admin.idToken).status, 200) << i;
  }
  EXPECT_EQ(server.stop(), 0);
}

TEST(LimitsProgram, AnonymousDeviceTokensAreLimitedPerClient) {
  TestServer server;
  HttpClient device(server.port(), "127.0.0.1", "127.0.0.2");
  auto installation = [](int i) { return json{{"installation", "installation-" + std::to_string(1000000 + i) + "-abcdef"}}; };
  for (int i = 0; i < kPerMinute; ++i) ASSERT_EQ(device.post("/v1/messaging:token", installation(i)).status, 200) << i;
  auto refused = device.post("/v1/messaging:rotate", installation(0));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.errorCode(), "too-many-requests");

  // Signed in, the same client goes on; another client is served anyway.
  HttpClient setup(server.port());
  const auto ann = signUp(setup, "ann@acme.com");
  EXPECT_EQ(device.post("/v1/messaging:token", installation(0), ann.idToken).status, 200);
  HttpClient other(server.port(), "127.0.0.1", "127.0.0.3");
  EXPECT_EQ(other.post("/v1/messaging:token", installation(0)).status, 200);
  EXPECT_EQ(server.stop(), 0);
}

// Behind a trusted proxy, the client is who the proxy names; anyone else's X-Forwarded-For is
// ignored.
TEST(LimitsProgram, ATrustedProxyNamesItsClients) {
  TestServer server({"--trusted-proxy", "127.0.0.1"});
  HttpClient proxy(server.port());
  const HttpClient::Headers first = {{"X-Forwarded-For", "203.0.113.9, 10.0.0.1"}};
  for (int i = 0; i < kPerMinute; ++i) ASSERT_EQ(call(proxy, "checkDomainRegistered", {{"domain", "a.com"}}, first).status, 200);
  EXPECT_EQ(call(proxy, "checkDomainRegistered", {{"domain", "a.com"}}, first).status, 429);
  EXPECT_EQ(call(proxy, "checkDomainRegistered", {{"domain", "a.com"}}, {{"X-Forwarded-For", "10.0.0.2"}}).status, 200);

  HttpClient stranger(server.port(), "127.0.0.1", "127.0.0.5");
  for (int i = 0; i < kPerMinute; ++i) {
    const HttpClient::Headers forged = {{"X-Forwarded-For", "10.9.0." + std::to_string(i)}};
    ASSERT_EQ(call(stranger, "checkDomainRegistered", {{"domain", "a.com"}}, forged).status, 200);
  }
  EXPECT_EQ(call(stranger, "checkDomainRegistered", {{"domain", "a.com"}}, {{"X-Forwarded-For", "10.9.9.9"}}).status, 429);
  EXPECT_EQ(server.stop(), 0);
}

// Near its connection limit the server closes idle keep-alive connections after seconds, not a
// minute: those that went idle before it got busy as well as those after. Live connections stay.
TEST(LimitsProgram, IdleConnectionsGoSoonerNearTheLimit) {
  TestServer server({"--max-connections", "8"});  // near the limit from 6 connections on
  HttpClient setup(server.port());
  const auto ann = signUp(setup, "ann@acme.com");
  setup.disconnect();
  net::io_context io;
  // Sends one request and reads its answer's head; the connection then waits for the next.
  auto idleAfterOneRequest = [&] {
    auto socket = openFrom(io, "127.0.0.2", server.port());
    net::write(*socket, net::buffer(std::string("GET /v1/accounts:me HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::string head;
    net::read_until(*socket, net::dynamic_buffer(head), "\r\n\r\n");
    EXPECT_NE(head.find(" 401 "), std::string::npos) << head;
    return socket;
  };
  const auto started = std::chrono::steady_clock::now();
  auto early = idleAfterOneRequest();  // idle while the server is not busy: a minute's wait
  std::vector<std::unique_ptr<WsClient>> live;
  for (int i = 0; i < 5; ++i) {
    live.push_back(std::make_unique<WsClient>(server.port()));
    ASSERT_EQ(live.back()->connect("/v1/listen", ann.idToken), 101);
  }
  auto late = idleAfterOneRequest();  // idle once the server is busy
  for (auto* socket : {early.get(), late.get()}) {
    std::string rest;
    boost::system::error_code ec;
    net::read(*socket, net::dynamic_buffer(rest), ec);  // until the server closes it
    EXPECT_TRUE(ec == net::error::eof || ec == net::error::connection_reset) << ec.message();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  live.front()->send({{"type", "listen"}, {"id", 1}, {"document", "acme.com/users/uids/" + ann.uid}});
  EXPECT_EQ(live.front()->receive()["type"], "snapshot");
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
