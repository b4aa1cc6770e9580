// What the client decides on its own, without kovrel-cloud: local refusals of invalid input
// (nothing is sent), and how transport failures and refusals are reported. A small canned
// HTTP responder stands in for the server where a refusal cannot be provoked quickly on the real
// one (a sign-in older than five minutes) or where the server must misbehave.

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/functions.h"
#include "kovrel/cloud/client/storage.h"
#include "support/run.h"

namespace kovrel::cloud::client::testing {
namespace {

// Answers every request with one canned reply, or with nothing at all.
class CannedServer {
 public:
  struct Reply {
    int status = 200;
    QByteArray body;
  };

  CannedServer() {
    _server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readFrom(socket); });
      }
    });
  }

  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }
  void answer(Reply reply) { _reply = std::move(reply); }
  void stayQuiet() { _reply.reset(); }
  int requests() const { return _requests; }

 private:
  void readFrom(QTcpSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    const auto headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    qsizetype length = 0;
    for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
      if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    }
    if (buffer.size() < headerEnd + 4 + length) return;
    buffer.clear();
    ++_requests;
    if (!_reply) return;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(_reply->status) + " Canned\r\n";
    response += "Content-Type: application/json\r\nConnection: close\r\n";
    response += "Content-Length: " + QByteArray::number(_reply->body.size()) + "\r\n\r\n" + _reply->body;
    socket->write(response);
    socket->disconnectFromHost();
  }

  QTcpServer _server;
  std::optional<Reply> _reply;
  std::map<QTcpSocket*, QByteArray> _buffers;
  int _requests = 0;
};

// An address where nothing listens: whatever would be sent fails as "unavailable", so a test
// that sees another code knows the refusal was local.
QString closedAddress() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

class LocalTest : public ::testing::Test {
 protected:
  App& appAt(const QString& address) {
    AppOptions options;
    options.serverAddress = address;
    _app = std::make_unique<App>(options, _folder.path());
    return *_app;
  }

  QTemporaryDir _folder;
  std::unique_ptr<App> _app;
};

template <typename Call>
std::string codeOf(Call&& call) {
  try {
    call();
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), error.code().c_str()) << "what() is the code itself";
    return error.code();
  }
  return "no exception";
}

TEST_F(LocalTest, InvalidInputIsRefusedBeforeAnythingIsSent) {
  App& app = appAt(closedAddress());
  Database& db = app.database();
  const std::string kInvalid = "invalid-argument";

  for (const char* path : {"users", "a/b/c", "", "a//b", "/a/b", "a/b/", "a/..", "./b", "a/b\x01"}) {
    EXPECT_EQ(codeOf([&] { db.doc(path); }), kInvalid) << "doc(\"" << path << "\")";
  }
  for (const char* path : {"a/b", "", "a//b/c", "a/b/.."}) {
    EXPECT_EQ(codeOf([&] { db.collection(path); }), kInvalid) << "collection(\"" << path << "\")";
  }
  EXPECT_EQ(codeOf([&] { db.collectionGroup("a/b"); }), kInvalid);
  EXPECT_EQ(codeOf([&] { db.collection("a").doc("b/c"); }), kInvalid);
  EXPECT_EQ(codeOf([&] { db.doc("a/b").collection("c/d"); }), kInvalid);

  // Unsupported query forms.
  auto rooms = db.collection("rooms");
  EXPECT_EQ(codeOf([&] { rooms.where("n", ">", Value(1)); }), kInvalid);
  EXPECT_EQ(codeOf([&] { rooms.where("n", ">=", Value(1)).orderBy("m"); }), kInvalid);
  EXPECT_EQ(codeOf([&] { rooms.where("a", ">=", Value(1)).where("b", "<=", Value(2)); }), kInvalid);
  EXPECT_EQ(codeOf([&] { rooms.where("a", "==", Value(1)).where("b", "==", Value(2)).where("c", "==", Value(3)); }), kInvalid);
  EXPECT_EQ(codeOf([&] { rooms.limit(0); }), kInvalid);

  // Writes that the server would refuse: checked before the request.
  auto doc = db.doc("rooms/r1");
  EXPECT_EQ(codeOf([&] { run(doc.update({{"a..b", Value(1)}})); }), kInvalid);
  EXPECT_EQ(codeOf([&] { run(doc.set({{"list", Value(List{Value(ServerTime{})})}})); }), kInvalid);

  // Storage paths and callable names are checked like document path segments.
  EXPECT_EQ(codeOf([&] { app.storage().ref("a/../b"); }), kInvalid);
  EXPECT_EQ(codeOf([&] { app.storage().ref("a").child("b//c"); }), kInvalid);
  EXPECT_EQ(codeOf([&] { run(app.functions().httpsCallable("a/b").call()); }), kInvalid);

  // And a valid request does reach for the network.
  EXPECT_EQ(codeOf([&] { run(doc.get()); }), "unavailable");
}

TEST_F(LocalTest, NoServerIsUnavailableAndASilentOneIsDeadlineExceeded) {
  {
    App& app = appAt(closedAddress());
    EXPECT_EQ(codeOf([&] { run(app.auth().signInWithEmailAndPassword("a@b.com", "password")); }), "unavailable");
  }
  CannedServer server;
  server.stayQuiet();
  App& app = appAt(server.url());
  auto callable = app.functions().httpsCallable("slow");
  callable.setTimeout(std::chrono::milliseconds(300));
  EXPECT_EQ(codeOf([&] { run(callable.call()); }), "deadline-exceeded");
  EXPECT_EQ(server.requests(), 1) << "nothing retries";
}

TEST_F(LocalTest, RefusalsCarryTheServersCodeAndMessage) {
  CannedServer server;
  App& app = appAt(server.url());
  struct Case {
    int status;
    QByteArray body;
    std::function<void()> call;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {401, R"({"error": {"code": "requires-recent-login", "message": "Sign in again."}})",
       [&] { run(app.auth().updatePassword("new password")); }, "requires-recent-login", "Sign in again."},
      {403, R"({"error": {"status": "permission-denied", "message": "Not yours."}})",
       [&] { run(app.functions().httpsCallable("admin").call()); }, "permission-denied", "Not yours."},
      {404, R"({"error": {"code": "not-found", "message": "No such document."}})",
       [&] { run(app.database().doc("a/b").update({{"x", Value(1)}})); }, "not-found", "No such document."},
      // Without a JSON refusal, the status decides.
      {503, "<html>down</html>", [&] { run(app.database().doc("a/b").get()); }, "unavailable", ""},
      {500, "", [&] { run(app.storage().ref("a/b").getDownloadURL()); }, "internal", ""},
      // A 200 that is not JSON is the server's fault, not a result.
      {200, "{not json", [&] { run(app.database().doc("a/b").get()); }, "internal", ""},
  };
  for (const auto& c : cases) {
    server.answer({c.status, c.body});
    try {
      c.call();
      ADD_FAILURE() << "no exception for " << c.code;
    } catch (const Exception& error) {
      EXPECT_EQ(error.code(), c.code);
      if (!c.message.empty()) {
        EXPECT_EQ(error.message(), c.message);
      }
    }
  }
  EXPECT_EQ(server.requests(), static_cast<int>(cases.size())) << "each call is sent once and not retried";
}

TEST(AppTest, DefaultAppIsInitialisedOnce) {
  EXPECT_FALSE(App::isInitialized());
  EXPECT_THROW(App::instance(), Exception);
  AppOptions options;
  options.serverAddress = closedAddress();
  App& app = App::initialize(options);
  EXPECT_EQ(&App::instance(), &app);
  EXPECT_EQ(codeOf([&] { App::initialize(options); }), "already-exists");
  delete &app;
  EXPECT_FALSE(App::isInitialized());
}

}  // namespace
}  // namespace kovrel::cloud::client::testing
