/*
 * Reads one HTTP request per connection and answers it from a table keyed by method and target.
 * Bytes gather in the connection's buffer until onReadable() has a full request, which it records
 * before looking up the answer. A held answer is parked on the connection until release() passes
 * it to respond(), which writes it and closes. Everything runs on Qt signals, so the test must
 * keep its event loop turning.
 */
#include "support/http_double.h"

#include <QTcpSocket>

#include <algorithm>

namespace kovrel::app::testing {

struct HttpDouble::Connection {
  QTcpSocket* socket = nullptr;
  QByteArray buffer;
  bool answered = false;
  bool waiting = false;  // held
  HttpAnswer answer;
};

HttpDouble::HttpDouble() {
  connect(&_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
      auto* connection = new Connection;
      connection->socket = socket;
      _connections.append(connection);
      connect(socket, &QTcpSocket::readyRead, this, [this, connection] { onReadable(connection); });
    }
  });
  // Port 0 lets the system pick a free port, which url() reads back.
  _server.listen(QHostAddress::LocalHost, 0);
}

HttpDouble::~HttpDouble() {
  for (Connection* connection : std::as_const(_connections)) {
    // Disconnected first, so abort() cannot call back into this object. The sockets are children
    // of _server, and deleting them here takes them off its list before it is destroyed.
    connection->socket->disconnect(this);
    connection->socket->abort();
    delete connection->socket;
    delete connection;
  }
}

void HttpDouble::answer(const QByteArray& method, const QByteArray& target, HttpAnswer answer) {
  _answers.insert(method + ' ' + target, std::move(answer));
}

void HttpDouble::answer(const QByteArray& method, const QByteArray& target, int status, const QByteArray& body) {
  answer(method, target, HttpAnswer{status, body});
}

QString HttpDouble::url(const QByteArray& path) const {
  // The path goes in last, so that an escape such as %20 in it is not taken for a place marker.
  return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(QString::fromLatin1(path));
}

int HttpDouble::count(const QByteArray& method, const QByteArray& target) const {
  return int(std::count_if(_requests.begin(), _requests.end(), [&](const HttpRequest& request) {
    return request.method == method && request.target == target;
  }));
}

int HttpDouble::heldCount() const {
  return int(std::count_if(_connections.begin(), _connections.end(), [](const Connection* c) { return c->waiting; }));
}

void HttpDouble::release() {
  for (Connection* connection : std::as_const(_connections)) {
    if (!connection->waiting) continue;
    // Cleared so that a second release() does not answer the same request again.
    connection->waiting = false;
    HttpAnswer answer = connection->answer;
    answer.held = false;
    respond(connection, answer);
  }
}

void HttpDouble::onReadable(Connection* connection) {
  connection->buffer += connection->socket->readAll();
  if (connection->answered) return;
  const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
  if (end < 0) return;
  HttpRequest request;
  const QList<QByteArray> lines = connection->buffer.left(end).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.target = first.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  const qsizetype length = request.headers.value("content-length", "0").toLongLong();
  // The 4 is the blank line's "\r\n\r\n": with end at 50 and a content-length of 5, parsing waits
  // for 59 bytes. Until then nothing is recorded, and the next readyRead parses again from the
  // start.
  if (connection->buffer.size() < end + 4 + length) return;
  request.body = connection->buffer.mid(end + 4, length);
  connection->answered = true;
  _requests.append(request);
  const HttpAnswer answer =
      _answers.value(request.method + ' ' + request.target, HttpAnswer{404, R"({"error": {"code": "not-found"}})"});
  if (answer.held) {
    connection->waiting = true;
    // Copied now, so a later answer() for this target does not change what release() sends.
    connection->answer = answer;
    return;
  }
  respond(connection, answer);
}

void HttpDouble::respond(Connection* connection, const HttpAnswer& answer) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n";
  head += "Connection: close\r\nContent-Type: " + answer.contentType + "\r\n";
  head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
  connection->socket->write(head + answer.body);
  // Closes only after the pending bytes are written.
  connection->socket->disconnectFromHost();
}

}  // namespace kovrel::app::testing
