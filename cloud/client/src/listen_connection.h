#pragma once

// ListenConnection: the one WebSocket (GET /v1/listen) that carries every live subscription of an
// App.
//
// What always holds:
// - Every subscription in `_subscriptions` is listened for on the socket while it is open (sent
//   on open, or at once when made while open); leaving the map sends its unlisten.
// - The socket exists only while there are subscriptions and the network is enabled; when it
//   is lost, it is opened again after a back-off that doubles up to kMaxBackoff and starts over
//   once a snapshot arrives, with the current id token. The server then sends a full snapshot of
//   every subscription, which its LiveView compares with what it holds (see live_view.h), so a
//   listener sees exactly the changes that happened while the connection was down.
// - `_attempt` numbers the connection attempts; anything that finishes for an older attempt (a
//   token that arrived late, a stale socket's signal) is ignored.
// - A callback may subscribe or unsubscribe (itself included): delivery copies what it needs
//   before it calls out and looks the subscription up again afterwards.
// - An `unauthenticated` error ends no subscription: it means the connection's session is over on
//   the server, which then closes the socket. Auth refreshes the session: refused, it signs out,
//   which fails every subscription; granted, the next socket listens to them again.
// - While Auth keeps a session aside (an account passing through an administrator's creation of
//   it), nothing changes here: the socket of the kept session stays and goes on carrying its
//   subscriptions, and none is opened for the account passing through.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/user.h"
#include "kovrel/cloud/live_message.h"
#include "kovrel/cloud/path.h"
#include "kovrel/cloud/query.h"
#include "live_view.h"

class QWebSocket;

namespace kovrel::cloud::client {
class Auth;
}

namespace kovrel::cloud::client::detail {

class Transport;

class ListenConnection : public QObject {
  Q_OBJECT

 public:
  using SnapshotSink = std::function<void(const DocumentSet& documents, std::vector<ChangeRecord> changes)>;
  using ErrorSink = std::function<void(const Exception& error)>;

  static constexpr std::chrono::milliseconds kFirstBackoff{250};
  static constexpr std::chrono::milliseconds kMaxBackoff{8000};

  ListenConnection(Transport& transport, Auth& auth, QObject* parent = nullptr);
  ~ListenConnection() override;

  // Exactly one of `document` and `query` is given. Returns the subscription's id (never 0).
  std::int64_t subscribe(std::optional<Path> document, std::optional<cloud::Query> query, SnapshotSink onSnapshot,
                         ErrorSink onError);
  void unsubscribe(std::int64_t id);

  // Disabled: the socket is closed and not opened again until enabled (subscriptions stay).
  void setEnabled(bool enabled);
  bool isOpen() const { return _state == State::Open; }
  std::size_t subscriptionCount() const { return _subscriptions.size(); }

 Q_SIGNALS:
  void openChanged(bool open);

 private:
  enum class State { Closed, Connecting, Open };

  struct Subscription {
    nlohmann::json listen;
    std::unique_ptr<LiveView> view;
    SnapshotSink onSnapshot;
    ErrorSink onError;
    bool delivered = false;
  };

  void connectIfNeeded();
  QCoro::Task<void> connectSocket();
  void opened();
  void lost();
  void received(const QString& text);
  // `read` holds the message's documents when it was read directly; else they are in `message`.
  void receivedSnapshot(std::int64_t id, const nlohmann::json& message, wire::LiveMessage* read);
  void closeSocket();
  void userChanged(const std::optional<User>& user);
  void failAll(const Exception& error);
  void send(const nlohmann::json& message);

  Transport& _transport;
  Auth& _auth;
  std::map<std::int64_t, Subscription> _subscriptions;
  std::int64_t _nextId = 1;
  QWebSocket* _socket = nullptr;
  State _state = State::Closed;
  std::uint64_t _attempt = 0;
  QString _socketUid;  // the user the socket was opened for
  bool _enabled = true;
  bool _tokenRefusedBefore = false;
  QTimer _reconnectTimer;
  std::chrono::milliseconds _backoff = kFirstBackoff;
};

}  // namespace kovrel::cloud::client::detail
