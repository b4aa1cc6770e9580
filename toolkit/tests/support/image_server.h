#pragma once

// A small HTTP server on a loopback port for the image tests: fixed answers per path, each
// request counted, and for long bodies the bytes it actually got to send before the client hung
// up. Bodies can be streamed lazily (a large body costs no memory) and held part-way until the
// test releases them.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace kovrel::toolkit::testing {

struct Answer {
  int status = 200;
  QByteArray body{};
  // A body of this many bytes made on the fly (repeating 'x') instead of `body`, when positive.
  qint64 streamedBytes = 0;
  bool contentLength = true;
  // A Content-Length to announce in place of the real one (-1: the real one).
  qint64 announcedLength = -1;
  QByteArray location{};  // for redirects
  // Send only this many bytes of the body, then wait for release() (-1: send it all).
  qint64 holdAfter = -1;
};

class ImageServer : public QObject {
  Q_OBJECT

 public:
  ImageServer();
  ~ImageServer() override;

  void answer(const QByteArray& path, Answer answer);
  QString url(const QByteArray& path) const;
  quint16 port() const { return _server.serverPort(); }

  int requests(const QByteArray& path) const { return _requests.value(path); }
  int totalRequests() const;
  // Body bytes written for the latest request of `path`, and whether the client closed first.
  qint64 bytesSent(const QByteArray& path) const { return _sent.value(path); }
  bool clientHungUp(const QByteArray& path) const { return _hungUp.value(path); }
  // Sends the rest of held bodies.
  void release();

 private:
  struct Connection;
  void onConnection();
  void onReadable(Connection* connection);
  void pump(Connection* connection);

  QTcpServer _server;
  QHash<QByteArray, Answer> _answers;
  QHash<QByteArray, int> _requests;
  QHash<QByteArray, qint64> _sent;
  QHash<QByteArray, bool> _hungUp;
  QList<Connection*> _connections;
};

// Runs the event loop until `done` holds or `timeoutMs` passes; returns `done()`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

}  // namespace kovrel::toolkit::testing
