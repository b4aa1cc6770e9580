#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kovrel::cloud::client {

namespace detail {
class Api;
}

// This installation's device token. The installation id is random, made on first use and kept
// in `installationFile`.
class Messaging : public QObject {
  Q_OBJECT

 public:
  Messaging(detail::Api& api, QString installationFile, QObject* parent = nullptr);

  QCoro::Task<QString> getToken();
  // Replaces the token with a new one (tokenRefreshed follows).
  QCoro::Task<QString> rotateToken();

 Q_SIGNALS:
  void tokenRefreshed(const QString& token);

 private:
  QString installationId();

  detail::Api& _api;
  QString _installationFile;
  QString _installationId;
  QString _token;
};

}  // namespace kovrel::cloud::client
