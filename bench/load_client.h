#pragma once

// What the load programs share: HTTP/1.1 requests with one in flight per connection, accounts
// signed up for a run, threads of single-threaded I/O contexts and the figures they print.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Asio's scheduler trips -Wnull-dereference once inlined (its thread info is never null there).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop
#include <nlohmann/json.hpp>

namespace kovrel::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::awaitable;
using asio::use_awaitable;
using Json = nlohmann::json;

inline constexpr auto kRequestTimeout = std::chrono::seconds(15);
inline constexpr auto kSignUpRetryLimit = std::chrono::seconds(60);
inline constexpr int kSignUpParallelism = 8;

std::int64_t nowNs();
Clock::time_point timePointOf(std::int64_t ns);

// A bad command line; the program prints it with its usage.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double numberOption(std::string_view name, const std::string& text);
int countOption(std::string_view name, const std::string& text, int min, int max);

struct Target {
  std::string host;
  std::string port;
  std::string hostHeader;
};

Target parseUrl(const std::string& url);
tcp::endpoint resolve(const Target& target);

std::string randomText(std::mt19937_64& random, std::size_t length, std::string_view alphabet);
// "2026-12-20T18:53:36.123456Z"
void appendTimestamp(std::string& out, std::chrono::system_clock::time_point when);
// "403 permission-denied: Missing or insufficient permissions."
std::string describe(const http::response<http::string_body>& response);

using ListenSocket = websocket::stream<beast::tcp_stream>;

// Opens `ws` on the server's GET /v1/listen with `authorization` as its Authorization header: no
// Nagle, `handshakeTimeout` for the upgrade, text messages, reads of at most `maxMessage` bytes
// (Beast's limit when none), from the local address `source` when one is given. A refused
// upgrade throws with the server's status and answer.
awaitable<void> openListen(ListenSocket& ws, tcp::endpoint endpoint, const std::string& host,
                           const std::string& authorization, Clock::duration handshakeTimeout,
                           std::optional<std::size_t> maxMessage = std::nullopt,
                           std::optional<asio::ip::address> source = std::nullopt);

// One keep-alive HTTP/1.1 connection with one request in flight; reconnects when the server
// closed it.
class HttpConnection {
 public:
  HttpConnection(asio::any_io_executor executor, tcp::endpoint endpoint, std::string hostHeader)
      : _stream(std::move(executor)), _endpoint(endpoint), _host(std::move(hostHeader)) {}

  awaitable<void> connect() {
    _stream.expires_after(kRequestTimeout);
    co_await _stream.async_connect(_endpoint, use_awaitable);
    _stream.socket().set_option(tcp::no_delay(true));
    _open = true;
  }

  asio::any_io_executor executor() { return _stream.get_executor(); }

  void close() {
    beast::error_code ignored;
    _stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    _stream.close();
    _buffer.clear();
    _open = false;
  }

  // `authorization` is the whole header value, or empty for the open routes.
  awaitable<http::response<http::string_body>> post(std::string_view target, std::string body,
                                                    std::string_view authorization) {
    if (!_open) co_await connect();
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, _host);
    request.set(http::field::content_type, "application/json");
    if (!authorization.empty()) request.set(http::field::authorization, authorization);
    request.body() = std::move(body);
    request.prepare_payload();
    _stream.expires_after(kRequestTimeout);
    co_await http::async_write(_stream, request, use_awaitable);
    http::response<http::string_body> response;
    co_await http::async_read(_stream, _buffer, response, use_awaitable);
    _stream.expires_never();
    if (!response.keep_alive()) close();
    co_return response;
  }
  // A web form's post (the verification page's button).
  awaitable<http::response<http::string_body>> postForm(std::string_view target, std::string body) {
    if (!_open) co_await connect();
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, _host);
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = std::move(body);
    request.prepare_payload();
    _stream.expires_after(kRequestTimeout);
    co_await http::async_write(_stream, request, use_awaitable);
    http::response<http::string_body> response;
    co_await http::async_read(_stream, _buffer, response, use_awaitable);
    _stream.expires_never();
    if (!response.keep_alive()) close();
    co_return response;
  }

 private:
  beast::tcp_stream _stream;
  tcp::endpoint _endpoint;
  std::string _host;
  beast::flat_buffer _buffer;
  bool _open = false;
};

struct Account {
  std::string email;
  std::string password;
  std::string uid;
  std::string authorization;  // "Bearer <idToken>"
};

// Registers the company of `admin` as the registration page does (its account, its record as
// administrator) and proves its address with the link in the outbox of the server's data folder.
awaitable<void> registerCompany(tcp::endpoint endpoint, std::string host, Account& admin, std::string dataDir);
// Lets the company of `domain` hold `count` accounts: the operators' set-key of `serverBinary` on the
// server's data folder (through the running server's operators socket). Throws when it fails.
void allowAccounts(const std::string& serverBinary, const std::string& dataDir, const std::string& domain,
                   std::size_t count);
// Signs up accounts[i] for each i it takes from `next`, as their company's administrator `admin`
// (each signs up on its own when null); several of these run side by side.
awaitable<void> signUpAccounts(tcp::endpoint endpoint, std::string host, std::vector<Account>& accounts,
                               std::atomic<std::size_t>& next, const Account* admin);
// Signs up every account, kSignUpParallelism at a time, on `contexts`.
void signUpAll(const std::vector<asio::io_context*>& contexts, tcp::endpoint endpoint, const std::string& host,
               std::vector<Account>& accounts, const Account* admin = nullptr);

// A few single-threaded I/O contexts; each connection lives on one, so a connection's handlers
// never run concurrently.
class Pool {
 public:
  explicit Pool(int threads) {
    for (int i = 0; i < threads; ++i) {
      _contexts.push_back(std::make_unique<asio::io_context>(1));
      _guards.push_back(asio::make_work_guard(*_contexts.back()));
      _threads.emplace_back([context = _contexts.back().get()] { context->run(); });
    }
  }
  ~Pool() { stop(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  asio::io_context& next() { return *_contexts[_cursor++ % _contexts.size()]; }
  std::vector<asio::io_context*> contexts() const {
    std::vector<asio::io_context*> all;
    for (const auto& context : _contexts) all.push_back(context.get());
    return all;
  }

  void stop() {
    _guards.clear();
    for (auto& context : _contexts) context->stop();
    for (auto& thread : _threads) thread.join();
    _threads.clear();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> _contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> _guards;
  std::vector<std::thread> _threads;
  std::size_t _cursor = 0;
};

// Waits for every future (until `deadline`, when given), then rethrows the first failure.
template <typename T>
void waitAll(std::vector<std::future<T>>& futures, std::optional<Clock::time_point> deadline, const std::string& what) {
  for (auto& future : futures) {
    if (!deadline) future.wait();
    else if (future.wait_until(*deadline) != std::future_status::ready) throw std::runtime_error(what + " took too long");
  }
  for (auto& future : futures) future.get();
}

// The q-quantile of `sorted` nanoseconds, in milliseconds.
double percentileMs(const std::vector<std::int64_t>& sorted, double q);

}  // namespace kovrel::bench
