/*
 * Runs HTTP requests as coroutines over one network manager and turns JSON answers into values and
 * refusals into Exceptions. Api::call builds the request, fetches the session token where one is
 * needed, awaits Transport::send, then passes a 2xx reply to jsonBody and another status to
 * throwRefusal. While send waits, its reply is listed in _inFlight so that shutDown can abort it,
 * and once shutDown has run, send refuses new requests. An HTTP error status leaves send as an
 * ordinary reply; only a missing answer or a time-out throws there.
 */
#include "transport.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <memory>

#include <QCoroNetworkReply>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"

namespace kovrel::cloud::client::detail {

namespace {

// Deletion waits for the event loop because the coroutine that owns the reply may be running
// inside one of the reply's own signals.
struct DeleteLater {
  void operator()(QObject* object) const { object->deleteLater(); }
};

// The code throwRefusal starts from. Redirects are not followed, so a 302 also lands here and,
// like a 500, becomes kInternal.
std::string codeForStatus(int status) {
  switch (status) {
    case 400: return code::kInvalidArgument;
    case 401: return code::kUnauthenticated;
    case 403: return code::kPermissionDenied;
    case 404: return code::kNotFound;
    case 409: return code::kAborted;
    case 412: return code::kFailedPrecondition;
    case 413:
    case 429:
    case 431: return code::kResourceExhausted;
    case 501: return code::kUnimplemented;
    case 503: return code::kUnavailable;
    case 504: return code::kDeadlineExceeded;
    default: return code::kInternal;
  }
}

}  // namespace

Transport::Transport(QString serverAddress, QObject* parent) : QObject(parent), _serverAddress(std::move(serverAddress)) {
  while (_serverAddress.endsWith('/')) _serverAddress.chop(1);
  // Replies are read by their coroutines; the manager must not follow redirects on its own.
  _network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

Transport::~Transport() { shutDown(); }

QUrl Transport::url(const QString& path) const { return QUrl(_serverAddress + path); }

// The request is taken by value so that it lives in the coroutine frame across the await.
QCoro::Task<HttpReply> Transport::send(HttpRequest request) {
  if (_shutDown) throw Exception(code::kUnavailable, "The app is shutting down.");
  // QUrl accepts a relative URL as valid, so an address without a scheme has to be caught
  // separately.
  if (!request.url.isValid() || request.url.scheme().isEmpty()) {
    throw Exception(code::kInvalidArgument, "The server address is not a valid URL.");
  }

  QNetworkRequest networkRequest(request.url);
  if (!request.contentType.isEmpty()) networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
  if (!request.bearerToken.isEmpty()) {
    networkRequest.setRawHeader("Authorization", "Bearer " + request.bearerToken.toUtf8());
  }

  QNetworkReply* reply = nullptr;
  // A device wins over `body` and is read as it is sent. A GET goes out without a body even if one
  // was set.
  if (request.upload) {
    reply = _network.sendCustomRequest(networkRequest, request.verb, request.upload);
  } else if (request.verb == "GET") {
    reply = _network.get(networkRequest);
  } else {
    reply = _network.sendCustomRequest(networkRequest, request.verb, request.body);
  }
  std::unique_ptr<QNetworkReply, DeleteLater> owner(reply);
  _inFlight.push_back(reply);

  // The timer belongs to the reply: aborting resumes this coroutine from inside the timer's
  // signal, so the timer must not be destroyed by the coroutine's own scope.
  auto timedOut = std::make_shared<bool>(false);
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  // The flag is set before abort(), because abort() resumes the coroutine, which reads the flag,
  // before it returns.
  QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
    *timedOut = true;
    reply->abort();
  });
  timer->start(request.timeout);
  if (request.uploadProgress || request.timeoutSinceProgress) {
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer,
                     [timer, since = request.timeoutSinceProgress, progress = request.uploadProgress,
                      timeout = request.timeout](qint64 sent, qint64 total) {
                       // Restarting moves the deadline: with a 30 s time-out, progress at 20 s
                       // allows until 50 s. The wait for the answer after the last progress gets a
                       // full time-out too.
                       if (since) timer->start(timeout);
                       if (progress && total > 0) progress(sent, total);
                     });
  }

  // The Transport may be gone when the coroutine resumes, so from here on its members are reached
  // through this pointer only.
  QPointer<Transport> self(this);
  co_await reply;
  if (Transport* alive = self.data()) std::erase(alive->_inFlight, reply);
  // The reply and its timer live on until the deferred deletion, so a timer left running could
  // still fire.
  timer->stop();

  if (*timedOut) throw Exception(code::kDeadlineExceeded, "The server did not answer in time.");
  // The presence of a status decides, not the reply's error state: Qt reports a 404 as an error
  // too, yet here it is a reply.
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) throw Exception(code::kUnavailable, reply->errorString().toStdString());
  co_return HttpReply{status.toInt(), reply->readAll()};
}

void Transport::shutDown() {
  // Set first, so that a coroutine resumed by an abort below cannot start another request.
  _shutDown = true;
  // abort() finishes the reply at once and resumes its coroutine, which removes it from the set.
  const auto replies = _inFlight;
  for (QNetworkReply* reply : replies) reply->abort();
  _inFlight.clear();
}

void throwRefusal(const HttpReply& reply) {
  std::string code = codeForStatus(reply.status);
  std::string message;
  try {
    const Json body = wire::parse(std::string_view(reply.body.constData(), static_cast<std::size_t>(reply.body.size())));
    if (body.is_object()) {
      if (auto error = body.find("error"); error != body.end() && error->is_object()) {
        // REST refusals name the code "code"; callable functions answer it as "status".
        const Json& refusal = *error;
        // The type is checked as well: {"error": {"code": 404, "status": "not-found"}} skips the
        // number and yields "not-found".
        if (refusal.contains("code") && refusal["code"].is_string()) {
          code = refusal["code"].get<std::string>();
        } else if (refusal.contains("status") && refusal["status"].is_string()) {
          code = refusal["status"].get<std::string>();
        }
        if (refusal.contains("message") && refusal["message"].is_string()) message = refusal["message"].get<std::string>();
      }
    }
  } catch (const std::exception&) {
    // Not a JSON refusal (a proxy's page, say): the status's code stands.
  }
  if (message.empty()) message = "The server refused the request (HTTP " + std::to_string(reply.status) + ").";
  throw Exception(std::move(code), std::move(message));
}

Json jsonBody(const HttpReply& reply) {
  if (reply.body.isEmpty()) return Json::object();
  try {
    return wire::parse(std::string_view(reply.body.constData(), static_cast<std::size_t>(reply.body.size())));
  } catch (const std::exception& error) {
    throw Exception(code::kInternal, std::string("The server's answer is not valid JSON: ") + error.what());
  }
}

QByteArray toBytes(const Json& json) {
  const std::string text = json.dump();
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QCoro::Task<Json> Api::call(QByteArray verb, QString path, std::optional<Json> body, Access access,
                            std::optional<QString> token, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.timeout = timeout;
  request.verb = std::move(verb);
  request.url = _transport.url(path);
  if (body) {
    request.body = toBytes(*body);
    request.contentType = "application/json";
  }
  // A given token wins whatever the access, and an empty one sends no Authorization header. The
  // time-out starts in send, so fetching the session token does not count towards it.
  if (token) {
    request.bearerToken = *token;
  } else if (access == Access::Session) {
    request.bearerToken = co_await sessionToken();
  }
  const HttpReply reply = co_await _transport.send(std::move(request));
  if (reply.status / 100 != 2) {
    // Must come first, since throwRefusal does not return.
    if (access == Access::Session) noteRefusal(reply);
    throwRefusal(reply);
  }
  co_return jsonBody(reply);
}

QCoro::Task<QString> Api::sessionToken() {
  if (!_auth) co_return QString();
  co_return co_await _auth->idToken();
}

// Decodes the body by letting throwRefusal throw and reading the code it chose. A 401 with a code
// other than these two leaves the session alone.
void Api::noteRefusal(const HttpReply& reply) {
  if (!_auth || reply.status != 401) return;
  try {
    throwRefusal(reply);
  } catch (const Exception& refusal) {
    if (refusal.code() == code::kInvalidToken || refusal.code() == code::kExpiredToken) _auth->sessionTokenRefused();
  }
}

}  // namespace kovrel::cloud::client::detail
