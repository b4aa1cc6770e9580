#pragma once

#include <QObject>
#include <QString>

#include <chrono>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/https_callable.h"
#include "kovrel/cloud/client/https_response.h"
#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {

namespace detail {
class Api;
}

// The server's functions: HTTPS functions under the functions' base address, and callable ones.
// Both send the session's token when signed in.
class Functions : public QObject {
  Q_OBJECT

 public:
  Functions(detail::Api& api, QString baseAddress, QObject* parent = nullptr);

  // `pathWithQuery` is relative to the base address: "echo?x=1".
  QCoro::Task<HttpsResponse> httpsGet(QString pathWithQuery);
  QCoro::Task<HttpsResponse> httpsPost(QString path, nlohmann::json body);
  HttpsCallable httpsCallable(const QString& name);

  // The operation behind HttpsCallable.
  QCoro::Task<Value> callCallable(QString name, Map data, std::chrono::milliseconds timeout);

 private:
  QCoro::Task<HttpsResponse> https(QByteArray verb, QString path, QByteArray body);

  detail::Api& _api;
  QString _baseAddress;
};

}  // namespace kovrel::cloud::client
