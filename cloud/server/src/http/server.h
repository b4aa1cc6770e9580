#pragma once

// The HTTP/1.1 and WebSocket server of kovrel-cloud.
//
// A listener accepts connections and starts one session per connection; a thread pool runs the
// io_context. Each session is a coroutine on its own strand that reads a request, dispatches it
// through the Router and writes the answer, keep-alive, until the client leaves, a time-out fires
// or the server stops. `GET /v1/listen` upgrades the session to a WebSocket session handed to the
// installed SocketAcceptor.
//
// Limits are enforced before a body is read: headers beyond `headerLimit` are answered 431, a body
// beyond its route's RouteOptions::bodyLimit 413, connections beyond `maxConnections` 503, and a
// client's connections beyond `maxConnectionsPerClient` 429, at once. A client is the peer's
// address (trusted proxies name theirs in X-Forwarded-For; see client_address.h).

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>
#include <string>

#include "http/router.h"
#include "http/websocket.h"

namespace kovrel::server::http {

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8417;  // 0 picks a free port; Server::port() tells which
  unsigned threads = 0;       // 0: one per hardware thread
  // When both are set, every connection is TLS (PEM files: certificate chain and private key).
  std::string tlsCertificateFile;
  std::string tlsKeyFile;
  // Where streamed request bodies are written while their handler runs.
  std::filesystem::path tmpDir = std::filesystem::temp_directory_path();
  std::size_t headerLimit = 16 * 1024;  // the request line and every header field, all counted
  std::size_t maxConnections = 10'000;
  // So that one client cannot take every slot. A trusted proxy's own connections are not limited
  // this way (its clients are behind it); the limits per request then count its clients.
  std::size_t maxConnectionsPerClient = 256;
  std::vector<std::string> trustedProxies;
  std::size_t webSocketMessageLimit = 1 << 20;
  std::chrono::seconds requestTimeout{30};  // to read one request (and for each write)
  std::chrono::seconds idleTimeout{60};     // between requests on a keep-alive connection
  // ... once the server holds three quarters of maxConnections: idle clients make room sooner.
  std::chrono::seconds busyIdleTimeout{5};
  std::chrono::seconds stopGrace{5};        // how long stop() lets running handlers finish
  bool verbose = false;                     // one line per request on stderr
};

class Server {
 public:
  // Binds and listens at once (so port() is known before run()); throws std::system_error when the
  // address cannot be bound and std::runtime_error for unusable TLS files. `router` must outlive
  // the server and not change once run() is called.
  Server(ServerOptions options, Router& router);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Installed before run(); without one, upgrades are refused with 503.
  void setSocketAcceptor(SocketAcceptor acceptor);

  std::uint16_t port() const;
  // "http://127.0.0.1:8417" ("https://..." with TLS), as the server is bound.
  std::string url() const;

  // For other parts of the program that want to run on the server's threads (signal handling).
  boost::asio::io_context& ioContext();

  // Serves on the thread pool (the calling thread is one of them) until stop().
  void run();
  // Thread-safe, idempotent: closes the listener and every connection, lets running handlers
  // finish for up to `stopGrace`, then makes run() return.
  void stop();

  struct State;  // shared by the listener and the sessions

 private:
  // One single-threaded context per thread of run(); see Server::State.
  std::vector<std::unique_ptr<boost::asio::io_context>> _contexts;
  std::shared_ptr<State> _state;
};

}  // namespace kovrel::server::http
