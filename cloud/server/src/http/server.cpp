#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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
    tcp::socket socket = co_await state->acceptor.async_accept(net::make_strand(state->ioc),
                                                               net::redirect_error(use_awaitable, ec));
    if (ec == net::error::operation_aborted || !state->acceptor.is_open()) co_return;
    if (ec) {
      if (state->options.verbose) std::fprintf(stderr, "kovrel-cloud: accept: %s\n", ec.message().c_str());
      backoff.expires_after(std::chrono::milliseconds(50));
      co_await backoff.async_wait(net::redirect_error(use_awaitable, ec));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    startHttpSession(state, std::move(socket));
  }
}

}  // namespace

Response errorResponse(int status, const std::string& code, const std::string& message) {
  return Response::json(cloud::wire::errorBody(code, message), status);
}

// --- State -------------------------------------------------------------------------------------

Server::State::State(net::io_context& context, ServerOptions serverOptions, Router& serverRouter)
    : ioc(context), options(std::move(serverOptions)), router(serverRouter), acceptor(context) {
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
    tls->use_private_key_file(options.tlsKeyFile, net::ssl::context::pem, ec);
    if (ec) throw std::runtime_error("Cannot use the TLS key " + options.tlsKeyFile + ": " + ec.message());
  }
  scheme = tls ? "https" : "http";

  std::random_device random;
  _uploadPrefix = "upload-" + std::to_string(random()) + std::to_string(random()) + "-";
}

void Server::State::add(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard lock(_registryMutex);
    _registry.emplace(connection.get(), connection);
  }
  if (stopping) connection->shutdown();
}

void Server::State::remove(Connection* connection) {
  std::lock_guard lock(_registryMutex);
  _registry.erase(connection);
}

void Server::State::connectionsDrained() {
  if (!ended) ioc.stop();
}

void Server::State::beginShutdown() {
  boost::system::error_code ec;
  acceptor.close(ec);
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(_registryMutex);
    for (auto& [raw, weak] : _registry)
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  // Shut down outside the lock: a connection's destructor takes it.
  for (auto& connection : open) connection->shutdown();
  open.clear();
  if (connections == 0) ioc.stop();
}

std::filesystem::path Server::State::newUploadPath() {
  return options.tmpDir / (_uploadPrefix + std::to_string(++_uploadCounter));
}

Connection::Connection(std::shared_ptr<Server::State> state) : _state(std::move(state)) { ++_state->connections; }

Connection::~Connection() {
  _state->remove(this);
  if (--_state->connections == 0 && _state->stopping) _state->connectionsDrained();
}

// --- Server ------------------------------------------------------------------------------------

Server::Server(ServerOptions options, Router& router) {
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  _ioc = std::make_unique<net::io_context>(static_cast<int>(threads));
  auto endpoint = resolveListenAddress(options.address, options.port);
  _state = std::make_shared<State>(*_ioc, std::move(options), router);

  auto& acceptor = _state->acceptor;
  acceptor.open(endpoint.protocol());
  acceptor.set_option(net::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(net::socket_base::max_listen_connections);
  _state->listenHost = hostText(acceptor.local_endpoint());
}

Server::~Server() {
  // Sessions still suspended are destroyed with the io_context; they must not post to it then.
  _state->ended = true;
  _state->stopping = true;
  boost::system::error_code ec;
  _state->acceptor.close(ec);
}

void Server::setSocketAcceptor(SocketAcceptor acceptor) { _state->socketAcceptor = std::move(acceptor); }

std::uint16_t Server::port() const {
  boost::system::error_code ec;
  return _state->acceptor.local_endpoint(ec).port();
}

std::string Server::url() const { return _state->scheme + "://" + _state->listenHost; }

net::io_context& Server::ioContext() { return *_ioc; }

void Server::run() {
  if (_state->stopping) return;
  net::co_spawn(*_ioc, [state = _state] { return listen(state); }, net::detached);

  unsigned threads = _state->options.threads ? _state->options.threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([this] { _ioc->run(); });
  _ioc->run();
  for (auto& thread : pool) thread.join();
  _state->ended = true;
}

void Server::stop() {
  if (_state->stopping.exchange(true)) return;
  net::post(*_ioc, [state = _state] {
    state->beginShutdown();
    // Handlers that do not finish within the grace period are abandoned with the io_context.
    auto timer = std::make_shared<net::steady_timer>(state->ioc, state->options.stopGrace);
    timer->async_wait([state, timer](boost::system::error_code ec) {
      if (!ec) state->connectionsDrained();
    });
  });
}

}  // namespace kovrel::server::http
