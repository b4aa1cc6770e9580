#pragma once

// Synchronous clients of a kovrel-cloud server for tests: HTTP/1.1 with keep-alive, and one
// WebSocket. Every call has a deadline (15 s by default) so that a broken server fails the test
// instead of hanging it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovrel::server::testing {

inline constexpr std::chrono::seconds kClientTimeout{15};

struct Reply {
  int status = 0;  // 0: the server closed the connection without an answer
  std::string body;
  std::map<std::string, std::string> headers;  // lower-cased names

  // The body as JSON; throws when it is not.
  nlohmann::json json() const;
  // The error code of a PROTOCOL.md error body, or "" when the body is not one.
  std::string errorCode() const;
  const std::string* header(const std::string& lowerCaseName) const;
};

class HttpClient {
 public:
  // `source`: the local address its connections come from ("127.0.0.2", say, to be another
  // client of a server on the loopback); the system's choice when empty.
  explicit HttpClient(std::uint16_t port, std::string host = "127.0.0.1", std::string source = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Reply get(const std::string& target, const std::string& token = "");
  Reply post(const std::string& target, const nlohmann::json& body, const std::string& token = "");
  // A POST whose body is sent as it is (malformed JSON, forms).
  Reply postText(const std::string& target, std::string body, const std::string& contentType = "application/json",
                 const std::string& token = "");
  Reply put(const std::string& target, std::string bytes, const std::string& contentType, const std::string& token = "");

  using Headers = std::vector<std::pair<std::string, std::string>>;
  Reply request(const std::string& method, const std::string& target, std::string body = {}, Headers headers = {});

  // Writes `bytes` as they are on a new connection and reads one answer (or status 0 when the
  // server closes without one). The kept-alive connection is not touched.
  Reply raw(const std::string& bytes);

  void disconnect();
  // How many TCP connections this client has opened so far (keep-alive tests).
  int connectionsOpened() const;

  std::uint16_t port() const;
  const std::string& host() const;

 private:
  class Impl;
  std::unique_ptr<Impl> _impl;
};

class WsClient {
 public:
  explicit WsClient(std::uint16_t port, std::string host = "127.0.0.1", std::string source = {});
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Upgrades `target` with `Authorization: Bearer <token>` (none when empty). Returns 101 when
  // the server accepted, else the status of its refusal (0 when it sent none); refusal() holds
  // that answer.
  int connect(const std::string& target = "/v1/listen", const std::string& token = "");
  const Reply& refusal() const;

  void send(const nlohmann::json& message);
  void sendText(const std::string& text);
  // The next message, waiting up to `timeout`; throws std::runtime_error when none comes or the
  // connection ends (closed() then tells which).
  nlohmann::json receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string receiveText(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next message if one comes within `timeout`.
  std::optional<std::string> tryReceiveText(std::chrono::milliseconds timeout);
  // Whether the server ended the connection (after the messages already received).
  bool closed() const;
  // The close code the server sent, if it sent one.
  std::optional<int> closeCode() const;
  void close();

 private:
  class Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace kovrel::server::testing
