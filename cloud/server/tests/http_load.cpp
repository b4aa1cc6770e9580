// Load program for the transport: many keep-alive connections sending small JSON requests in a
// closed loop, reporting requests per second and latency percentiles.
//
//   kovrel_http_load [--connections 50] [--seconds 5] [--server-threads 8] [--client-threads 4]
//       serves a small JSON route in-process (authenticated, with a parsed body) and loads it;
//   kovrel_http_load --port 8417 --target /functions/echo --token T [--method POST] [--body JSON]
//   (the echo functions exist only in a server started with --test-functions)
//       loads a running server instead.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Measures an HTTP server in a closed loop: each connection writes one prebuilt request, reads its
// whole answer and only then sends the next, so no more requests are in flight than there are
// connections. The options pick the target, either a running server or one started in this process
// on a free port. All connections share one request string and one io_context run by several
// threads. Each keeps its own figures and merges them into the totals under a mutex when it ends;
// main reads the totals without the lock because it has joined the client threads by then.
struct Settings {
  int connections = 50;
  int seconds = 5;
  unsigned serverThreads = 8;
  unsigned clientThreads = 4;
  int port = 0;  // 0: in-process server
  std::string method = "POST";
  std::string target = "/bench";
  std::string token = "bench-token";
  std::string body = R"({"path":"acme.com/users/uids/u1","n":1})";
};

struct Totals {
  std::mutex mutex;
  std::vector<std::uint32_t> latenciesMicros;
  std::uint64_t failures = 0;
  std::uint64_t non2xx = 0;
};

// Runs after the spawning call has returned, so whatever is passed by reference must outlive the
// coroutine; main keeps the request and the totals in its own frame until the client threads are
// joined.
net::awaitable<void> connection(tcp::endpoint endpoint, const std::string& request, Clock::time_point until, Totals& totals) {
  std::vector<std::uint32_t> latencies;
  // Room for 65,536 samples (256 KiB) per connection, so that the vector does not reallocate
  // during the run below that count.
  latencies.reserve(1 << 16);
  std::uint64_t failures = 0, non2xx = 0;
  beast::tcp_stream stream(co_await net::this_coro::executor);
  boost::system::error_code ec;
  co_await stream.async_connect(endpoint, net::redirect_error(net::use_awaitable, ec));
  // A failed connect skips the loop through its condition but still reaches the merge below, so it
  // shows up in the totals.
  if (ec) ++failures;
  // Without this, small writes could be held back by Nagle's algorithm and distort the latencies.
  // The result is not looked at: the next write overwrites ec.
  stream.socket().set_option(tcp::no_delay(true), ec);
  // Kept across iterations because a read may take in bytes beyond the end of one message, which
  // belong to the next.
  beast::flat_buffer buffer;
  // The deadline is checked only between requests. One that began before it is finished and
  // counted, so a run lasts slightly longer than asked.
  while (!failures && Clock::now() < until) {
    auto start = Clock::now();
    co_await net::async_write(stream, net::buffer(request), net::redirect_error(net::use_awaitable, ec));
    if (ec) { ++failures; break; }
    bhttp::response<bhttp::string_body> response;
    co_await bhttp::async_read(stream, buffer, response, net::redirect_error(net::use_awaitable, ec));
    if (ec) { ++failures; break; }
    // Integer division leaves the status class: 204 gives 2, 404 gives 4. The latency of a non-2xx
    // answer is recorded all the same.
    if (response.result_int() / 100 != 2) ++non2xx;
    latencies.push_back(static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
  }
  // Taken once, after the last co_await, so the mutex neither disturbs the measuring nor stays
  // locked across a suspension.
  std::lock_guard lock(totals.mutex);
  totals.latenciesMicros.insert(totals.latenciesMicros.end(), latencies.begin(), latencies.end());
  totals.failures += failures;
  totals.non2xx += non2xx;
}

void addBenchRoute(kovrel::server::http::Router& router) {
  namespace http = kovrel::server::http;
  // Accepts just the default value of Settings::token, so the in-process run authenticates without
  // any option.
  router.setAuthenticator([](const std::string& token) -> std::optional<kovrel::server::Caller> {
    if (token != "bench-token") return std::nullopt;
    kovrel::server::Caller caller;
    caller.uid = "u1";
    caller.email = "u1@acme.com";
    caller.domain = "acme.com";
    return caller;
  });
  router.add(http::Method::Post, "/bench", [](http::Request& request) -> net::awaitable<http::Response> {
    auto body = request.jsonBody();
    co_return http::Response::json({{"uid", request.requireCaller().uid}, {"path", body["path"]}, {"ok", true}});
  });
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  // Options come in name and value pairs; the condition keeps argv[i + 1] in range.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i], value = argv[i + 1];
    if (name == "--connections") settings.connections = std::stoi(value);
    else if (name == "--seconds") settings.seconds = std::stoi(value);
    else if (name == "--server-threads") settings.serverThreads = static_cast<unsigned>(std::stoi(value));
    else if (name == "--client-threads") settings.clientThreads = static_cast<unsigned>(std::stoi(value));
    else if (name == "--port") settings.port = std::stoi(value);
    else if (name == "--method") settings.method = value;
    else if (name == "--target") settings.target = value;
    else if (name == "--token") settings.token = value;
    else if (name == "--body") settings.body = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }

  kovrel::server::http::Router router;
  std::unique_ptr<kovrel::server::http::Server> server;
  std::thread serverThread;
  std::uint16_t port = static_cast<std::uint16_t>(settings.port);
  if (!port) {
    addBenchRoute(router);
    kovrel::server::http::ServerOptions options;
    // Port 0 lets the system choose a free port, which is read back from the server before the
    // request is built.
    options.port = 0;
    options.threads = settings.serverThreads;
    server = std::make_unique<kovrel::server::http::Server>(options, router);
    port = server->port();
    serverThread = std::thread([&] { server->run(); });
  }

  std::string request = settings.method + " " + settings.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/json\r\n";
  if (!settings.token.empty()) request += "Authorization: Bearer " + settings.token + "\r\n";
  // Only these methods carry the body. Its length must be exact for the server to find the end of
  // the request: the default body gives 39.
  if (settings.method == "POST" || settings.method == "PUT")
    request += "Content-Length: " + std::to_string(settings.body.size()) + "\r\n\r\n" + settings.body;
  else
    request += "\r\n";

  Totals totals;
  net::io_context client(static_cast<int>(settings.clientThreads));
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
  auto started = Clock::now();
  auto until = started + std::chrono::seconds(settings.seconds);
  // Spawned before the threads start, since run() returns at once when an io_context has no work.
  for (int i = 0; i < settings.connections; ++i)
    net::co_spawn(client, connection(endpoint, request, until, totals), net::detached);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < settings.clientThreads; ++i) threads.emplace_back([&] { client.run(); });
  // run() returns when the last coroutine has ended, so joining is enough to wait for every
  // connection.
  for (auto& thread : threads) thread.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

  if (server) {
    // The server stops after the clients are done, so shutting down does not count as failures.
    // The join is needed because destroying a joinable thread terminates the process.
    server->stop();
    serverThread.join();
  }

  auto& lat = totals.latenciesMicros;
  std::sort(lat.begin(), lat.end());
  // Needs the sorted samples: with 1000 of them, p 0.5 picks index 500. The cap keeps the index
  // inside the vector, and an empty run gives 0.
  auto percentile = [&](double p) { return lat.empty() ? 0u : lat[std::min(lat.size() - 1, static_cast<std::size_t>(p * lat.size()))]; };
  std::printf("%zu requests in %.2f s over %d connections: %.0f requests/s\n", lat.size(), elapsed, settings.connections,
              static_cast<double>(lat.size()) / elapsed);
  std::printf("latency us: p50 %u  p90 %u  p99 %u  max %u\n", percentile(0.5), percentile(0.9), percentile(0.99),
              lat.empty() ? 0u : lat.back());
  std::printf("non-2xx answers: %llu, failed connections: %llu\n", static_cast<unsigned long long>(totals.non2xx),
              static_cast<unsigned long long>(totals.failures));
  // Only connection failures make the exit status 1; non-2xx answers are printed but leave it 0.
  return totals.failures ? 1 : 0;
}
