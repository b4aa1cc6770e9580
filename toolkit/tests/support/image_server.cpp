/*
 * Answers HTTP requests on the loopback address with prepared replies, and counts requests, bytes
 * sent and clients that hang up early. A connection gathers its request until the blank line,
 * copies the answer for its path, writes the head and then sends the body in chunks as the socket
 * drains. A hold pauses the body until release(). All of it is driven by socket signals in the
 * caller's thread, so a test has to turn the event loop, usually with waitUntil(), for anything to
 * happen.
 */
#include "image_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

namespace kovrel::toolkit::testing {
namespace {

constexpr qint64 kChunk = 64 * 1024;
// Kept in the socket's own buffer at most, so the count of bytes sent follows the client's pace.
constexpr qint64 kBufferedAtMost = 128 * 1024;

QByteArray reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// Lives from accept until the server is destroyed, even after the socket has closed, because the
// signal handlers keep a raw pointer to it. It moves one way: gathering, responding, done.
struct ImageServer::Connection {
  QTcpSocket* socket = nullptr;
  QByteArray request;
  QByteArray path;
  Answer answer;
  qint64 bodySize = 0;
  qint64 written = 0;
  bool responding = false;
  bool done = false;
};

ImageServer::ImageServer() {
  connect(&_server, &QTcpServer::newConnection, this, &ImageServer::onConnection);
  // Port 0 lets the system choose a free port, which url() then puts into the address.
  _server.listen(QHostAddress::LocalHost, 0);
}

ImageServer::~ImageServer() {
  for (Connection* connection : std::as_const(_connections)) {
    // Disconnected first, so that abort() cannot call the handlers and record a hang-up during
    // destruction.
    connection->socket->disconnect(this);
    connection->socket->abort();
    delete connection->socket;
    delete connection;
  }
}

// Replaces any earlier answer for the path. A request already being answered keeps its own copy.
void ImageServer::answer(const QByteArray& path, Answer answer) { _answers.insert(path, std::move(answer)); }

QString ImageServer::url(const QByteArray& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(QString::fromLatin1(path));
}

int ImageServer::totalRequests() const {
  int total = 0;
  for (int count : _requests) total += count;
  return total;
}

void ImageServer::release() {
  for (Connection* connection : std::as_const(_connections)) {
    if (connection->answer.holdAfter >= 0) {
      // Lifts the hold on this connection's copy only; a later request for the same path is held
      // again.
      connection->answer.holdAfter = -1;
      pump(connection);
    }
  }
}

void ImageServer::onConnection() {
  while (QTcpSocket* socket = _server.nextPendingConnection()) {
    auto* connection = new Connection;
    connection->socket = socket;
    _connections.append(connection);
    connect(socket, &QTcpSocket::readyRead, this, [this, connection] { onReadable(connection); });
    // Sending resumes whenever the socket has passed some bytes on, which keeps the pace at the
    // client's.
    connect(socket, &QTcpSocket::bytesWritten, this, [this, connection] { pump(connection); });
    connect(socket, &QTcpSocket::disconnected, this, [this, connection] {
      if (connection->responding && !connection->done) _hungUp[connection->path] = true;
      connection->done = true;
    });
  }
}

void ImageServer::onReadable(Connection* connection) {
  connection->request += connection->socket->readAll();
  // A request may arrive in pieces, so nothing is parsed before the blank line. Once a connection
  // is responding, further input is ignored.
  if (connection->responding || !connection->request.contains("\r\n\r\n")) return;
  const QList<QByteArray> line = connection->request.left(connection->request.indexOf("\r\n")).split(' ');
  // "GET /half HTTP/1.1" splits into three parts, and the second is the path.
  connection->path = line.size() >= 2 ? line[1] : QByteArray("/");
  connection->responding = true;
  _requests[connection->path] += 1;
  _sent[connection->path] = 0;
  _hungUp[connection->path] = false;
  connection->answer = _answers.value(connection->path, Answer{404, "no such picture"});
  const Answer& answer = connection->answer;
  connection->bodySize = answer.streamedBytes > 0 ? answer.streamedBytes : answer.body.size();

  QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason(answer.status) + "\r\n";
  head += "Connection: close\r\n";
  if (answer.contentLength) {
    // An announced length takes precedence over the real one, so the head can promise more or less
    // than is sent.
    const qint64 length = answer.announcedLength >= 0 ? answer.announcedLength : connection->bodySize;
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
  }
  if (!answer.location.isEmpty()) head += "Location: " + answer.location + "\r\n";
  head += "Content-Type: application/octet-stream\r\n\r\n";
  connection->socket->write(head);
  pump(connection);
}

void ImageServer::pump(Connection* connection) {
  if (!connection->responding || connection->done) return;
  QTcpSocket* socket = connection->socket;
  const Answer& answer = connection->answer;
  // With a body of 205,000 bytes and a hold at 102,500, the loop sends 65,536 and then 36,964
  // bytes and stops; the connection stays open until the hold is lifted.
  const qint64 end = answer.holdAfter >= 0 ? std::min(answer.holdAfter, connection->bodySize) : connection->bodySize;
  while (connection->written < end && socket->bytesToWrite() < kBufferedAtMost) {
    const qint64 size = std::min(kChunk, end - connection->written);
    // A streamed body is made chunk by chunk, so a huge one never sits in memory whole.
    const QByteArray chunk = answer.streamedBytes > 0 ? QByteArray(size, 'x') : answer.body.mid(connection->written, size);
    socket->write(chunk);
    connection->written += size;
    _sent[connection->path] = connection->written;
  }
  if (connection->written >= connection->bodySize) {
    // Set before closing, so the disconnected handler does not take a finished answer for a
    // hang-up. Pending bytes are still sent before the socket closes. An empty body ends here
    // right after the head.
    connection->done = true;
    socket->disconnectFromHost();
  }
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents() does not handle deleteLater() requests made outside a running event loop, so
    // they are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!done()) QThread::msleep(1);
  }
  // Asked once more, so a condition met just at the deadline still counts. It is called several
  // times per turn and should have no side effects.
  return done();
}

}  // namespace kovrel::toolkit::testing
