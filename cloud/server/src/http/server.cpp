/*
 * Accepts TCP connections and spreads them over a set of single-threaded io_contexts, while
 * keeping the counts and the registry that limits and shutdown depend on. The Server constructor
 * builds the contexts and the shared State, then binds; run() starts the accept loop and the idle
 * trimmer on the first context and drives each context with one thread. A Connection counts itself
 * in State for its lifetime, and the registry holds it weakly, so State never keeps a session
 * alive. stop() sets `stopping`, closes the acceptor and the registered connections, and the
 * contexts stop when the count reaches zero or the grace period ends.
 */
#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/server_state.h"
#include "http/target.h"
#include "kovrel/cloud/wire.h"

namespace kovrel::server::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using net::use_awaitable;

namespace {

// Only numeric addresses parse, as no name lookup takes place; "localhost" is the one name
// accepted, and it means IPv4 loopback only.
tcp::endpoint resolveListenAddress(const std::string& address, std::uint16_t port) {
  boost::system::error_code ec;
  auto ip = net::ip::make_address(address == "localhost" ? "127.0.0.1" : address, ec);
  if (ec) throw std::runtime_error("Not an IP address to listen on: " + address);
  return {ip, port};
}

std::string hostText(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

// Accepts until the acceptor closes. Running out of file descriptors is waited out rather than
// treated as fatal, so a burst of clients cannot stop the listener.
net::awaitable<void> listen(std::shared_ptr<Server::State> state) {
  net::steady_timer backoff(state->ioc);
  for (;;) {
    boost::system::error_code ec;
    // The acceptor runs on the first context, but the new socket is created on a strand of the
    // next one, which ties the connection to that thread from the start.
    tcp::socket socket = co_await state->acceptor->async_accept(net::make_strand(state->nextContext()),
                                                               net::redirect_error(use_awaitable, ec));
    if (ec == net::error::operation_aborted || !state->acceptor->is_open()) co_return;
    if (ec) {
      if (state->options.verbose) std::fprintf(stderr, "kovrel-cloud: accept: %s\n", ec.message().c_str());
      backoff.expires_after(std::chrono::milliseconds(50));
      // The outcome of the wait is ignored: if the acceptor was closed meanwhile, the next accept
      // fails and the check above ends the loop.
      co_await backoff.async_wait(net::redirect_error(use_awaitable, ec));
      continue;
    }
    // The error goes to `ec` because a throw here, say for a peer that has already left, would end
    // the listener.
    socket.set_option(tcp::no_delay(true), ec);
    startHttpSession(state, std::move(socket));
  }
}

// While the server is near its connection limit, connections idle for longer than the short idle
// time go, once a second, also those whose wait began before the server got busy.
net::awaitable<void> trimIdleWhileBusy(std::shared_ptr<Server::State> state) {
  net::steady_timer tick(state->ioc);
  while (!state->stopping) {
    tick.expires_after(std::chrono::seconds(1));
    boost::system::error_code ec;
    co_await tick.async_wait(net::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    // With the default 10,000 connections, busy() holds from 7,500 on, and the cutoff then lies 5
    // seconds back.
    if (state->busy()) state->trimIdle(std::chrono::steady_clock::now() - state->options.busyIdleTimeout);
  }
}

}  // namespace

Response errorResponse(int status, const std::string& code, const std::string& message) {
  return Response::json(cloud::wire::errorBody(code, message), status);
}

// --- State -------------------------------------------------------------------------------------

Server::State::State(std::vector<net::io_context*> threadContexts, ServerOptions serverOptions, Router& serverRouter)
    : contexts(std::move(threadContexts)),
      ioc(*contexts.front()),
      options(std::move(serverOptions)),
      router(serverRouter),
      acceptor(std::in_place, ioc) {
  // One file without the other is refused, so a half-configured server does not fall back to plain
  // HTTP; with neither, `tls` stays empty.
  if (!options.tlsCertificateFile.empty() || !options.tlsKeyFile.empty()) {
    if (options.tlsCertificateFile.empty() || options.tlsKeyFile.empty())
      throw std::runtime_error("TLS needs both a certificate and a key file.");
    tls.emplace(net::ssl::context::tls_server);
    tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                     net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1 |
                     net::ssl::context::single_dh_use);
    boost::system::error_code ec;
    tls->use_certificate_chain_file(options.tlsCertificateFile, ec);
    if (ec) throw std::runtime_error("Cannot use the TLS certificate " + options.tlsCertificateFile + ": " + ec.message());
    // Loaded after the certificate, so that OpenSSL can reject a key that does not belong to it.
    tls->use_private_key_file(options.tlsKeyFile, net::ssl::context::pem, ec);
    if (ec) throw std::runtime_error("Cannot use the TLS key " + options.tlsKeyFile + ": " + ec.message());
  }
  scheme = tls ? "https" : "http";

  // The random part keeps servers that share a tmpDir apart; the counter in newUploadPath() keeps
  // names within one server distinct.
  std::random_device random;
  _uploadPrefix = "upload-" + std::to_string(random()) + std::to_string(random()) + "-";
}

// Registering before reading `stopping` closes a race with beginShutdown(): a connection too late
// for its copy of the registry sees the flag here. One that meets both is shut down twice, so
// shutdown() must bear repetition.
void Server::State::add(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard lock(_registryMutex);
    _registry.emplace(connection.get(), connection);
  }
  if (stopping) connection->shutdown();
}

// Keyed by raw pointer because the caller is the destructor, when no shared_ptr can be had any
// more. Erasing a connection that was never added does nothing.
void Server::State::remove(Connection* connection) {
  std::lock_guard lock(_registryMutex);
  _registry.erase(connection);
}

// The grace timer in stop() calls this too, with connections still open. After `ended` the
// contexts may already be destroyed, so they are left alone.
void Server::State::connectionsDrained() {
  if (!ended) stopContexts();
}

void Server::State::stopContexts() {
  for (auto* context : contexts) context->stop();
}

net::io_context& Server::State::nextContext() {
  // With 4 contexts, counter values 0 to 5 pick 0, 1, 2, 3, 0, 1. Relaxed order is enough, as the
  // counter guards no other data.
  return *contexts[_nextContext.fetch_add(1, std::memory_order_relaxed) % contexts.size()];
}

void Server::State::beginShutdown() {
  boost::system::error_code ec;
  acceptor->close(ec);
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(_registryMutex);
    for (auto& [raw, weak] : _registry)
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  // Shut down outside the lock: a connection's destructor takes it.
  for (auto& connection : open) connection->shutdown();
  open.clear();
  // Without any connection, no destructor would run to stop the contexts, so it is done here.
  if (connections == 0) stopContexts();
}

void Server::State::trimIdle(std::chrono::steady_clock::time_point cutoff) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(_registryMutex);
    open.reserve(_registry.size());
    for (auto& [raw, weak] : _registry)
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  // Called without the lock, since dropping the last reference runs ~Connection, which locks the
  // same mutex in remove().
  for (auto& connection : open) connection->closeIfIdleSince(cutoff);
}

std::optional<ClientSlot> Server::State::takeClientSlot(const std::shared_ptr<State>& self, const std::string& client) {
  std::lock_guard lock(_clientsMutex);
  auto& count = _clients[client];
  // With a limit of 256, a count of 255 passes and becomes 256; the next connection gets nothing.
  if (count >= options.maxConnectionsPerClient) return std::nullopt;
  ++count;
  // The temporary dies while the mutex is held; having been moved from, its `_state` is null, so
  // it does not call releaseClientSlot(), which would deadlock.
  return ClientSlot(self, client);
}

void Server::State::releaseClientSlot(const std::string& client) {
  std::lock_guard lock(_clientsMutex);
  auto it = _clients.find(client);
  if (it == _clients.end()) return;
  // Erasing at zero keeps the map from growing with every address ever seen.
  if (--it->second == 0) _clients.erase(it);
}

ClientSlot& ClientSlot::operator=(ClientSlot&& other) noexcept {
  if (this != &other) {
    // The slot held so far is given back first, or its client's count would stay one too high for
    // good.
    release();
    _state = std::move(other._state);
    _client = std::move(other._client);
  }
  return *this;
}

ClientSlot::~ClientSlot() { release(); }

void ClientSlot::release() {
  if (_state) _state->releaseClientSlot(_client);
  // A null `_state` marks an empty slot, so a second release() or the destructor cannot count down
  // twice.
  _state.reset();
}

std::filesystem::path Server::State::newUploadPath() {
  return options.tmpDir / (_uploadPrefix + std::to_string(++_uploadCounter));
}

Connection::Connection(std::shared_ptr<Server::State> state) : _state(std::move(state)) { ++_state->connections; }

Connection::~Connection() {
  // Leaves the registry before the count drops, so a count of zero means that no entry is left
  // either.
  _state->remove(this);
  if (--_state->connections == 0 && _state->stopping) _state->connectionsDrained();
}

// --- Server ------------------------------------------------------------------------------------

Server::Server(ServerOptions options, Router& router) {
  // hardware_concurrency() may report 0, yet State needs at least one context.
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<net::io_context*> contexts;
  for (unsigned i = 0; i < threads; ++i) {
    // Concurrency hint 1: each context is run by one thread (it still takes posts from any).
    _contexts.push_back(std::make_unique<net::io_context>(1));
    contexts.push_back(_contexts.back().get());
  }
  // Must come before `options` is moved into the State below.
  auto endpoint = resolveListenAddress(options.address, options.port);
  _state = std::make_shared<State>(std::move(contexts), std::move(options), router);

  auto& acceptor = *_state->acceptor;
  acceptor.open(endpoint.protocol());
  // Has to be set before bind() to have an effect on it.
  acceptor.set_option(net::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(net::socket_base::max_listen_connections);
  // Read back from the socket, because a requested port of 0 has been replaced by the one the
  // system chose.
  _state->listenHost = hostText(acceptor.local_endpoint());
}

Server::~Server() {
  // Sessions still suspended are destroyed with their io_context; they must not post to it then.
  _state->ended = true;
  _state->stopping = true;
  // Destruction order across the contexts: the acceptor goes while its (first) context exists;
  // then the first context, whose pending accept may hold a socket of another context; then the
  // others; the State last, so that no context's shutdown destroys what another context owns.
  _state->acceptor.reset();
  // From here on `ioc` and the first entry of State::contexts dangle; `ended` keeps
  // connectionsDrained() from using them.
  _contexts.front().reset();
  _contexts.clear();
  _state.reset();
}

void Server::setSocketAcceptor(SocketAcceptor acceptor) { _state->socketAcceptor = std::move(acceptor); }

// Gives 0 once the acceptor is closed, whereas url() keeps its saved text.
std::uint16_t Server::port() const {
  boost::system::error_code ec;
  return _state->acceptor ? _state->acceptor->local_endpoint(ec).port() : 0;
}

std::string Server::url() const { return _state->scheme + "://" + _state->listenHost; }

net::io_context& Server::ioContext() { return _state->ioc; }

void Server::run() {
  if (_state->stopping) return;
  net::co_spawn(_state->ioc, [state = _state] { return listen(state); }, net::detached);
  net::co_spawn(_state->ioc, [state = _state] { return trimIdleWhileBusy(state); }, net::detached);

  // Each context stays running while it has no connection: stop() ends them all at once.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keepRunning;
  for (auto& context : _contexts) keepRunning.push_back(net::make_work_guard(*context));
  std::vector<std::thread> pool;
  pool.reserve(_contexts.size() - 1);
  // Starts at 1 because the calling thread runs the first context: 4 contexts make 3 new threads.
  for (std::size_t i = 1; i < _contexts.size(); ++i) pool.emplace_back([context = _contexts[i].get()] { context->run(); });
  _contexts.front()->run();
  // Joined before `ended` is set, so the flag means that no handler is running on any context.
  for (auto& thread : pool) thread.join();
  _state->ended = true;
}

void Server::stop() {
  if (_state->stopping.exchange(true)) return;
  // Posted so that the acceptor is closed on the thread where listen() uses it.
  net::post(_state->ioc, [state = _state] {
    state->beginShutdown();
    // Handlers that do not finish within the grace period are abandoned with the io_context.
    auto timer = std::make_shared<net::steady_timer>(state->ioc, state->options.stopGrace);
    // The handler holds the timer's own shared_ptr; otherwise the timer would be destroyed, and
    // its wait cancelled, as soon as this lambda returned.
    timer->async_wait([state, timer](boost::system::error_code ec) {
      if (!ec) state->connectionsDrained();
    });
  });
}

}  // namespace kovrel::server::http
