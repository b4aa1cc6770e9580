#pragma once

// A small HTTP server on a loopback port that answers what the test tells it to, for the answers a
// real kovrel-cloud never gives (a count of 5.0, a figure sent as a number, one file whose address
// cannot be had) and for holding an answer back until the test releases it. It records every
// request (method, target, headers, body).
//
//   HttpDouble functions;
//   functions.answer("GET", "/functions/getMetrics", 200, R"({"userCount": 5.0})");
//   App app(optionsWith(functions), folder);

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace kovrel::app::testing {

struct HttpAnswer {
  int status = 200;
  QByteArray body;
  QByteArray contentType = "application/json";
  // Held until release() when set.
  bool held = false;
};

struct HttpRequest {
  QByteArray method;
  QByteArray target;  // path and query, as sent
  QHash<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body;
};

class HttpDouble : public QObject {
  Q_OBJECT

 public:
  HttpDouble();
  ~HttpDouble() override;

  // The answer for `method` and `target` (the path with its query, exactly as the client sends it);
  // unknown targets get 404.
  void answer(const QByteArray& method, const QByteArray& target, HttpAnswer answer);
  void answer(const QByteArray& method, const QByteArray& target, int status, const QByteArray& body);
  // Sends the held answers.
  void release();

  QString url(const QByteArray& path = {}) const;
  const QList<HttpRequest>& requests() const { return _requests; }
  int count(const QByteArray& method, const QByteArray& target) const;
  int heldCount() const;

 private:
  struct Connection;
  void onReadable(Connection* connection);
  void respond(Connection* connection, const HttpAnswer& answer);

  QTcpServer _server;
  QHash<QByteArray, HttpAnswer> _answers;
  QList<HttpRequest> _requests;
  QList<Connection*> _connections;
};

}  // namespace kovrel::app::testing
