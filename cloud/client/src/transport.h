#pragma once

// The HTTP edge of the client: every request to kovrel-cloud goes through Transport::send, which
// maps what can go wrong below HTTP to the client's codes (no answer: "unavailable"; no answer
// in time: "deadline-exceeded"), and through Api, which adds the session token and turns refusals
// into Exceptions. Nothing here retries: a refused or failed request fails its caller.
//
// Shutdown: App calls Transport::shutDown() before it destroys its clients, so every request
// under way completes (as "unavailable") while the objects its coroutine touches still exist.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

class QIODevice;
class QNetworkReply;

namespace kovrel::cloud::client {
class Auth;
}

namespace kovrel::cloud::client::detail {

using Json = nlohmann::json;

inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};

struct HttpRequest {
  QByteArray verb = "GET";
  QUrl url;
  QByteArray body;
  // A streamed body (an upload) in place of `body`; it must outlive the request.
  QIODevice* upload = nullptr;
  QByteArray contentType;
  QString bearerToken;  // empty: no Authorization header
  std::chrono::milliseconds timeout = kRequestTimeout;
  // Uploads count the time-out from the last progress, so a large file on a slow link does not
  // fail while it is still moving.
  bool timeoutSinceProgress = false;
  std::function<void(qint64 sent, qint64 total)> uploadProgress;
};

struct HttpReply {
  int status = 0;
  QByteArray body;
};

class Transport : public QObject {
 public:
  Transport(QString serverAddress, QObject* parent = nullptr);
  ~Transport() override;

  // "<serverAddress><path>"; `path` starts with "/" and is already percent-encoded.
  QUrl url(const QString& path) const;
  const QString& serverAddress() const { return _serverAddress; }

  // Throws Exception("unavailable") when no HTTP answer came, "deadline-exceeded" when none came
  // in time. Any HTTP status is a reply, not an exception.
  QCoro::Task<HttpReply> send(HttpRequest request);

  // Ends every request under way; later requests fail at once with "unavailable".
  void shutDown();

  QNetworkAccessManager& network() { return _network; }

 private:
  QString _serverAddress;
  QNetworkAccessManager _network;
  std::vector<QNetworkReply*> _inFlight;
  bool _shutDown = false;
};

// The Exception for a non-2xx reply: the code and message of the body's "error" object (its
// "code", or "status" as callable functions answer), else one derived from the HTTP status.
[[noreturn]] void throwRefusal(const HttpReply& reply);
// The JSON body of a 2xx reply (an empty body reads as {}); a malformed one is "internal".
Json jsonBody(const HttpReply& reply);
QByteArray toBytes(const Json& json);

// Session-aware JSON requests to the server.
class Api {
 public:
  explicit Api(Transport& transport) : _transport(transport) {}

  void setAuth(Auth* auth) { _auth = auth; }
  Transport& transport() { return _transport; }

  enum class Access { Open, Session };

  // POSTs (or GETs when `body` is empty) to `path`; returns the 2xx body, throws the refusal.
  // With Access::Session the current id token is sent (none when signed out, and the server
  // decides). `token` overrides the current one.
  QCoro::Task<Json> call(QByteArray verb, QString path, std::optional<Json> body, Access access,
                         std::optional<QString> token = std::nullopt,
                         std::chrono::milliseconds timeout = kRequestTimeout);

  // The id token to send for the current session (empty when signed out).
  QCoro::Task<QString> sessionToken();
  // Lets Auth know the server refused a token, so that it refreshes the session (or signs out).
  void noteRefusal(const HttpReply& reply);

 private:
  Transport& _transport;
  Auth* _auth = nullptr;
};

}  // namespace kovrel::cloud::client::detail
