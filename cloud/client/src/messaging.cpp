/*
 * Obtains the messaging token of this installation from the server and keeps the random id that
 * stands for the installation. The id is created once, stored in a file and sent with both
 * requests, while the token is cached in memory. getToken() and rotateToken() fill the same cache,
 * but only a rotation emits tokenRefreshed.
 */
#include "kovrel/cloud/client/messaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>

#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/error.h"
#include "transport.h"

namespace kovrel::cloud::client {

namespace {

using detail::Api;
using detail::Json;

constexpr int kInstallationIdLength = 22;

QString randomId() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString id;
  for (int i = 0; i < kInstallationIdLength; ++i) {
    // sizeof counts the terminating zero, so one is taken off: 63 - 1 = 62, and bounded(62) yields
    // indexes 0 to 61.
    id += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof kAlphabet - 1))]);
  }
  return id;
}

QString tokenOf(const Json& answer) {
  auto it = answer.find("token");
  if (it == answer.end() || !it->is_string()) throw Exception(code::kInternal, "The server's answer holds no token.");
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

Messaging::Messaging(Api& api, QString installationFile, QObject* parent)
    : QObject(parent), _api(api), _installationFile(std::move(installationFile)) {}

// A file that is missing, unreadable or blank leads to a new id. When saving fails, that id still
// serves for the life of this object.
QString Messaging::installationId() {
  if (!_installationId.isEmpty()) return _installationId;
  QFile file(_installationFile);
  if (file.open(QIODevice::ReadOnly)) _installationId = QString::fromUtf8(file.readAll()).trimmed();
  if (_installationId.isEmpty()) {
    _installationId = randomId();
    QDir().mkpath(QFileInfo(_installationFile).absolutePath());
    QSaveFile out(_installationFile);
    if (out.open(QIODevice::WriteOnly)) {
      out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      out.write(_installationId.toUtf8());
      out.commit();
    }
  }
  return _installationId;
}

QCoro::Task<QString> Messaging::getToken() {
  if (!_token.isEmpty()) co_return _token;
  // The object may be destroyed during the await. After it, the cache is touched only through this
  // guard, and the caller still gets the token.
  QPointer<Messaging> self(this);
  // GCC 12 miscompiles braced initialisers inside co_await expressions: the body is built first.
  Json body = {{"installation", installationId().toStdString()}};
  const Json answer = co_await _api.call("POST", QStringLiteral("/v1/messaging:token"), std::move(body), Api::Access::Open);
  QString token = tokenOf(answer);
  if (self) _token = token;
  co_return token;
}

// Asks the server even when a token is cached; if the request throws, the old token stays.
QCoro::Task<QString> Messaging::rotateToken() {
  QPointer<Messaging> self(this);
  Json body = {{"installation", installationId().toStdString()}};
  const Json answer = co_await _api.call("POST", QStringLiteral("/v1/messaging:rotate"), std::move(body), Api::Access::Open);
  QString token = tokenOf(answer);
  if (self) {
    _token = token;
    emit tokenRefreshed(token);
  }
  co_return token;
}

}  // namespace kovrel::cloud::client
