// One HTTP/1.1 connection: read a request, answer it, repeat while the client keeps the connection
// alive. Limits are enforced from the header alone, before any body byte is read, so a refused
// request costs the server nothing but the header; a connection over the server's or its
// client's limit is refused before any request is read.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "http/client_address.h"
#include "http/server_state.h"
#include "http/target.h"
#include "kovrel/cloud/error.h"

namespace kovrel::server::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
// After refusing a request whose body was not read, the server reads and discards this much of
// what the client still sends before closing: closing a socket with unread data makes the kernel
// answer with a reset, which can destroy the refusal before the client has read it.
constexpr std::size_t kLingerBytes = 8 << 20;
constexpr std::chrono::seconds kLingerTime{2};
// A refused request's body up to this size is read and dropped to keep the connection.
constexpr std::uint64_t kDiscardBytes = 64 * 1024;
constexpr std::chrono::seconds kTlsShutdownTime{5};

auto onError(error_code& ec) { return net::redirect_error(net::use_awaitable, ec); }

bool isParseError(const error_code& ec) { return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category(); }

bool methodOf(bhttp::verb verb, Method& method) {
  switch (verb) {
    case bhttp::verb::get: method = Method::Get; return true;
    case bhttp::verb::post: method = Method::Post; return true;
    case bhttp::verb::put: method = Method::Put; return true;
    case bhttp::verb::delete_: method = Method::Delete; return true;
    case bhttp::verb::options: method = Method::Options; return true;
    default: return false;
  }
}

// Client-supplied text as it may appear in a message or a log line: printable ASCII, bounded.
std::string printable(std::string_view text) {
  constexpr std::size_t kMax = 200;
  std::string out;
  out.reserve(std::min(text.size(), kMax));
  for (char c : text.substr(0, kMax)) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  if (text.size() > kMax) out += "...";
  return out;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool safeHeaderText(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

// An error as an answer even when its message is not valid UTF-8 (messages may quote input).
Response answerFor(const cloud::Error& error) {
  try {
    return Response::error(error);
  } catch (...) {
    return errorResponse(cloud::httpStatusFor(error.code()), error.code(), "The request was refused.");
  }
}

// Removes a streamed body's file once its handler is done, whatever happened; a handler that
// keeps the bytes moves the file away first.
class TempFile {
 public:
  explicit TempFile(std::string path) : _path(std::move(path)) {}
  ~TempFile() {
    std::error_code ec;
    std::filesystem::remove(_path, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

 private:
  std::string _path;
};

// Why a connection is refused at once, before any request is read.
enum class Refusal { None, ServerFull, ClientFull };

template <class Stream>
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  // The stream is built here from the socket rather than moved in: moving a beast::tcp_stream
  // allocates a second implementation and leaves the first to be destroyed on the accepting
  // thread while the session already runs.
  template <class... Args>
  HttpSession(std::shared_ptr<Server::State> state, std::string peer, ClientSlot slot, Args&&... streamArgs)
      : Connection(std::move(state)),
        _stream(std::forward<Args>(streamArgs)...),
        _executor(_stream.get_executor()),
        _peerAddress(std::move(peer)),
        _slot(std::move(slot)) {}

  net::any_io_executor executor() const { return _executor; }

  void shutdown() override {
    net::post(_executor, [self = this->shared_from_this()] {
      if (!self->_upgraded) beast::get_lowest_layer(self->_stream).close();
    });
  }

  void closeIfIdleSince(std::chrono::steady_clock::time_point cutoff) override {
    const auto since = _idleSince.load();
    if (since != 0 && since <= cutoff.time_since_epoch().count()) shutdown();
  }

  net::awaitable<void> run(Refusal refusal) {
    _state->add(this->shared_from_this());
    try {
      error_code ec;
      if constexpr (kTls) {
        beast::get_lowest_layer(_stream).expires_after(_state->options.requestTimeout);
        co_await _stream.async_handshake(net::ssl::stream_base::server, onError(ec));
        if (ec) co_return;
      }
      if (refusal == Refusal::ServerFull) {
        co_await answerAndClose(errorResponse(503, cloud::code::kUnavailable, "The server is at its connection limit."), 11);
        co_return;
      }
      if (refusal == Refusal::ClientFull) {
        co_await answerAndClose(
            errorResponse(429, cloud::code::kTooManyRequests, "Too many connections from this client; close some first."),
            11);
        co_return;
      }
      while (co_await serveOne()) {
      }
      if (_upgraded) co_return;
      co_await closeGracefully();
    } catch (const std::exception&) {
      // Nothing of the request is logged: it may hold passwords and tokens.
      if (_state->options.verbose) std::fprintf(stderr, "kovrel-cloud: HTTP session failed\n");
    }
  }

 private:
  // Reads and answers one request; false when the connection is to end.
  net::awaitable<bool> serveOne() {
    auto& socket = beast::get_lowest_layer(_stream);
    const auto& options = _state->options;
    error_code ec;

    // Between requests the connection may idle; once a request starts it must arrive in time.
    if (_buffer.size() == 0) {
      socket.expires_after(_state->busy() ? options.busyIdleTimeout : options.idleTimeout);
      _idleSince = std::chrono::steady_clock::now().time_since_epoch().count();
      std::size_t n = co_await _stream.async_read_some(_buffer.prepare(kReadChunk), onError(ec));
      _idleSince = 0;
      if (ec) co_return false;
      _buffer.commit(n);
    }
    socket.expires_after(options.requestTimeout);

    bhttp::request_parser<bhttp::empty_body> head;
    head.header_limit(static_cast<std::uint32_t>(options.headerLimit));
    // The route's limit is applied once the route is known. (Not boost::none: the parser compares
    // the Content-Length with the optional, and every length is greater than none.)
    head.body_limit(std::numeric_limits<std::uint64_t>::max());
    // The parser limits the request line and the fields each on its own; the limit is for both.
    const std::size_t headerBytes = co_await bhttp::async_read_header(_stream, _buffer, head, onError(ec));
    if (ec == bhttp::error::header_limit || (!ec && headerBytes > options.headerLimit)) {
      co_await answerAndClose(errorResponse(431, cloud::code::kResourceExhausted, "The request headers are too large."), 11);
      co_return false;
    }
    if (ec) {
      if (isParseError(ec) && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
        co_await answerAndClose(errorResponse(400, cloud::code::kInvalidArgument, "Malformed HTTP request."), 11);
      co_return false;
    }

    auto started = options.verbose ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    const auto& message = head.get();
    const unsigned version = message.version();
    const bhttp::verb verb = message.method();
    const bool hasBody = !head.is_done();
    // A refusal before the body: a small body is read and dropped so that the connection can
    // stay (a client with an expired token retries on it); any other closes the connection.
    auto refuse = [&](Response response) -> net::awaitable<bool> {
      const bool keepAlive = message.keep_alive();
      if ((hasBody && !co_await discardBody(head)) || !keepAlive) {
        co_await answerAndClose(std::move(response), version);
        co_return false;
      }
      co_return co_await write(response, version, true);
    };

    auto target = parseTarget(message.target());
    if (!target) co_return co_await refuse(errorResponse(400, cloud::code::kInvalidArgument, "Malformed request target."));
    if (target->path == kListenPath) co_return co_await upgrade(head);

    Method method = Method::Get;
    bool knownMethod = methodOf(message.method(), method);
    auto match = _state->router.find(method, target->path);
    if (!knownMethod) match.handler = nullptr;
    if (!match.handler) {
      if (match.pathKnown)
        co_return co_await refuse(errorResponse(405, cloud::code::kInvalidArgument,
                                                "Method not allowed for " + printable(target->path)));
      co_return co_await refuse(errorResponse(404, cloud::code::kNotFound, "No such route: " + printable(target->path)));
    }
    const RouteOptions& route = *match.options;
    if (auto length = head.content_length(); length && *length > route.bodyLimit) {
      co_await answerAndClose(errorResponse(413, cloud::code::kResourceExhausted, "The request body is too large."), version);
      co_return false;
    }

    Request request;
    request.method = method;
    request.path = std::move(target->path);
    request.query = std::move(target->query);
    request.routeRest = std::move(match.rest);
    request.remoteAddress = clientAddress(_peerAddress, message["X-Forwarded-For"], options.trustedProxies);
    for (const auto& field : message) request.headers.emplace(lowerCase(field.name_string()), std::string(field.value()));
    auto host = message[bhttp::field::host];
    request.baseUrl = _state->scheme + "://" + (isSafeHost(host) ? std::string(host) : _state->listenHost);

    if (auto refusal = authenticate(message[bhttp::field::authorization], request.caller); refusal && !route.open)
      co_return co_await refuse(answerFor(*refusal));

    if (hasBody && beast::iequals(message[bhttp::field::expect], "100-continue")) {
      bhttp::response<bhttp::empty_body> proceed{bhttp::status::continue_, version};
      co_await bhttp::async_write(_stream, proceed, onError(ec));
      if (ec) co_return false;
    }
    const bool keepAlive = message.keep_alive();

    Response response;
    if (route.streamBody) {
      request.bodyFile = _state->newUploadPath().string();
      TempFile removeAfterwards(request.bodyFile);
      bhttp::request_parser<bhttp::file_body> parser(std::move(head));
      parser.body_limit(route.bodyLimit);
      parser.get().body().open(request.bodyFile.c_str(), beast::file_mode::write, ec);
      if (ec) {
        std::fprintf(stderr, "kovrel-cloud: cannot create a file in %s for an upload\n", options.tmpDir.c_str());
        co_await answerAndClose(errorResponse(500, cloud::code::kInternal, "The upload could not be stored."), version);
        co_return false;
      }
      // A large upload may take long; what must not stall is each part of it.
      while (!parser.is_done()) {
        socket.expires_after(options.requestTimeout);
        co_await bhttp::async_read_some(_stream, _buffer, parser, onError(ec));
        if (ec) co_return co_await bodyFailed(ec, version);
      }
      parser.get().body().file().close(ec);
      response = co_await callHandler(*match.handler, request);
    } else {
      if (hasBody) {
        bhttp::request_parser<bhttp::string_body> parser(std::move(head));
        parser.body_limit(route.bodyLimit);
        co_await bhttp::async_read(_stream, _buffer, parser, onError(ec));
        if (ec) co_return co_await bodyFailed(ec, version);
        request.body = std::move(parser.get().body());
      }
      response = co_await callHandler(*match.handler, request);
    }

    if (options.verbose) {
      auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
      // The path only: queries may carry download tokens.
      std::fprintf(stderr, "%s %s %d %lldus\n", std::string(bhttp::to_string(verb)).c_str(), printable(request.path).c_str(),
                   response.status, static_cast<long long>(micros.count()));
    }
    co_return co_await write(response, version, keepAlive);
  }

  // Resolves the bearer token into `caller`. Returns the refusal a non-open route answers with.
  std::optional<cloud::Error> authenticate(std::string_view authorization, std::optional<Caller>& caller) {
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization.empty()) return cloud::Error(cloud::code::kUnauthenticated, "This request needs a signed-in user.");
    if (authorization.size() <= kBearer.size() || !beast::iequals(authorization.substr(0, kBearer.size()), kBearer))
      return cloud::Error(cloud::code::kUnauthenticated, "The Authorization header must be a Bearer token.");
    const auto& authenticator = _state->router.authenticator();
    if (!authenticator) return cloud::Error(cloud::code::kInvalidToken, "The session token is not valid.");
    try {
      caller = authenticator(std::string(authorization.substr(kBearer.size())));
    } catch (const cloud::Error& error) {
      return error;  // e.g. expired-token, which says more than invalid-token
    } catch (const std::exception&) {
      std::fprintf(stderr, "kovrel-cloud: the authenticator failed\n");
      return cloud::Error(cloud::code::kUnavailable, "Sessions cannot be checked right now.");
    }
    if (!caller) return cloud::Error(cloud::code::kInvalidToken, "The session token is not valid.");
    return std::nullopt;
  }

  net::awaitable<Response> callHandler(const Handler& handler, Request& request) {
    try {
      co_return co_await handler(request);
    } catch (const cloud::Error& error) {
      co_return answerFor(error);
    } catch (...) {
      // The route only: bodies, headers and exception texts may quote passwords and tokens.
      std::fprintf(stderr, "kovrel-cloud: internal error in %s\n", printable(request.path).c_str());
      co_return errorResponse(500, cloud::code::kInternal, "Internal error.");
    }
  }

  // Reads a small body that is refused anyway; false when it is large, chunked or unreadable.
  net::awaitable<bool> discardBody(bhttp::request_parser<bhttp::empty_body>& head) {
    auto length = head.content_length();
    if (!length || *length > kDiscardBytes) co_return false;
    bhttp::request_parser<bhttp::string_body> parser(std::move(head));
    parser.body_limit(kDiscardBytes);
    error_code ec;
    co_await bhttp::async_read(_stream, _buffer, parser, onError(ec));
    co_return !ec;
  }

  net::awaitable<bool> bodyFailed(const error_code& ec, unsigned version) {
    if (ec == bhttp::error::body_limit)
      co_await answerAndClose(errorResponse(413, cloud::code::kResourceExhausted, "The request body is too large."), version);
    else if (isParseError(ec) && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
      co_await answerAndClose(errorResponse(400, cloud::code::kInvalidArgument, "Malformed request body."), version);
    co_return false;
  }

  // `GET /v1/listen`: the caller is authenticated before the upgrade, so a refused client never
  // holds a WebSocket.
  net::awaitable<bool> upgrade(bhttp::request_parser<bhttp::empty_body>& head) {
    const auto& message = head.get();
    const unsigned version = message.version();
    auto refuse = [&](Response response) -> net::awaitable<bool> {
      co_await answerAndClose(std::move(response), version);
      co_return false;
    };
    if (message.method() != bhttp::verb::get || !beast::websocket::is_upgrade(message))
      co_return co_await refuse(errorResponse(400, cloud::code::kInvalidArgument, "This address expects a WebSocket upgrade."));
    std::optional<Caller> caller;
    if (auto refusal = authenticate(message[bhttp::field::authorization], caller)) co_return co_await refuse(answerFor(*refusal));
    if (!_state->socketAcceptor)
      co_return co_await refuse(errorResponse(503, cloud::code::kUnavailable, "Live subscriptions are not available."));

    beast::get_lowest_layer(_stream).expires_never();  // the WebSocket keeps its own time-outs
    _upgraded = true;
    if constexpr (kTls) {
      startWebSocketSession<TlsStream>(_state, std::move(_stream), head.release(), std::move(*caller), std::move(_slot));
    } else {
      // The socket moves on, not the tcp_stream (see the constructor); the WebSocket builds its
      // own around it.
      startWebSocketSession<PlainStream>(_state, _stream.release_socket(), head.release(), std::move(*caller),
                                         std::move(_slot));
    }
    co_return false;
  }

  net::awaitable<bool> write(Response& response, unsigned version, bool keepAlive) {
    error_code ec;
    auto& socket = beast::get_lowest_layer(_stream);
    if (!response.filePath.empty()) {
      bhttp::response<bhttp::file_body> message;
      message.body().open(response.filePath.c_str(), beast::file_mode::scan, ec);
      if (!ec) {
        fill(message, response, version, keepAlive);
        bhttp::response_serializer<bhttp::file_body> serializer(message);
        while (!serializer.is_done()) {
          socket.expires_after(_state->options.requestTimeout);
          co_await bhttp::async_write_some(_stream, serializer, onError(ec));
          if (ec) co_return false;
        }
        co_return keepAlive;
      }
      response = errorResponse(404, cloud::code::kNotFound, "The file is no longer stored.");
    }
    bhttp::response<bhttp::string_body> message;
    message.body() = std::move(response.body);
    fill(message, response, version, keepAlive);
    socket.expires_after(_state->options.requestTimeout);
    co_await bhttp::async_write(_stream, message, onError(ec));
    co_return !ec && keepAlive;
  }

  template <class Message>
  static void fill(Message& message, const Response& response, unsigned version, bool keepAlive) {
    message.version(version);
    message.result(static_cast<unsigned>(response.status));
    if (safeHeaderText(response.contentType)) message.set(bhttp::field::content_type, response.contentType);
    for (const auto& [name, value] : response.headers)
      if (!name.empty() && safeHeaderText(name) && safeHeaderText(value)) message.set(name, value);
    message.keep_alive(keepAlive);
    message.prepare_payload();
  }

  net::awaitable<void> answerAndClose(Response response, unsigned version) {
    co_await write(response, version, false);
    auto& socket = beast::get_lowest_layer(_stream);
    error_code ec;
    if constexpr (kTls) {
      co_await closeGracefully();
    } else {
      socket.socket().shutdown(tcp::socket::shutdown_send, ec);
      socket.expires_after(kLingerTime);
      std::size_t drained = 0;
      _buffer.clear();
      while (!ec && drained < kLingerBytes) {
        drained += co_await _stream.async_read_some(_buffer.prepare(kReadChunk), onError(ec));
      }
      socket.close();
    }
  }

  net::awaitable<void> closeGracefully() {
    error_code ec;
    auto& socket = beast::get_lowest_layer(_stream);
    if constexpr (kTls) {
      socket.expires_after(kTlsShutdownTime);
      co_await _stream.async_shutdown(onError(ec));
    } else {
      socket.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  Stream _stream;
  net::any_io_executor _executor;  // kept apart: `_stream` is moved away by an upgrade
  beast::flat_buffer _buffer;
  std::string _peerAddress;
  ClientSlot _slot;  // handed on at an upgrade
  // When the wait for the next request began (steady clock ticks), 0 while a request is served.
  std::atomic<std::chrono::steady_clock::rep> _idleSince{0};
  bool _upgraded = false;
};

template <class Stream, class... Args>
void start(std::shared_ptr<Server::State> state, Refusal refusal, std::string peer, ClientSlot slot,
           Args&&... streamArgs) {
  auto session = std::make_shared<HttpSession<Stream>>(std::move(state), std::move(peer), std::move(slot),
                                                       std::forward<Args>(streamArgs)...);
  net::co_spawn(session->executor(), [session, refusal] { return session->run(refusal); }, net::detached);
}

}  // namespace

void startHttpSession(std::shared_ptr<Server::State> state, tcp::socket socket) {
  error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  std::string peer = ec ? std::string() : normalizedAddress(endpoint.address().to_string());
  Refusal refusal = state->connections >= state->options.maxConnections ? Refusal::ServerFull : Refusal::None;
  ClientSlot slot;
  if (refusal == Refusal::None && !isTrustedProxy(peer, state->options.trustedProxies)) {
    auto taken = state->takeClientSlot(state, peer);
    if (taken) {
      slot = std::move(*taken);
    } else {
      refusal = Refusal::ClientFull;
    }
  }
  if (state->tls) {
    auto& context = *state->tls;
    start<TlsStream>(std::move(state), refusal, std::move(peer), std::move(slot), std::move(socket), context);
  } else {
    start<PlainStream>(std::move(state), refusal, std::move(peer), std::move(slot), std::move(socket));
  }
}

}  // namespace kovrel::server::http
