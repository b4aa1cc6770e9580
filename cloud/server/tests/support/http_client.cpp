/*
 * Gives tests blocking HTTP/1.1 and WebSocket clients on Boost.Beast: each starts asynchronous
 * operations on an io_context of its own and runs that context on the calling thread until the
 * handler has fired. The HTTP side opens its kept connection on demand and reuses it until an
 * error, an answer without keep-alive or an explicit disconnect. The WebSocket side keeps one read
 * pending after the handshake, and what it completes queues in an inbox while a send, a receive or
 * a close runs the context. Between calls nothing is processed. There is no locking, so calls on
 * one client must not overlap.
 */
#include "support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <limits>
#include <stdexcept>

namespace kovrel::server::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// Runs one asynchronous operation to its end. Every operation here runs under a deadline (the
// stream's expiry or an explicit one), so this always returns.
template <class Start>
error_code runOp(net::io_context& ioc, Start start) {
  error_code result;
  bool done = false;
  // The handler writes to locals of this frame through references, so it must have run before the
  // function returns.
  start([&](error_code ec, auto&&...) {
    result = ec;
    done = true;
  });
  // A context that ran out of work stays stopped, and run_one() would return 0 at once without
  // this.
  ioc.restart();
  while (!done && ioc.run_one()) {
  }
  return result;
}

// Opens `socket` bound to `source` (when given), so that its connection comes from there.
void bindSource(tcp::socket& socket, const std::string& source) {
  // With no source the socket stays unopened, and connecting opens it for the endpoint's own
  // protocol.
  if (source.empty()) return;
  // A socket must be open before it can be bound. Opening it for IPv4 means the source must be an
  // IPv4 address; port 0 below lets the system choose a free one.
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(net::ip::make_address(source), 0));
}

template <class Message>
void copyHeaders(const Message& message, Reply& reply) {
  for (const auto& field : message) {
    std::string name(field.name_string());
    // Lower-cased because header() looks names up exactly as given. The cast to unsigned char
    // matters: tolower() is undefined for negative values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers.emplace(std::move(name), std::string(field.value()));
  }
}

// Moves the body out of `response` but copies its headers, so the response should not be read for
// its body afterwards.
Reply replyOf(bhttp::response<bhttp::string_body>& response) {
  Reply reply;
  reply.status = static_cast<int>(response.result_int());
  reply.body = std::move(response.body());
  copyHeaders(response, reply);
  return reply;
}

}  // namespace

// Throws when the body is not valid JSON, unlike errorCode().
nlohmann::json Reply::json() const { return nlohmann::json::parse(body); }

std::string Reply::errorCode() const {
  // With exceptions off, a malformed body parses to a discarded value, which is no object, so the
  // result is an empty string.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("error") || !parsed["error"].is_object()) return {};
  const auto& error = parsed["error"];
  // Only a string counts as a code: {"error":{"code":404,"status":"NOT_FOUND"}} falls through to
  // the status and gives "NOT_FOUND".
  if (error.contains("code") && error["code"].is_string()) return error["code"];
  if (error.contains("status") && error["status"].is_string()) return error["status"];  // callable functions
  return {};
}

// The pointer refers into this reply's own headers, so it must not outlive the reply. The name has
// to be in lower case already.
const std::string* Reply::header(const std::string& lowerCaseName) const {
  auto it = headers.find(lowerCaseName);
  return it == headers.end() ? nullptr : &it->second;
}

// --- HttpClient --------------------------------------------------------------------------------

class HttpClient::Impl {
 public:
  Impl(std::uint16_t port, std::string host, std::string source)
      : _port(port), _host(std::move(host)), _source(std::move(source)), _stream(_ioc) {}

  Reply request(const std::string& method, const std::string& target, std::string body, const Headers& headers) {
    bhttp::request<bhttp::string_body> message;
    auto verb = bhttp::string_to_verb(method);
    // A method Beast does not know is sent by its text, so tests can use arbitrary ones.
    if (verb == bhttp::verb::unknown)
      message.method_string(method);
    else
      message.method(verb);
    message.target(target);
    message.version(11);
    message.set(bhttp::field::host, _host + ":" + std::to_string(_port));
    // set() replaces, so a caller's Host header overrides the one above, and of two entries with
    // the same name the last is sent.
    for (const auto& [name, value] : headers) message.set(name, value);
    message.body() = std::move(body);
    // Sets Content-Length from the body. POST and PUT get it even when empty, as "Content-Length:
    // 0"; other methods without a body go without it.
    if (!message.body().empty() || verb == bhttp::verb::post || verb == bhttp::verb::put) message.prepare_payload();

    // A kept-alive connection may have been closed by the server meanwhile (a restart): then the
    // request is sent once more on a new connection, as browsers do.
    bool reused = _connected;
    // At most two passes. After a server restart, the first fails on the old connection and the
    // second connects anew; a failure there throws.
    for (int attempt = 0;; ++attempt) {
      if (!_connected) connect(_stream);
      bool answered = false;
      auto ec = exchange(message, answered);
      if (!ec) break;
      // Done before throwing too, so the next request starts on a new connection rather than on a
      // broken one.
      disconnect();
      // Resent only if the connection was an old one and no complete response header arrived; once
      // a header has come, the server has handled the request and a repeat could apply it twice.
      if (reused && !answered && attempt == 0) continue;
      throw std::runtime_error("HTTP " + method + " " + target + ": " + ec.message());
    }
    Reply reply = replyOf(_response);
    if (!_responseKeepAlive) disconnect();
    return reply;
  }

  // Sends the bytes unparsed, even if they are no valid HTTP, on a connection of its own. The kept
  // connection and its count stay untouched. If no complete answer can be read, the reply is a
  // default-constructed one; only a failed connect throws.
  Reply raw(const std::string& bytes) {
    beast::tcp_stream stream(_ioc);
    connect(stream, false);
    stream.expires_after(kClientTimeout);
    // The server may answer before it has read everything, so a failed write still reads.
    (void)runOp(_ioc, [&](auto handler) { net::async_write(stream, net::buffer(bytes), handler); });
    Reply reply;
    beast::flat_buffer buffer;
    bool answered = false;
    if (!readResponse(stream, buffer, answered)) reply = replyOf(_response);
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return reply;
  }

  void disconnect() {
    error_code ignored;
    _stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    _stream.close();
    // Bytes left from the old connection would otherwise be parsed as the start of the next one's
    // answer.
    _buffer.clear();
    _connected = false;
  }

  int opened() const { return _opened; }
  std::uint16_t port() const { return _port; }
  const std::string& host() const { return _host; }

 private:
  void connect(beast::tcp_stream& stream, bool keep = true) {
    stream.expires_after(kClientTimeout);
    // The host must be a literal IP address: no name is resolved, and make_address() throws on
    // something like "localhost".
    tcp::endpoint endpoint(net::ip::make_address(_host), _port);
    bindSource(stream.socket(), _source);
    auto ec = runOp(_ioc, [&](auto handler) { stream.async_connect(endpoint, handler); });
    if (ec) throw std::runtime_error("connect to " + _host + ":" + std::to_string(_port) + ": " + ec.message());
    // A raw() connection passes false, so it is neither taken for the kept one nor counted.
    if (keep) {
      _connected = true;
      ++_opened;
    }
  }

  error_code exchange(bhttp::request<bhttp::string_body>& message, bool& answered) {
    _stream.expires_after(kClientTimeout);
    auto ec = runOp(_ioc, [&](auto handler) { bhttp::async_write(_stream, message, handler); });
    // Read even when the write failed: the server may have answered early (413) and closed.
    auto readEc = readResponse(_stream, _buffer, answered);
    // A complete answer makes the exchange a success even if the write failed. When both fail, the
    // write's error is reported, as it came first.
    if (readEc) return ec ? ec : readEc;
    return {};
  }

  // Reads the final answer, skipping "100 Continue".
  error_code readResponse(beast::tcp_stream& stream, beast::flat_buffer& buffer, bool& answered) {
    for (;;) {
      // A parser takes a single message, so each interim answer needs a new one. The buffer is
      // carried over, since it may already hold the start of the next message.
      bhttp::response_parser<bhttp::string_body> parser;
      // Beast's default limit would make large response bodies fail.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      stream.expires_after(kClientTimeout);
      auto ec = runOp(_ioc, [&](auto handler) { bhttp::async_read(stream, buffer, parser, handler); });
      // Set before the error check, so the caller learns that a header arrived even when the body
      // was cut off.
      answered = parser.is_header_done();
      if (ec) return ec;
      // Skips the whole 1xx class, 101 included, so a protocol upgrade cannot be observed through
      // this path.
      if (parser.get().result_int() / 100 == 1) continue;
      // Must be read before release() moves the message out of the parser.
      _responseKeepAlive = parser.get().keep_alive();
      _response = parser.release();
      return {};
    }
  }

  std::uint16_t _port;
  std::string _host;
  std::string _source;
  // Declared before the stream, which is constructed from it and must be destroyed before it.
  net::io_context _ioc;
  beast::tcp_stream _stream;
  beast::flat_buffer _buffer;
  // Holds the last final answer, written by both request() and raw(), and emptied of its body by
  // replyOf().
  bhttp::response<bhttp::string_body> _response;
  bool _responseKeepAlive = false;
  bool _connected = false;
  int _opened = 0;
};

HttpClient::HttpClient(std::uint16_t port, std::string host, std::string source)
    : _impl(std::make_unique<Impl>(port, std::move(host), std::move(source))) {}
HttpClient::~HttpClient() = default;

// An empty token sends no Authorization header at all; the other verbs treat it the same way.
Reply HttpClient::get(const std::string& target, const std::string& token) {
  Headers headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return request("GET", target, {}, std::move(headers));
}

Reply HttpClient::post(const std::string& target, const nlohmann::json& body, const std::string& token) {
  return postText(target, body.dump(), "application/json", token);
}

Reply HttpClient::postText(const std::string& target, std::string body, const std::string& contentType,
                           const std::string& token) {
  Headers headers = {{"Content-Type", contentType}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return request("POST", target, std::move(body), std::move(headers));
}

Reply HttpClient::put(const std::string& target, std::string bytes, const std::string& contentType,
                      const std::string& token) {
  Headers headers = {{"Content-Type", contentType}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return request("PUT", target, std::move(bytes), std::move(headers));
}

Reply HttpClient::request(const std::string& method, const std::string& target, std::string body, Headers headers) {
  return _impl->request(method, target, std::move(body), headers);
}

Reply HttpClient::raw(const std::string& bytes) { return _impl->raw(bytes); }
void HttpClient::disconnect() { _impl->disconnect(); }
int HttpClient::connectionsOpened() const { return _impl->opened(); }
std::uint16_t HttpClient::port() const { return _impl->port(); }
const std::string& HttpClient::host() const { return _impl->host(); }

// --- WsClient ----------------------------------------------------------------------------------

class WsClient::Impl {
 public:
  Impl(std::uint16_t port, std::string host, std::string source)
      : _port(port), _host(std::move(host)), _source(std::move(source)), _ws(_ioc) {}

  ~Impl() {
    if (_open) {
      // close() can throw, and an exception leaving a destructor would end the program.
      try {
        close();
      } catch (...) {
      }
    }
  }

  // Returns 101 once the socket is open. When the handshake fails it returns the status of the
  // answer kept for refusal(). A failed TCP connection throws instead.
  int connect(const std::string& target, const std::string& token) {
    auto& socket = beast::get_lowest_layer(_ws);
    socket.expires_after(kClientTimeout);
    tcp::endpoint endpoint(net::ip::make_address(_host), _port);
    bindSource(socket.socket(), _source);
    auto ec = runOp(_ioc, [&](auto handler) { socket.async_connect(endpoint, handler); });
    if (ec) throw std::runtime_error("connect to " + _host + ":" + std::to_string(_port) + ": " + ec.message());
    // From here the WebSocket stream applies its own timeouts; a deadline left on the TCP stream
    // would cut the connection later.
    socket.expires_never();

    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = kClientTimeout;
    _ws.set_option(timeouts);
    // The token is captured by value because the stream stores the decorator beyond this call.
    _ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
      if (!token.empty()) request.set(bhttp::field::authorization, "Bearer " + token);
    }));
    // 64 << 20 is 67,108,864 bytes, above Beast's default limit for one message.
    _ws.read_message_max(64 << 20);
    websocket::response_type response;
    ec = runOp(_ioc, [&](auto handler) {
      _ws.async_handshake(response, _host + ":" + std::to_string(_port), target, handler);
    });
    if (ec) {
      _refusal = replyOf(response);
      return _refusal.status;
    }
    _open = true;
    _ws.text(true);
    startRead();
    return 101;
  }

  const Reply& refusal() const { return _refusal; }

  void send(const std::string& text) {
    if (!_open) throw std::runtime_error("WebSocket send: not connected");
    // The write refers to `text` without copying it, which works because runUntil() waits for the
    // handler before returning.
    auto ec = runUntil(std::chrono::steady_clock::now() + kClientTimeout,
                       [&](auto handler) { _ws.async_write(net::buffer(text), handler); });
    if (ec) throw std::runtime_error("WebSocket send: " + ec.message());
  }

  std::optional<std::string> tryReceive(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    _ioc.restart();
    // A message already queued is returned without running the context. Otherwise handlers run
    // until one arrives, the read ends or the deadline passes.
    while (_inbox.empty() && !_readError) {
      if (_ioc.run_one_until(deadline) == 0) break;
    }
    // The inbox is checked before any read error, so messages that came before the connection
    // ended are still delivered.
    if (_inbox.empty()) return std::nullopt;
    std::string text = std::move(_inbox.front());
    _inbox.pop_front();
    return text;
  }

  std::string receive(std::chrono::milliseconds timeout) {
    auto text = tryReceive(timeout);
    if (text) return std::move(*text);
    if (_readError) throw std::runtime_error("WebSocket receive: the connection ended (" + _readError.message() + ")");
    throw std::runtime_error("WebSocket receive: nothing within " + std::to_string(timeout.count()) + " ms");
  }

  // Reflects only what has been processed: a peer's close shows up once a send, receive or close
  // has run the context.
  bool closed() const { return static_cast<bool>(_readError); }

  std::optional<int> closeCode() const {
    // Only a WebSocket close gives this error; a dropped connection has no code to report.
    if (_readError != websocket::error::closed) return std::nullopt;
    return static_cast<int>(_ws.reason().code);
  }

  void close() {
    if (!_open) return;
    // Cleared first, so a second call, or the destructor after a throw here, does nothing.
    _open = false;
    auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
    // Once the read has ended there is no peer left to shake hands with.
    if (!_readError) runUntil(deadline, [&](auto handler) { _ws.async_close(websocket::close_code::normal, handler); });
    // The pending read ends with the close handshake.
    _ioc.restart();
    while (_reading && _ioc.run_one_until(deadline) != 0) {
    }
    beast::get_lowest_layer(_ws).close();
  }

 private:
  void startRead() {
    _reading = true;
    // Captures `this`, so this object must stay in place while the read is pending. Each success
    // starts the next read from the handler, which keeps a single read outstanding; an error ends
    // the chain for good.
    _ws.async_read(_buffer, [this](error_code ec, std::size_t) {
      _reading = false;
      if (ec) {
        _readError = ec;
        return;
      }
      _inbox.push_back(beast::buffers_to_string(_buffer.data()));
      // Without this the next message would be appended to this one, and both would be queued as
      // one text.
      _buffer.consume(_buffer.size());
      startRead();
    });
  }

  // Runs an operation while the read stays pending; what arrives meanwhile goes to the inbox.
  template <class Start>
  error_code runUntil(std::chrono::steady_clock::time_point deadline, Start start) {
    error_code result = net::error::timed_out;
    bool done = false;
    start([&](error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    _ioc.restart();
    // Each pass may run the pending read's handler instead of this operation's, hence the test of
    // `done` rather than a single run.
    while (!done && _ioc.run_one_until(deadline) != 0) {
    }
    if (!done) {
      beast::get_lowest_layer(_ws).close();  // the operation cannot be left pending on a stack frame
      // Closing the socket makes the operation finish with an error. Its handler still has to run
      // here, because it refers to `result` and `done`; the result is then that error rather than
      // the initial timed_out.
      _ioc.restart();
      while (!done && _ioc.run_one() != 0) {
      }
    }
    return result;
  }

  std::uint16_t _port;
  std::string _host;
  std::string _source;
  net::io_context _ioc;
  websocket::stream<beast::tcp_stream> _ws;
  beast::flat_buffer _buffer;
  std::deque<std::string> _inbox;
  error_code _readError;
  bool _reading = false;
  bool _open = false;
  Reply _refusal;
};

WsClient::WsClient(std::uint16_t port, std::string host, std::string source)
    : _impl(std::make_unique<Impl>(port, std::move(host), std::move(source))) {}
WsClient::~WsClient() = default;

int WsClient::connect(const std::string& target, const std::string& token) { return _impl->connect(target, token); }
const Reply& WsClient::refusal() const { return _impl->refusal(); }
void WsClient::send(const nlohmann::json& message) { _impl->send(message.dump()); }
void WsClient::sendText(const std::string& text) { _impl->send(text); }
// Throws on a message that is not JSON; receiveText() returns it unparsed.
nlohmann::json WsClient::receive(std::chrono::milliseconds timeout) {
  return nlohmann::json::parse(_impl->receive(timeout));
}
std::string WsClient::receiveText(std::chrono::milliseconds timeout) { return _impl->receive(timeout); }
std::optional<std::string> WsClient::tryReceiveText(std::chrono::milliseconds timeout) {
  return _impl->tryReceive(timeout);
}
bool WsClient::closed() const { return _impl->closed(); }
std::optional<int> WsClient::closeCode() const { return _impl->closeCode(); }
void WsClient::close() { _impl->close(); }

}  // namespace kovrel::server::testing
