// One WebSocket connection after its upgrade: a read loop that hands each message to the
// SocketHandler, and a send queue with one write in flight behind it.
//
// Invariants (all state below is touched only on the connection's strand, except the atomic byte
// count):
// - at most one write or close is in flight: `_writing` is set while the writer coroutine runs;
// - no message is read while the handler holds reading (`_readHeld`); the read loop waits on
//   `_resumeReading`, which a release or the shutdown cancels;
// - `_queuedBytes` is the size of everything accepted by send() and not yet written or dropped;
// - after the read loop ends, `_closed` is set, the queue is dropped and the handler has been told
//   `closed()` exactly once and released; later sends are ignored.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <cstdio>
#include <deque>

#include "common/gathered_posts.h"
#include "http/server_state.h"

namespace kovrel::server::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace {

auto onError(error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }

// What the SocketHandler gets: a weak reference, so that a hub that keeps an Outbox longer than
// the connection lasts never keeps the session (and its socket) alive.
template <class Session>
class OutboxHandle : public Outbox {
 public:
  explicit OutboxHandle(std::weak_ptr<Session> session) : _session(std::move(session)) {}
  void send(std::string text) override {
    if (auto session = _session.lock()) session->send(std::move(text));
  }
  std::size_t queuedBytes() const override {
    auto session = _session.lock();
    return session ? session->queuedBytes() : 0;
  }
  void close() override {
    if (auto session = _session.lock()) session->close();
  }
  void run(std::function<void()> task) override {
    if (auto session = _session.lock()) session->runOnStrand(std::move(task));
  }
  void holdReading(bool hold) override {
    if (auto session = _session.lock()) session->holdReading(hold);
  }

 private:
  std::weak_ptr<Session> _session;
};

template <class Stream>
class WebSocketSession : public Connection, public std::enable_shared_from_this<WebSocketSession<Stream>> {
 public:
  template <class Next>
  WebSocketSession(std::shared_ptr<Server::State> state, Next&& next, ClientSlot slot)
      : Connection(std::move(state)),
        _ws(std::forward<Next>(next)),
        _executor(_ws.get_executor()),
        _resumeReading(_executor),
        _slot(std::move(slot)) {}

  net::any_io_executor executor() const { return _executor; }

  net::awaitable<void> run(beast::http::request<beast::http::empty_body> upgrade, Caller caller) {
    _state->add(this->shared_from_this());
    try {
      co_await serve(upgrade, caller);
    } catch (const std::exception&) {
      if (_state->options.verbose) std::fprintf(stderr, "kovrel-cloud: WebSocket session failed\n");
    }
    end();
  }

  void shutdown() override {
    net::post(_executor, [self = this->shared_from_this()] {
      self->_readHeld = false;
      self->_resumeReading.cancel();
      beast::get_lowest_layer(self->_ws).close();
    });
  }

  // The flag is read by the read loop right after each message; a release wakes the loop on the
  // strand, after the flag is down (so a loop that saw it up is already waiting then).
  void holdReading(bool hold) {
    _readHeld = hold;
    if (!hold) net::post(_executor, [self = this->shared_from_this()] { self->_resumeReading.cancel(); });
  }

  void send(std::string text) {
    _queuedBytes += text.size();
    GatheredPosts::post(_executor, [self = this->shared_from_this(), text = std::move(text)]() mutable {
      self->enqueue(std::move(text));
    });
  }

  std::size_t queuedBytes() const { return _queuedBytes; }

  // Through the same queue of posts as send(), so that a task follows the sends made before it.
  void runOnStrand(std::function<void()> task) {
    GatheredPosts::post(_executor, [self = this->shared_from_this(), task = std::move(task)] {
      if (!self->_closed) task();
    });
  }

  void close() {
    net::post(_executor, [self = this->shared_from_this()] {
      if (self->_closed || self->_closeRequested) return;
      self->_closeRequested = true;
      self->startWriter();
    });
  }

 private:
  net::awaitable<void> serve(beast::http::request<beast::http::empty_body>& upgrade, const Caller& caller) {
    _ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    _ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, "kovrel-cloud"); }));
    _ws.read_message_max(_state->options.webSocketMessageLimit);
    _ws.auto_fragment(false);
    _ws.text(true);

    error_code ec;
    co_await _ws.async_accept(upgrade, onError(ec));
    if (ec) co_return;

    _handler = _state->socketAcceptor(caller, std::make_shared<OutboxHandle<WebSocketSession>>(this->weak_from_this()));
    if (!_handler) {
      co_await _ws.async_close(websocket::close_code::policy_error, onError(ec));
      co_return;
    }

    for (;;) {
      co_await _ws.async_read(_buffer, onError(ec));
      if (ec) co_return;  // closed by the client, too large, timed out, or the server stopped
      auto data = _buffer.cdata();
      _handler->receive(std::string_view(static_cast<const char*>(data.data()), data.size()));
      _buffer.consume(_buffer.size());
      while (_readHeld) {
        _resumeReading.expires_at(net::steady_timer::time_point::max());
        error_code ignored;
        co_await _resumeReading.async_wait(onError(ignored));
      }
    }
  }

  void end() {
    _closed = true;
    if (!_writing) dropQueue();  // else the writer drops it: its buffer is in use until then
    beast::get_lowest_layer(_ws).close();
    if (auto handler = std::move(_handler)) {
      try {
        handler->closed();
      } catch (const std::exception&) {
        std::fprintf(stderr, "kovrel-cloud: a WebSocket handler failed on close\n");
      }
    }
  }

  void dropQueue() {
    for (const auto& text : _queue) _queuedBytes -= text.size();
    _queue.clear();
  }

  void enqueue(std::string text) {
    if (_closed || _closeRequested) {
      _queuedBytes -= text.size();
      return;
    }
    _queue.push_back(std::move(text));
    startWriter();
  }

  void startWriter() {
    if (_writing) return;
    _writing = true;
    net::co_spawn(_executor, [self = this->shared_from_this()] { return self->writeQueued(); }, net::detached);
  }

  net::awaitable<void> writeQueued() {
    error_code ec;
    while (!_queue.empty() && !_closed) {
      co_await _ws.async_write(net::buffer(_queue.front()), onError(ec));
      if (ec) break;  // the read loop sees the failure too and ends the session
      _queuedBytes -= _queue.front().size();
      _queue.pop_front();
    }
    if (ec || _closed) {
      _writing = false;
      dropQueue();
      co_return;
    }
    if (_closeRequested) {
      // The close is the last write; `_writing` stays set so that nothing follows it.
      co_await _ws.async_close(websocket::close_code::normal, onError(ec));
      co_return;
    }
    _writing = false;
    if (!_handler) co_return;
    try {
      _handler->drained();
    } catch (const std::exception&) {
      std::fprintf(stderr, "kovrel-cloud: a WebSocket handler failed\n");
    }
  }

  websocket::stream<Stream> _ws;
  net::any_io_executor _executor;
  beast::flat_buffer _buffer;
  std::deque<std::string> _queue;
  std::atomic<std::size_t> _queuedBytes{0};
  std::atomic<bool> _readHeld{false};
  net::steady_timer _resumeReading;
  std::shared_ptr<SocketHandler> _handler;
  bool _writing = false;
  bool _closeRequested = false;
  bool _closed = false;
  ClientSlot _slot;  // the client's count holds this connection until it goes
};

}  // namespace

template <class Stream, class Next>
void startWebSocketSession(std::shared_ptr<Server::State> state, Next next,
                           beast::http::request<beast::http::empty_body> upgrade, Caller caller, ClientSlot slot) {
  auto session = std::make_shared<WebSocketSession<Stream>>(std::move(state), std::move(next), std::move(slot));
  net::co_spawn(
      session->executor(),
      [session, upgrade = std::move(upgrade), caller = std::move(caller)]() mutable {
        return session->run(std::move(upgrade), std::move(caller));
      },
      net::detached);
}

template void startWebSocketSession<PlainStream>(std::shared_ptr<Server::State>, PlainStream::socket_type,
                                                 beast::http::request<beast::http::empty_body>, Caller, ClientSlot);
template void startWebSocketSession<TlsStream>(std::shared_ptr<Server::State>, TlsStream,
                                               beast::http::request<beast::http::empty_body>, Caller, ClientSlot);

}  // namespace kovrel::server::http
