#pragma once

// What the listener and the sessions share (internal to the transport).
//
// Invariants:
// - `connections` counts every live Connection object (HTTP or WebSocket), including sessions
//   that were accepted only to be refused; the listener compares it with `maxConnections`.
// - `_clients` counts, per client address, the ClientSlots that exist: one per connection that
//   serves, handed from the HTTP session to the WebSocket session at an upgrade, released when
//   the last holder goes; a connection is accepted only when its client's count is below
//   `maxConnectionsPerClient` (trusted proxies hold no slot).
// - every Connection that serves requests is in `registry` from its start to its destruction,
//   so stop() reaches all of them; the registry's lock is taken only when a connection starts,
//   ends or the server stops, never per request.
// - once `stopping` is set, a connection that registers is shut down at once, and the last one
//   to go stops the io_contexts.
// - `contexts` holds one single-threaded io_context per server thread; `ioc` is the first, which
//   also runs the acceptor and the shutdown. A connection runs on one context from its accept to
//   its end, so its handlers never wake another thread and never contend for one shared queue.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/server.h"

namespace kovrel::server::http {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// The request target that upgrades to a WebSocket.
inline constexpr std::string_view kListenPath = "/v1/listen";

class Connection;

// One connection counted against its client's limit; released when destroyed. Movable, so that an
// upgraded connection keeps the slot its HTTP session took.
class ClientSlot {
 public:
  ClientSlot() = default;
  ClientSlot(std::shared_ptr<Server::State> state, std::string client)
      : _state(std::move(state)), _client(std::move(client)) {}
  ClientSlot(ClientSlot&& other) noexcept = default;
  ClientSlot& operator=(ClientSlot&& other) noexcept;
  ~ClientSlot();

 private:
  void release();
  std::shared_ptr<Server::State> _state;
  std::string _client;
};

struct Server::State {
  State(std::vector<boost::asio::io_context*> threadContexts, ServerOptions serverOptions, Router& serverRouter);

  const std::vector<boost::asio::io_context*> contexts;
  boost::asio::io_context& ioc;  // contexts.front()
  const ServerOptions options;
  Router& router;
  SocketAcceptor socketAcceptor;
  std::optional<boost::asio::ssl::context> tls;
  std::string scheme;      // "http" or "https"
  std::string listenHost;  // "127.0.0.1:8417": the Host of absolute addresses when the client's is unusable
  // Destroyed by ~Server while its context still exists (see there).
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;

  std::atomic<std::size_t> connections{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> ended{false};  // run() has returned: nothing may be posted any more

  void add(const std::shared_ptr<Connection>& connection);
  void remove(Connection* connection);
  // Called by the last connection to go once stopping.
  void connectionsDrained();
  void beginShutdown();
  // The context for the next accepted connection: round robin over `contexts`.
  boost::asio::io_context& nextContext();
  void stopContexts();

  // A fresh file name under options.tmpDir for a streamed body.
  std::filesystem::path newUploadPath();

  // Whether the server holds so many connections that idle ones should go sooner: new waits
  // between requests are short then, and trimIdle() ends the waits that began before.
  bool busy() const { return connections >= options.maxConnections / 4 * 3; }
  // Closes the connections that have waited for their next request since before `cutoff`.
  void trimIdle(std::chrono::steady_clock::time_point cutoff);
  // A slot for one more connection of `client`, or nothing when it holds its limit already.
  std::optional<ClientSlot> takeClientSlot(const std::shared_ptr<State>& self, const std::string& client);
  void releaseClientSlot(const std::string& client);

 private:
  std::mutex _clientsMutex;
  std::unordered_map<std::string, std::size_t> _clients;
  std::mutex _registryMutex;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> _registry;
  std::string _uploadPrefix;
  std::atomic<std::uint64_t> _uploadCounter{0};
  std::atomic<std::size_t> _nextContext{0};
};

class Connection {
 public:
  explicit Connection(std::shared_ptr<Server::State> state);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Closes the socket from any thread; the session's coroutines then end on their own.
  virtual void shutdown() = 0;
  // Closes the connection, from any thread, if it has waited for a request since before `cutoff`.
  virtual void closeIfIdleSince(std::chrono::steady_clock::time_point /*cutoff*/) {}

 protected:
  std::shared_ptr<Server::State> _state;
};

// Sessions (http_session.cpp, websocket_session.cpp).
void startHttpSession(std::shared_ptr<Server::State> state, boost::asio::ip::tcp::socket socket);

// `next` is what the WebSocket stream is built from: the socket for PlainStream (a tcp_stream is
// never moved, see http_session.cpp), the TLS stream itself for TlsStream (which moves as a
// pointer).
template <class Stream, class Next = Stream>
void startWebSocketSession(std::shared_ptr<Server::State> state, Next next,
                           boost::beast::http::request<boost::beast::http::empty_body> upgrade, Caller caller,
                           ClientSlot slot);

// An error of the wire, as PROTOCOL.md words it, with its own status (413 and 431 say more than
// the status that httpStatusFor() gives resource-exhausted).
Response errorResponse(int status, const std::string& code, const std::string& message);

}  // namespace kovrel::server::http
