/*
 * Reaches server functions in two ways. https() sends a request below a base address and returns
 * status and body as they came; callCallable() goes through Api with encoded fields and returns a
 * decoded Value. HttpsCallable keeps a name and a timeout and forwards to the latter.
 */
#include "kovrel/cloud/client/functions.h"

#include <QUrl>

#include "errors.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/wire.h"
#include "transport.h"

namespace kovrel::cloud::client {

namespace {

using detail::Api;
using detail::Json;

constexpr std::chrono::milliseconds kHttpsTimeout{60'000};

}  // namespace

Json HttpsResponse::json() const {
  try {
    return wire::parse(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  } catch (const std::exception&) {
    // An unparsable body reads as JSON null, the same as a body that is literally null.
    return nullptr;
  }
}

Functions::Functions(Api& api, QString baseAddress, QObject* parent)
    : QObject(parent), _api(api), _baseAddress(std::move(baseAddress)) {
  // Slashes at the end are cut after this fallback, and https() cuts those at the start of the
  // path, so "base/" and "/run" join as "base/run".
  if (_baseAddress.isEmpty()) _baseAddress = api.transport().serverAddress() + QStringLiteral("/functions");
  while (_baseAddress.endsWith('/')) _baseAddress.chop(1);
}

QCoro::Task<HttpsResponse> Functions::httpsGet(QString pathWithQuery) { return https("GET", std::move(pathWithQuery), {}); }

QCoro::Task<HttpsResponse> Functions::httpsPost(QString path, Json body) {
  return https("POST", std::move(path), detail::toBytes(body));
}

HttpsCallable Functions::httpsCallable(const QString& name) { return HttpsCallable(this, name); }

QCoro::Task<HttpsResponse> Functions::https(QByteArray verb, QString path, QByteArray body) {
  while (path.startsWith('/')) path.remove(0, 1);
  detail::HttpRequest request;
  request.verb = std::move(verb);
  request.url = QUrl(_baseAddress + '/' + path);
  if (request.verb == "POST") {
    request.body = std::move(body);
    request.contentType = "application/json";
  }
  request.timeout = kHttpsTimeout;
  request.bearerToken = co_await _api.sessionToken();
  const detail::HttpReply reply = co_await _api.transport().send(std::move(request));
  // Error statuses are returned like any other; the caller has to look at the status.
  co_return HttpsResponse{reply.status, reply.body};
}

QCoro::Task<Value> Functions::callCallable(QString name, Map data, std::chrono::milliseconds timeout) {
  const std::string id = name.toStdString();
  // The name becomes one segment of the request path, so it is checked before use and
  // percent-encoded below.
  detail::checked([&] { Path::validateSegment(id); });
  // GCC 12 miscompiles braced initialisers inside co_await expressions: the body is built first.
  Json body = {{"data", wire::encodeFields(data)}};
  const QString path = QStringLiteral("/callable/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
  const Json answer = co_await _api.call("POST", path, std::move(body), Api::Access::Session, std::nullopt, timeout);
  auto result = answer.find("result");
  // An answer without "result" gives a default Value, not an error.
  if (result == answer.end()) co_return Value();
  co_return detail::checked([&] { return wire::decodeValue(*result); });
}

// Not a coroutine itself: a closed app throws at the call, not when the task is awaited.
QCoro::Task<Value> HttpsCallable::call(Map data) const {
  if (!_functions) throw Exception(code::kUnavailable, "The app of this function is closed.");
  return _functions->callCallable(_name, std::move(data), _timeout);
}

}  // namespace kovrel::cloud::client
