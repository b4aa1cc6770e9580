#pragma once

// ListenConnection: the one WebSocket (GET /v1/listen) that carries every live subscription of an
// App.
//
// What always holds:
// - Every subscription in `_subscriptions` is listened for on the socket while it is open (sent
//   on open, or at once when made while open); leaving the map sends its unlisten.
// - The socket exists only while there are subscriptions (or commits on it wait for their
//   answers) and the network is enabled; when it is lost, it is opened again after a back-off
//   that doubles up to kMaxBackoff and starts over once a snapshot arrives, with the current id
//   token. The server then sends a full snapshot of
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
// - Commits go over the same socket (sendCommit()), in the order they are sent; the server
//   answers them in that order. `_commits` holds every commit written to the socket and not yet
//   answered; each is answered exactly once: by the server, or, when the socket goes first, with
//   "unavailable" (it may or may not have landed; nothing is sent again, so nothing lands twice),
//   or after kCommitTimeout with "deadline-exceeded", as an HTTP request would end. Commits use
//   the socket while it is open or opening for the subscriptions, and keep it until answered;
//   only the commits of the user the socket was opened for (none while a session is aside: they
//   go over HTTP with the current token).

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
#include "wakeup.h"

class QWebSocket;

namespace kovrel::cloud::client {
class Auth;
}

namespace kovrel::cloud::client::detail {

class Transport;

// The answer to one commit sent on the socket.
class CommitAnswer : public QObject {
  Q_OBJECT

 public:
  // The answer's body ({"version", "commitTime", "results"}), or throws the refusal.
  QCoro::Task<nlohmann::json> result();

  void succeed(nlohmann::json body);
  void fail(Exception error);
  bool done() const { return _done; }

 Q_SIGNALS:
  void finished();

 private:
  bool _done = false;
  nlohmann::json _body;
  std::optional<Exception> _error;
};

class ListenConnection : public QObject {
  Q_OBJECT

 public:
  using SnapshotSink = std::function<void(const DocumentSet& documents, std::vector<ChangeRecord> changes)>;
  using ErrorSink = std::function<void(const Exception& error)>;

  static constexpr std::chrono::milliseconds kFirstBackoff{250};
  static constexpr std::chrono::milliseconds kMaxBackoff{8000};
  static constexpr std::chrono::milliseconds kCommitTimeout{30'000};
  // The largest commit message sent on the socket: the server's limit for a commit body.
  static constexpr std::size_t kCommitMessageLimit = 4 << 20;
  // Commits on the socket at once (past 256 the server stops reading the socket until it answers).
  static constexpr std::size_t kMaxCommitsInFlight = 128;

  ListenConnection(Transport& transport, Auth& auth, QObject* parent = nullptr);
  ~ListenConnection() override;

  // Exactly one of `document` and `query` is given. Returns the subscription's id (never 0).
  std::int64_t subscribe(std::optional<Path> document, std::optional<cloud::Query> query, SnapshotSink onSnapshot,
                         ErrorSink onError);
  void unsubscribe(std::int64_t id);

  // Writes a commit of `writes` (their wire form) to the socket, waiting for it while it opens;
  // completes once it is written, with what answers it. Null when the socket cannot be used now
  // (closed: no subscriptions, disabled, signed out, failing to connect; or a commit too large
  // for it): the caller then commits over HTTP. Commits written in turn are applied by the server
  // in that order.
  QCoro::Task<std::shared_ptr<CommitAnswer>> sendCommit(nlohmann::json writes);
  // Ends the socket and every commit on it, for good; commits waiting for the socket fail with
  // "unavailable". The database calls it before it is destroyed, while what their coroutines
  // return to still exists.
  void shutDown();

  // Completes once every commit written to the socket so far is answered (or has failed), so
  // that a commit sent another way lands after them.
  QCoro::Task<void> commitsAnswered();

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
  void receivedCommitAnswer(std::int64_t id, const nlohmann::json& message);
  void failCommits(const Exception& error);
  // Whether the socket is wanted: subscriptions, or commits waiting for their answers.
  bool wanted() const;
  void closeIfUnwanted();
  // A connection attempt ended (open or failed), or the socket closed: every waiting commit looks
  // again.
  void stateChanged();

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
  std::map<std::int64_t, std::shared_ptr<CommitAnswer>> _commits;  // written, not yet answered
  std::int64_t _nextCommitId = 1;
  bool _shutDown = false;
  std::vector<std::shared_ptr<Wakeup>> _stateWaiters;  // commits waiting for the socket to open
};

}  // namespace kovrel::cloud::client::detail
