#pragma once

#include <QPointer>
#include <QString>

#include <chrono>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {

class Functions;

// A callable function of the server. call() sends `data` with the session and returns the
// function's result; a refusal is thrown as Exception with the function's code, and no answer
// within the time-out as "deadline-exceeded".
class HttpsCallable {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{60'000};

  HttpsCallable(QPointer<Functions> functions, QString name) : _functions(std::move(functions)), _name(std::move(name)) {}

  HttpsCallable& setTimeout(std::chrono::milliseconds timeout) {
    _timeout = timeout;
    return *this;
  }

  QCoro::Task<Value> call(Map data = {}) const;

 private:
  QPointer<Functions> _functions;
  QString _name;
  std::chrono::milliseconds _timeout = kDefaultTimeout;
};

}  // namespace kovrel::cloud::client
