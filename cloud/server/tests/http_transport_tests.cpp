// The transport in-process: a Server with a small Router of test routes, reached over loopback by
// the same clients the integration tests use.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "http/server.h"
#include "kovrel/cloud/error.h"
#include "support/http_client.h"

namespace {

namespace fs = std::filesystem;
using kovrel::server::Caller;
using kovrel::server::testing::HttpClient;
using kovrel::server::testing::Reply;
using kovrel::server::testing::WsClient;
namespace http = kovrel::server::http;
namespace cloud = kovrel::cloud;
using nlohmann::json;

// Runs a real server on a loopback port and checks what clients see on the wire: statuses and
// error codes, limits, keep-alive, uploads, downloads, WebSockets, shutdown and TLS. The fixture
// registers its routes before each test; the test then starts the server, with options of its own
// where it needs them, and the teardown stops it. Handlers run on the server's side, away from the
// test's thread, so what both touch is an atomic or guarded by a mutex. This limit of 8 MiB is set
// on the upload route and exceeded by one byte in the upload test.
constexpr std::size_t kUploadLimit = 8 << 20;

// The first term repeats every 256 bytes, and the second shifts it by one every 977, so that lost
// or swapped blocks change the content. Byte 256 is 0 like byte 0, but byte 1024 is 1.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return bytes;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Echoes every text; "close:N" sends N farewells and then closes from the server's side.
class EchoHandler : public http::SocketHandler {
 public:
  // Keeps a reference to the fixture's counter, so the fixture must outlive the handler; stopping
  // the server in TearDown sees to that.
  EchoHandler(std::shared_ptr<http::Outbox> outbox, std::atomic<int>& closedCount)
      : _outbox(std::move(outbox)), _closedCount(closedCount) {}

  void receive(std::string_view text) override {
    if (text.starts_with("close:")) {
      // "close:3" has its number from index 6 on, so this sends "bye 0" to "bye 2" and then
      // closes.
      int n = std::stoi(std::string(text.substr(6)));
      for (int i = 0; i < n; ++i) _outbox->send("bye " + std::to_string(i));
      _outbox->close();
      return;
    }
    _outbox->send(std::string(text));
  }
  void drained() override {}
  void closed() override {
    // Released before the count goes up: a test that sees the new count knows this handler no
    // longer holds its outbox.
    _outbox.reset();
    ++_closedCount;
  }

 private:
  std::shared_ptr<http::Outbox> _outbox;
  std::atomic<int>& _closedCount;
};

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test runs that go on at the same time out of each
    // other's files.
    _tmp = fs::temp_directory_path() / ("kovrel-http-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(_tmp / "uploads");
    addRoutes();
  }

  void TearDown() override {
    // The server goes first, since its threads may still use the upload directory. The error code
    // keeps a failed removal from throwing.
    stopServer();
    std::error_code ec;
    fs::remove_all(_tmp, ec);
  }

  // Address, port, threads and upload directory are overwritten here, so a test's own options
  // count only for the other fields, such as maxConnections or the TLS files.
  void startServer(http::ServerOptions options = {}) {
    options.address = "127.0.0.1";
    options.port = 0;
    options.threads = 4;
    options.tmpDir = _tmp / "uploads";
    _server = std::make_unique<http::Server>(options, _router);
    // Set before the thread starts running the server, so that no connection can arrive without an
    // acceptor.
    _server->setSocketAcceptor([this](const Caller& caller, std::shared_ptr<http::Outbox> outbox) {
      // Queued before the handler exists, so this greeting is the first text on every socket.
      // Tests have to read it before they look for echoes. It must also come before the outbox is
      // moved away.
      outbox->send(json{{"hello", caller.uid}}.dump());
      return std::make_shared<EchoHandler>(std::move(outbox), _closedCount);
    });
    _thread = std::thread([this] { _server->run(); });
  }

  void stopServer() {
    // Makes a second call do nothing: a test may stop the server itself, and TearDown calls this
    // again.
    if (!_server) return;
    _server->stop();
    // run() has to return before the server it runs on is destroyed, hence stop, join and reset in
    // this order.
    _thread.join();
    _server.reset();
  }

  // Valid only between startServer() and stopServer(), as it reads through the server pointer. The
  // port differs from run to run.
  std::uint16_t port() const { return _server->port(); }

  void addRoutes() {
    // Gives three outcomes to test: "good" resolves to a caller, "expired" throws its own error
    // code, and any other token resolves to nobody, which a route that needs a session reports as
    // invalid-token.
    _router.setAuthenticator([](const std::string& token) -> std::optional<Caller> {
      if (token == "good") {
        Caller caller;
        caller.uid = "u1";
        caller.email = "u1@acme.com";
        caller.domain = "acme.com";
        return caller;
      }
      if (token == "expired") throw cloud::Error(cloud::code::kExpiredToken, "The session has expired.");
      return std::nullopt;
    });
    // Lets a route be reached without a session. The options for the small and upload routes start
    // as copies of this one, so they are open too.
    http::RouteOptions open;
    open.open = true;

    _router.add(
        http::Method::Get, "/info",
        [](http::Request& request) -> boost::asio::awaitable<http::Response> {
          // A null pointer means the header was not sent; it is reported as JSON null, which keeps
          // it apart from an empty value.
          const std::string* test = request.header("x-test");
          co_return http::Response::json({{"baseUrl", request.baseUrl},
                                          {"remote", request.remoteAddress},
                                          {"uid", request.caller ? json(request.caller->uid) : json()},
                                          {"xTest", test ? json(*test) : json()}});
        },
        open);
    // Registered without options, so it needs a session, unlike the other routes here.
    _router.add(http::Method::Post, "/private", [](http::Request& request) -> boost::asio::awaitable<http::Response> {
      co_return http::Response::json({{"uid", request.requireCaller().uid}, {"body", request.jsonBody()}});
    });
    http::RouteOptions small = open;
    small.bodyLimit = 1024;
    _router.add(
        http::Method::Post, "/small",
        [](http::Request& request) -> boost::asio::awaitable<http::Response> {
          co_return http::Response::json({{"size", request.body.size()}});
        },
        small);
    _router.add(
        http::Method::Get, "/items/*",
        [](http::Request& request) -> boost::asio::awaitable<http::Response> {
          co_return http::Response::json({{"rest", request.routeRest}, {"path", request.path}, {"query", request.query}});
        },
        open);
    _router.add(
        http::Method::Get, "/throws",
        [](http::Request&) -> boost::asio::awaitable<http::Response> {
          throw std::runtime_error("a secret that must not reach the client");
          // Never reached, but the co_return makes the lambda a coroutine. Without it the
          // exception would leave the call itself and not the awaiting of its result.
          co_return http::Response{};
        },
        open);
    _router.add(
        http::Method::Get, "/refuses",
        [](http::Request&) -> boost::asio::awaitable<http::Response> {
          throw cloud::Error(cloud::code::kPermissionDenied, "Missing or insufficient permissions.");
          // Unreachable for the same reason as in the route above: it keeps the lambda a
          // coroutine.
          co_return http::Response{};
        },
        open);

    http::RouteOptions upload = open;
    // The body goes to a temporary file named by request.bodyFile, and request.body stays empty.
    upload.streamBody = true;
    upload.bodyLimit = kUploadLimit;
    _router.add(
        http::Method::Put, "/upload",
        [this](http::Request& request) -> boost::asio::awaitable<http::Response> {
          // The handler suspends nowhere while it holds this lock. It has to read the file now,
          // because the file is removed once the handler returns.
          std::lock_guard lock(_uploadMutex);
          _uploadFile = request.bodyFile;
          _uploadBytes = readFile(request.bodyFile);
          co_return http::Response::json({{"size", _uploadBytes.size()}, {"inMemory", request.body.size()}});
        },
        upload);
    _router.add(
        http::Method::Get, "/file",
        [this](http::Request&) -> boost::asio::awaitable<http::Response> {
          http::Response response;
          response.contentType = "image/png";
          // Only the path is handed over; whether the file exists is found out by the server when
          // it answers.
          response.filePath = (_tmp / "download.bin").string();
          co_return response;
        },
        open);
  }

  fs::path _tmp;
  http::Router _router;
  std::unique_ptr<http::Server> _server;
  std::thread _thread;
  std::atomic<int> _closedCount{0};
  // Guards the two strings below, written by the upload handler and read by the test.
  std::mutex _uploadMutex;
  std::string _uploadFile;
  std::string _uploadBytes;
};

TEST_F(Transport, RefusalsAreJsonErrorsWithTheirStatus) {
  startServer();
  HttpClient client(port());
  struct Case {
    std::string method, target, token;
    int status;
    std::string code;
  } cases[] = {
      {"GET", "/nope", "", 404, "not-found"},
      {"GET", "/private", "good", 405, "invalid-argument"},
      {"PATCH", "/info", "", 405, "invalid-argument"},
      {"GET", "/items/%zz", "", 400, "invalid-argument"},
      {"GET", "/items/a%2", "", 400, "invalid-argument"},
      {"GET", "/items/a?x=%G1", "", 400, "invalid-argument"},
      {"GET", "/items/a%00b", "", 400, "invalid-argument"},
      {"POST", "/private", "", 401, "unauthenticated"},
      {"POST", "/private", "made-up", 401, "invalid-token"},
      {"POST", "/private", "expired", 401, "expired-token"},
      {"GET", "/throws", "", 500, "internal"},
      {"GET", "/refuses", "", 403, "permission-denied"},
  };
  // All cases go through one client, which lets the check after the loop show that the connection
  // survived every refusal.
  for (const auto& c : cases) {
    HttpClient::Headers headers;
    // An empty token sends no header at all, which is what separates "unauthenticated" from
    // "invalid-token" in the table.
    if (!c.token.empty()) headers.emplace_back("Authorization", "Bearer " + c.token);
    // POST cases carry a valid JSON object, so their refusal comes from the token and not from the
    // body.
    Reply reply = client.request(c.method, c.target, c.method == "POST" ? "{}" : "", headers);
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.errorCode(), c.code) << reply.body;
    EXPECT_EQ(reply.headers["content-type"], "application/json");
  }
  EXPECT_EQ(client.get("/nope").json()["error"]["message"], "No such route: /nope");
  // The handler's exception text contains "secret"; the client may see the 500 but none of that
  // text.
  EXPECT_EQ(client.get("/throws").body.find("secret"), std::string::npos);
  // Every refusal above kept the connection: none of those requests had an unread body.
  EXPECT_EQ(client.connectionsOpened(), 1);
}

TEST_F(Transport, DecodesTargetsAndFillsTheRequest) {
  startServer();
  HttpClient client(port());
  // Covers several rules at once: %20 and %2F are decoded in the path, "+" means a space in the
  // query, a name without "=" gets an empty value, and of a repeated name the first value stays,
  // so x is 1 and not 2.
  auto items = client.get("/items/a%20b/c%2Fd?x=1&y=h%C3%A9+llo&flag&x=2").json();
  EXPECT_EQ(items["path"], "/items/a b/c/d");
  EXPECT_EQ(items["rest"], "a b/c/d");
  EXPECT_EQ(items["query"], (json{{"x", "1"}, {"y", "h\xC3\xA9 llo"}, {"flag", ""}}));

  auto info = client.request("GET", "/info", {}, {{"X-Test", "value"}, {"Authorization", "Bearer good"}}).json();
  EXPECT_EQ(info["remote"], "127.0.0.1");
  EXPECT_EQ(info["xTest"], "value");
  EXPECT_EQ(info["uid"], "u1");
  EXPECT_EQ(info["baseUrl"], "http://127.0.0.1:" + std::to_string(port()));

  // An open route takes a token that does not resolve as no token at all.
  EXPECT_EQ(client.get("/info", "made-up").json()["uid"], nullptr);
  // The authenticator throws for this token where it returned nothing for the one before; an open
  // route treats both alike.
  EXPECT_EQ(client.get("/info", "expired").json()["uid"], nullptr);

  // The Host header is echoed into addresses only when it is a plain host name.
  EXPECT_EQ(client.request("GET", "/info", {}, {{"Host", "chat.example.com:8417"}}).json()["baseUrl"],
            "http://chat.example.com:8417");
  // A host with other characters is dropped, and the address falls back to the server's own.
  EXPECT_EQ(client.request("GET", "/info", {}, {{"Host", "evil.example/<script>"}}).json()["baseUrl"],
            "http://127.0.0.1:" + std::to_string(port()));
}

TEST_F(Transport, MalformedJsonIsAnInvalidArgument) {
  startServer();
  HttpClient client(port());
  // A cut-off object, valid JSON that is not an object, plain text, and a complete object with
  // something after it: each must be refused.
  for (std::string body : {"{\"a\": ", "[1, 2]", "not json", "{\"a\": 1}}"}) {
    Reply reply = client.postText("/private", body, "application/json", "good");
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.errorCode(), "invalid-argument") << body;
  }
  // The counterpart: a well-formed object passes the same route, so the refusals above were due to
  // the bodies.
  EXPECT_EQ(client.post("/private", {{"a", 1}}, "good").json()["body"], (json{{"a", 1}}));
}

TEST_F(Transport, LimitsAreEnforcedBeforeTheBodyIsRead) {
  startServer();
  HttpClient client(port());
  // Exactly 1024 bytes still pass, so the limit is inclusive.
  EXPECT_EQ(client.postText("/small", std::string(1024, 'x'), "text/plain").json()["size"], 1024);

  // Declared too large: refused from the header, and the connection closes.
  Reply declared = client.postText("/small", std::string(4096, 'x'), "text/plain");
  EXPECT_EQ(declared.status, 413);
  EXPECT_EQ(declared.errorCode(), "resource-exhausted");
  // The unread body is still on its way; on a connection kept open its bytes would be taken for
  // the next request.
  EXPECT_EQ(declared.headers["connection"], "close");

  // Chunked bodies have no length up front; the limit cuts them off while they are read.
  std::string chunked = "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: 200 is 512 bytes. Four chunks make 2048, and the third already
  // passes the limit of 1024.
  for (int i = 0; i < 4; ++i) chunked += "200\r\n" + std::string(512, 'y') + "\r\n";
  chunked += "0\r\n\r\n";
  Reply cut = client.raw(chunked);
  EXPECT_EQ(cut.status, 413);
  EXPECT_EQ(cut.errorCode(), "resource-exhausted");

  Reply headers = client.raw("GET /info HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'h') + "\r\n\r\n");
  EXPECT_EQ(headers.status, 431);
  EXPECT_EQ(headers.errorCode(), "resource-exhausted");
  // The limit is for the request line and the fields together, though each alone would fit.
  const std::string target = "/info?pad=" + std::string(10000, 't');
  const std::string field = "X-Pad: " + std::string(10000, 'f') + "\r\n";
  // About 20,000 bytes in all are refused, while the next two requests, with about 10,000 each,
  // are answered.
  EXPECT_EQ(client.raw("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + field + "\r\n").status, 431);
  EXPECT_EQ(client.raw("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  EXPECT_EQ(client.raw("GET /info HTTP/1.1\r\nHost: x\r\n" + field + "\r\n").status, 200);

  // A broken request line, an unknown HTTP version, a target without its leading slash, and an
  // absolute address as target.
  for (std::string garbage : {"NOT A REQUEST\r\n\r\n", "GET /info HTTP/9.9\r\n\r\n", "GET nothing HTTP/1.1\r\nHost: x\r\n\r\n",
                              "GET http://elsewhere/info HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    Reply reply = client.raw(garbage);
    EXPECT_EQ(reply.status, 400) << garbage;
    EXPECT_EQ(reply.errorCode(), "invalid-argument") << garbage;
  }
  // The server is still fine.
  EXPECT_EQ(client.get("/info").status, 200);
}

TEST_F(Transport, KeepAliveServesManyRequestsOnOneConnection) {
  startServer();
  HttpClient client(port());
  for (int i = 0; i < 200; ++i) {
    auto reply = client.post("/private", {{"i", i}}, "good");
    // ASSERT ends the test at the first wrong answer, where EXPECT could repeat the same failure
    // up to 200 times.
    ASSERT_EQ(reply.status, 200);
    ASSERT_EQ(reply.json()["body"]["i"], i);
  }
  EXPECT_EQ(client.connectionsOpened(), 1);

  // Pipelined requests are answered in order.
  std::string two = "GET /items/one HTTP/1.1\r\nHost: x\r\n\r\nGET /items/two HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  Reply first = client.raw(two);
  EXPECT_EQ(first.json()["rest"], "one");

  // HTTP/1.0 without keep-alive gets its answer and a closed connection.
  Reply old = client.raw("GET /items/old HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.json()["rest"], "old");
}

TEST_F(Transport, StreamedUploadGoesThroughATemporaryFile) {
  startServer();
  HttpClient client(port());
  // 3 MiB, well below the route's limit of 8 MiB.
  std::string bytes = patterned(3 << 20);
  Reply reply = client.put("/upload", bytes, "application/octet-stream");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["size"], bytes.size());
  // The handler saw nothing in request.body, so the content reached it through the file alone.
  EXPECT_EQ(reply.json()["inMemory"], 0);
  {
    std::lock_guard lock(_uploadMutex);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE(_uploadBytes == bytes);
    EXPECT_EQ(fs::path(_uploadFile).parent_path(), _tmp / "uploads");
    EXPECT_FALSE(fs::exists(_uploadFile));  // removed once the handler returned
  }

  // With "Expect: 100-continue" the client waits for the go-ahead (or the refusal) first.
  Reply proceed = client.request("PUT", "/upload", "small", {{"Expect", "100-continue"}});
  EXPECT_EQ(proceed.json()["size"], 5);

  Reply tooLarge = client.put("/upload", patterned(kUploadLimit + 1), "application/octet-stream");
  EXPECT_EQ(tooLarge.status, 413);
  // Neither the finished uploads nor the refused one may leave a file behind.
  EXPECT_TRUE(fs::is_empty(_tmp / "uploads"));
}

TEST_F(Transport, FileResponsesAreStreamedFromDisk) {
  std::string bytes = patterned(1 << 20);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // anything asks for it.
  std::ofstream(_tmp / "download.bin", std::ios::binary) << bytes;
  startServer();
  HttpClient client(port());
  Reply reply = client.get("/file");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers["content-type"], "image/png");
  EXPECT_TRUE(reply.body == bytes);

  // The file was served a moment ago, so the 404 shows that it is looked up again for each
  // request.
  fs::remove(_tmp / "download.bin");
  EXPECT_EQ(client.get("/file").status, 404);
}

TEST_F(Transport, WebSocketEchoesInOrderAndClosesFromEitherSide) {
  startServer();
  WsClient ws(port());
  // 101 is the answer that switches protocols; without it there is no socket to go on with.
  ASSERT_EQ(ws.connect("/v1/listen", "good"), 101);
  EXPECT_EQ(ws.receive()["hello"], "u1");

  constexpr int kMessages = 2000;
  // All messages are sent before the first echo is read, so answers can pile up on the way and
  // must still arrive complete and in order.
  for (int i = 0; i < kMessages; ++i) ws.send({{"n", i}});
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(ws.receive()["n"], i);

  // A server-side close sends what was queued first.
  ws.sendText("close:3");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ws.receiveText(), "bye " + std::to_string(i));
  // Nothing may follow the last farewell but the close.
  EXPECT_FALSE(ws.tryReceiveText(std::chrono::seconds(5)));
  EXPECT_TRUE(ws.closed());
  // 1000 is the code for a normal closure.
  EXPECT_EQ(ws.closeCode(), 1000);

  WsClient big(port());
  ASSERT_EQ(big.connect("/v1/listen", "good"), 101);
  // Takes the greeting off first; otherwise the check below would find it and take it for an echo.
  big.receive();
  // One byte more than 1 MiB.
  big.sendText(std::string((1 << 20) + 1, 'x'));
  EXPECT_FALSE(big.tryReceiveText(std::chrono::seconds(5)));
  EXPECT_EQ(big.closeCode(), 1009);  // message too big

  // Both connections told their handler they were closed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (_closedCount < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Closing is reported from the server's side some time after the client sees it, hence the wait
  // above.
  EXPECT_EQ(_closedCount, 2);
}

TEST_F(Transport, WebSocketUpgradeNeedsAValidSessionFirst) {
  startServer();
  struct Case {
    std::string token;
    int status;
    std::string code;
  } cases[] = {{"", 401, "unauthenticated"}, {"made-up", 401, "invalid-token"}, {"expired", 401, "expired-token"}};
  for (const auto& c : cases) {
    WsClient ws(port());
    EXPECT_EQ(ws.connect("/v1/listen", c.token), c.status) << c.token;
    EXPECT_EQ(ws.refusal().errorCode(), c.code) << c.token;
  }
  HttpClient client(port());
  EXPECT_EQ(client.get("/v1/listen", "good").status, 400);  // not an upgrade
  // No handler was closed, which fits with every attempt having been turned away before a socket
  // was accepted.
  EXPECT_EQ(_closedCount, 0);
}

TEST_F(Transport, StopEndsOpenConnections) {
  startServer();
  HttpClient client(port());
  EXPECT_EQ(client.get("/info").status, 200);  // an idle keep-alive connection
  WsClient ws(port());
  ASSERT_EQ(ws.connect("/v1/listen", "good"), 101);
  ws.receive();

  stopServer();  // returns only once run() has returned
  // Needs no waiting loop, unlike the echo test: stopServer() has joined the thread of run(), so
  // the handler must have been told by now.
  EXPECT_EQ(_closedCount, 1);
  EXPECT_FALSE(ws.tryReceiveText(std::chrono::seconds(5)));
  EXPECT_TRUE(ws.closed());
}

TEST_F(Transport, RefusesConnectionsBeyondTheLimit) {
  http::ServerOptions options;
  options.maxConnections = 2;
  startServer(options);
  HttpClient first(port()), second(port());
  // Both requests are answered before the third client comes, which makes sure the server already
  // counts two connections.
  ASSERT_EQ(first.get("/info").status, 200);
  ASSERT_EQ(second.get("/info").status, 200);

  HttpClient third(port());
  Reply refused = third.raw("GET /info HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.errorCode(), "unavailable");

  // Once a connection goes, a new one is served (after the server has noticed).
  first.disconnect();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  // A refused attempt returns another status and is tried again until the freed slot is noticed.
  // "Connection: close" asks the server not to keep the connection after answering.
  while (status != 200 && std::chrono::steady_clock::now() < deadline)
    status = third.raw("GET /info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status;
  EXPECT_EQ(status, 200);
}

// --- TLS ---------------------------------------------------------------------------------------

// A self-signed certificate for "localhost", written as PEM files.
void writeSelfSignedCertificate(const fs::path& certFile, const fs::path& keyFile) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  // ASSERT macros compile only in functions returning void, so the files are named by the caller
  // and not returned.
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  // The version is stored counting from zero: 2 stands for X.509 v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  // Both times are offsets in seconds from now, so the certificate is valid for one hour.
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  // The first -1 says the text ends at its NUL, the second appends the entry at the end of the
  // name.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Using the subject as issuer makes the certificate self-signed, so a client can load it as its
  // own trust root.
  X509_set_issuer_name(cert, name);
  // Signing comes last because the signature covers every field set above. It returns the
  // signature's size, or 0 on failure.
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  FILE* out = std::fopen(certFile.c_str(), "w");
  PEM_write_X509(out, cert);
  std::fclose(out);
  out = std::fopen(keyFile.c_str(), "w");
  // No cipher is given, so the key is written unencrypted and can be loaded without a passphrase.
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  // The certificate holds its own reference to the key, so both are freed here.
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST_F(Transport, ServesTlsWhenACertificateIsConfigured) {
  writeSelfSignedCertificate(_tmp / "cert.pem", _tmp / "key.pem");
  http::ServerOptions options;
  options.tlsCertificateFile = (_tmp / "cert.pem").string();
  options.tlsKeyFile = (_tmp / "key.pem").string();
  startServer(options);
  EXPECT_EQ(_server->url(), "https://127.0.0.1:" + std::to_string(port()));

  namespace net = boost::asio;
  namespace beast = boost::beast;
  net::io_context ioc;
  net::ssl::context context(net::ssl::context::tls_client);
  context.load_verify_file((_tmp / "cert.pem").string());
  // The handshake throws if the certificate does not verify. Only the chain is checked, as no host
  // name check is set up, so a certificate for "localhost" serves a connection to 127.0.0.1.
  context.set_verify_mode(net::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(ioc, context);
  // The TCP connection has to stand before the TLS handshake can run over it.
  beast::get_lowest_layer(stream).connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port()));
  stream.handshake(net::ssl::stream_base::client);
  for (int i = 0; i < 3; ++i) {  // keep-alive over TLS
    // 11 means HTTP/1.1, where a connection stays open unless one side says otherwise; the loop
    // depends on that.
    beast::http::request<beast::http::empty_body> request{beast::http::verb::get, "/info", 11};
    request.set(beast::http::field::host, "localhost:" + std::to_string(port()));
    beast::http::write(stream, request);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> response;
    beast::http::read(stream, buffer, response);
    EXPECT_EQ(response.result_int(), 200u);
    // The scheme comes from the server's TLS setting, and host and port from the Host header sent
    // above.
    EXPECT_EQ(json::parse(response.body())["baseUrl"], "https://localhost:" + std::to_string(port()));
  }

  // Plain HTTP gets no answer from a TLS port.
  HttpClient plain(port());
  // Status 0 is how the client reports that no answer came.
  EXPECT_EQ(plain.raw("GET /info HTTP/1.1\r\nHost: x\r\n\r\n").status, 0);

  WsClient ws(port());  // nor does a plain WebSocket
  EXPECT_NE(ws.connect("/v1/listen", "good"), 101);
}

TEST(ServerOptions, RefusesUnusableTlsFiles) {
  http::Router router;
  http::ServerOptions options;
  options.port = 0;
  options.tlsCertificateFile = "/nonexistent/cert.pem";
  options.tlsKeyFile = "/nonexistent/key.pem";
  // The inner parentheses are needed: the preprocessor would split the macro's argument at the
  // comma inside the braces. The error comes from the constructor, before anything runs.
  EXPECT_THROW((http::Server{options, router}), std::runtime_error);
  // With only the certificate named, construction throws as well.
  options.tlsKeyFile.clear();
  EXPECT_THROW((http::Server{options, router}), std::runtime_error);
}

}  // namespace
