#include "listen_connection.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QWebSocket>
#include <QtDebug>

#include <algorithm>
#include <string_view>

#include <qcoro/qcorosignal.h>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/live_message.h"
#include "kovrel/cloud/wire.h"
#include "transport.h"

namespace kovrel::cloud::client::detail {

namespace {

using Type = DocumentChange::Type;

DocumentPtr decodeDocument(const Json& json) { return std::make_shared<const Document>(wire::decodeDocument(json)); }

// A listener's exception must not unwind through the event loop.
template <typename F>
void callOut(F&& callback) {
  try {
    callback();
  } catch (const std::exception& error) {
    qWarning("kovrel cloud: a live listener threw: %s", error.what());
  }
}

std::string stringField(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

QCoro::Task<Json> CommitAnswer::result() {
  QPointer<CommitAnswer> self(this);
  if (!_done) co_await qCoro(this, &CommitAnswer::finished);
  if (!self) throw Exception(code::kUnavailable, "The app was closed.");
  if (_error) throw *_error;
  co_return _body;
}

void CommitAnswer::succeed(Json body) {
  if (_done) return;
  _done = true;
  _body = std::move(body);
  emit finished();
}

void CommitAnswer::fail(Exception error) {
  if (_done) return;
  _done = true;
  _error = std::move(error);
  emit finished();
}

ListenConnection::ListenConnection(Transport& transport, Auth& auth, QObject* parent)
    : QObject(parent), _transport(transport), _auth(auth) {
  _reconnectTimer.setSingleShot(true);
  connect(&_reconnectTimer, &QTimer::timeout, this, [this] { connectSocket(); });

  connect(&_auth, &Auth::authStateChanged, this, &ListenConnection::userChanged);
  connect(&_auth, &Auth::idTokenChanged, this, [this](const QString& token) {
    const auto user = _auth.currentUser();
    if (_state == State::Open && user && user->uid == _socketUid) send({{"type", "auth"}, {"token", token.toStdString()}});
  });
}

ListenConnection::~ListenConnection() {
  _shutDown = true;
  ++_attempt;
  failCommits(Exception(code::kUnavailable, "The app was closed before the server answered the commit."));
  stateChanged();
  if (_socket) {
    QObject::disconnect(_socket, nullptr, this, nullptr);
    _socket->abort();
    delete _socket;
  }
}

// Exactly one of `document` and `query` must be set; without a document the query is dereferenced
// unchecked.
std::int64_t ListenConnection::subscribe(std::optional<Path> document, std::optional<cloud::Query> query,
                                         SnapshotSink onSnapshot, ErrorSink onError) {
  const std::int64_t id = _nextId++;
  Subscription subscription;
  subscription.listen = {{"type", "listen"}, {"id", id}};
  if (document) {
    subscription.listen["document"] = document->str();
    subscription.view = std::make_unique<LiveView>(cloud::Query{});
  } else {
    subscription.listen["query"] = wire::encode(*query);
    subscription.view = std::make_unique<LiveView>(std::move(*query));
  }
  subscription.onSnapshot = std::move(onSnapshot);
  subscription.onError = std::move(onError);
  auto& stored = _subscriptions.emplace(id, std::move(subscription)).first->second;
  // In any other state the stored message waits for opened(), which sends it once. Sending it here
  // as well would announce the listener twice.
  if (_state == State::Open) {
    send(stored.listen);
  } else {
    connectIfNeeded();
  }
  return id;
}

void ListenConnection::unsubscribe(std::int64_t id) {
  if (_subscriptions.erase(id) == 0) return;
  if (_state == State::Open) send({{"type", "unlisten"}, {"id", id}});
  closeIfUnwanted();
}

bool ListenConnection::wanted() const {
  return !_subscriptions.empty() || !_commits.empty();
}

void ListenConnection::closeIfUnwanted() {
  if (!wanted()) closeSocket();
}

QCoro::Task<std::shared_ptr<CommitAnswer>> ListenConnection::sendCommit(Json writes) {
  QPointer<ListenConnection> self(this);
  const std::int64_t id = _nextCommitId++;
  Json message = {{"type", "commit"}, {"id", id}, {"writes", std::move(writes)}};
  const std::string text = message.dump();
  if (_shutDown) throw Exception(code::kUnavailable, "The app was closed.");
  if (text.size() > kCommitMessageLimit || !_enabled) co_return std::shared_ptr<CommitAnswer>();
  // The socket is there for the subscriptions; without it (none, or one that failed lately and
  // waits out its back-off) HTTP serves as well.
  if (_state == State::Closed) co_return std::shared_ptr<CommitAnswer>();
  for (;;) {
    if (!self || _shutDown) throw Exception(code::kUnavailable, "The app was closed.");
    if (_state == State::Connecting) {
      const auto wakeup = Wakeup::make();
      _stateWaiters.push_back(wakeup);
      co_await qCoro(wakeup.get(), &Wakeup::fired);
      continue;
    }
    if (_state != State::Open || !_socket) co_return std::shared_ptr<CommitAnswer>();
    // The server takes a commit on the socket as its user's: another user's (one passing through
    // while the session is aside, say) goes over HTTP with its own token.
    const auto user = _auth.currentUser();
    if (_auth.hasSessionAside() || !user || user->uid != _socketUid) co_return std::shared_ptr<CommitAnswer>();
    if (_commits.size() < kMaxCommitsInFlight) break;
    // The server holds a bounded number of a connection's commits: wait for the oldest's answer.
    const auto oldest = _commits.begin()->second;
    co_await qCoro(oldest.get(), &CommitAnswer::finished);
  }

  // Deleted from the event loop: the commit it answers resumes inside its signal's call.
  auto answer = std::shared_ptr<CommitAnswer>(new CommitAnswer, [](CommitAnswer* done) { done->deleteLater(); });
  _commits.emplace(id, answer);
  _socket->sendTextMessage(QString::fromStdString(text));
  // As an HTTP request would, a commit gives up waiting after a while; a late answer is ignored.
  QTimer::singleShot(kCommitTimeout, answer.get(), [this, self, id] {
    if (!self) return;
    const auto found = _commits.find(id);
    if (found == _commits.end()) return;
    auto waiting = std::move(found->second);
    _commits.erase(found);
    waiting->fail(Exception(code::kDeadlineExceeded, "The server did not answer in time."));
    closeIfUnwanted();
  });
  co_return answer;
}

QCoro::Task<void> ListenConnection::commitsAnswered() {
  QPointer<ListenConnection> self(this);
  // Answers come in the order the commits were sent, so the newest one's comes last.
  while (self && !_shutDown && !_commits.empty()) {
    const auto newest = _commits.rbegin()->second;
    co_await qCoro(newest.get(), &CommitAnswer::finished);
  }
  if (!self || _shutDown) throw Exception(code::kUnavailable, "The app was closed.");
}

void ListenConnection::stateChanged() { Wakeup::fireAll(_stateWaiters); }

void ListenConnection::shutDown() {
  if (_shutDown) return;
  _shutDown = true;
  _enabled = false;
  closeSocket();
  stateChanged();
}

void ListenConnection::receivedCommitAnswer(std::int64_t id, const Json& message) {
  const auto found = _commits.find(id);
  if (found == _commits.end()) return;  // timed out meanwhile
  auto answer = std::move(found->second);
  _commits.erase(found);
  _backoff = kFirstBackoff;
  if (auto error = message.find("error"); error != message.end() && error->is_object()) {
    std::string code = stringField(*error, "code");
    if (code.empty()) code = code::kInternal;
    // The connection's session ended on the server; a refresh tells whether it goes on.
    if (code == code::kUnauthenticated) _auth.sessionTokenRefused();
    answer->fail(Exception(std::move(code), stringField(*error, "message")));
  } else {
    answer->succeed(message);
  }
  // Not from inside the socket's own signal: closing it there would pull it from under the
  // frames it is still reading.
  if (!wanted()) QMetaObject::invokeMethod(this, [this] { closeIfUnwanted(); }, Qt::QueuedConnection);
}

void ListenConnection::failCommits(const Exception& error) {
  auto commits = std::move(_commits);
  _commits.clear();
  for (auto& [id, answer] : commits) answer->fail(error);
}

// Disabling keeps the subscriptions, so enabling again resumes them. The backoff starts over
// because the earlier failures say nothing about the network now.
void ListenConnection::setEnabled(bool enabled) {
  _enabled = enabled;
  if (enabled) {
    _backoff = kFirstBackoff;
    connectIfNeeded();
  } else {
    closeSocket();
  }
}

void ListenConnection::connectIfNeeded() {
  if (!_enabled || !wanted() || _state != State::Closed || _reconnectTimer.isActive()) return;
  connectSocket();
}

QCoro::Task<void> ListenConnection::connectSocket() {
  _reconnectTimer.stop();
  if (!_enabled || !wanted()) co_return;
  _state = State::Connecting;
  const std::uint64_t attempt = ++_attempt;
  QPointer<ListenConnection> self(this);
  // An account passing through while the session is aside does not listen: the connection waits
  // for the kept session to come back.
  const auto waitForKeptSession = [this] {
    _state = State::Closed;
    _reconnectTimer.start(kFirstBackoff);
    stateChanged();
  };
  if (_auth.hasSessionAside()) {
    waitForKeptSession();
    co_return;
  }
  const QString token = co_await _auth.idToken();
  if (!self || attempt != _attempt) co_return;
  if (_auth.hasSessionAside()) {
    waitForKeptSession();
    co_return;
  }
  if (token.isEmpty()) {
    _state = State::Closed;
    stateChanged();
    failAll(Exception(code::kUnauthenticated, "Sign in before listening to documents."));
    co_return;
  }
  _socketUid = _auth.currentUser() ? _auth.currentUser()->uid : QString();

  QUrl url = _transport.url(QStringLiteral("/v1/listen"));
  url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
  QNetworkRequest request(url);
  request.setRawHeader("Authorization", "Bearer " + token.toUtf8());

  _socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  // Full snapshots of large results are single messages; the default limits allow them.
  QWebSocket* socket = _socket;
  connect(socket, &QWebSocket::connected, this, [this, socket] {
    if (socket == _socket) opened();
  });
  connect(socket, &QWebSocket::disconnected, this, [this, socket] {
    if (socket == _socket) lost();
  });
  connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError) {
    if (socket == _socket && _state == State::Connecting) lost();
  });
  connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
    if (socket == _socket) received(text);
  });
  socket->open(request);
}

void ListenConnection::opened() {
  _state = State::Open;
  _tokenRefusedBefore = false;
  for (const auto& [id, subscription] : _subscriptions) send(subscription.listen);
  emit openChanged(true);
  stateChanged();
}

void ListenConnection::lost() {
  const bool wasOpen = _state == State::Open;
  const bool refused = _state == State::Connecting && _socket && _socket->errorString().contains(QLatin1String("401"));
  if (_socket) {
    QObject::disconnect(_socket, nullptr, this, nullptr);
    _socket->deleteLater();
    _socket = nullptr;
  }
  _state = State::Closed;
  // Whatever the server had of the commits under way may have landed: they end as an HTTP
  // request whose connection broke does.
  failCommits(Exception(code::kUnavailable, "The connection was lost before the server answered the commit."));
  if (wasOpen) emit openChanged(false);
  stateChanged();
  // The upgrade was refused for the token (a session ended elsewhere, say): let Auth refresh the
  // session, or sign out when that is refused too.
  if (refused && !_tokenRefusedBefore) {
    _tokenRefusedBefore = true;
    _auth.sessionTokenRefused();
  }
  if (!_enabled || _subscriptions.empty()) return;
  // Jitter keeps many clients that lost one server from coming back in step.
  const double jitter = 0.8 + 0.4 * QRandomGenerator::global()->generateDouble();
  _reconnectTimer.start(std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(_backoff.count()) * jitter)));
  _backoff = std::min(_backoff * 2, kMaxBackoff);
}

void ListenConnection::closeSocket() {
  ++_attempt;
  _reconnectTimer.stop();
  const bool wasOpen = _state == State::Open;
  if (_socket) {
    QObject::disconnect(_socket, nullptr, this, nullptr);
    _socket->close();
    _socket->deleteLater();
    _socket = nullptr;
  }
  const bool wasConnecting = _state == State::Connecting;
  _state = State::Closed;
  failCommits(Exception(code::kUnavailable, "The connection was closed before the server answered the commit."));
  if (wasOpen) emit openChanged(false);
  if (wasOpen || wasConnecting) stateChanged();
}

void ListenConnection::userChanged(const std::optional<User>& user) {
  // While an administrator makes a colleague's account, that account signs in and out with the
  // administrator's session kept aside: the subscriptions are the administrator's, and so is the
  // socket that carries them, until the kept session is back.
  if (_auth.hasSessionAside()) return;
  if (!user) {
    closeSocket();
    failAll(Exception(code::kUnauthenticated, "Signed out."));
    return;
  }
  // Subscriptions were checked for the user the socket was opened for: another user listens
  // again from scratch on a new socket.
  if ((_socket || _state != State::Closed) && user->uid != _socketUid) {
    closeSocket();
    _backoff = kFirstBackoff;
  }
  // (A connection that waited for a kept session opens now.)
  connectIfNeeded();
}

void ListenConnection::received(const QString& text) {
  Json message;
  std::optional<wire::LiveMessage> read;
  try {
    const QByteArray bytes = text.toUtf8();
    const std::string_view utf8(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    try {
      read = wire::parseLiveMessage(utf8);
      message = std::move(read->head);
      // A commit's answer is small, and its results and error are objects and lists, which the
      // direct reader leaves out: it is read whole.
      if (stringField(message, "type") == "commit") {
        read.reset();
        message = wire::parse(utf8);
      }
    } catch (const Error&) {
      // Not a message the direct reader takes: the tree's parse and decoding say what is wrong.
      read.reset();
      message = wire::parse(utf8);
    }
  } catch (const std::exception& error) {
    qWarning("kovrel cloud: ignoring a malformed live message: %s", error.what());
    return;
  }
  if (!message.is_object()) return;
  const std::string type = stringField(message, "type");
  auto idField = message.find("id");
  if (idField == message.end() || !idField->is_number_integer()) {
    // An error of the connection itself (no subscription id): a refused token is the one the
    // client can do something about.
    const std::string code = stringField(message, "code");
    if (type == "error" && (code == code::kInvalidToken || code == code::kExpiredToken || code == code::kUnauthenticated)) {
      _auth.sessionTokenRefused();
    }
    return;
  }
  const auto id = idField->get<std::int64_t>();

  if (type == "snapshot") {
    _backoff = kFirstBackoff;
    receivedSnapshot(id, message, read ? &*read : nullptr);
  } else if (type == "commit") {
    receivedCommitAnswer(id, message);
  } else if (type == "error") {
    auto it = _subscriptions.find(id);
    if (it == _subscriptions.end()) return;
    if (stringField(message, "code") == code::kUnauthenticated) {
      // The session ended on the server (signed out or its password changed elsewhere, say) or
      // its token expired; the server closes the socket next. A refresh tells which: refused, it
      // signs out and every subscription ends then; granted, the subscriptions carry on over the
      // next socket.
      _auth.sessionTokenRefused();
      return;
    }
    ErrorSink onError = std::move(it->second.onError);
    _subscriptions.erase(it);
    std::string code = stringField(message, "code");
    if (code.empty()) code = code::kInternal;
    if (onError) callOut([&] { onError(Exception(std::move(code), stringField(message, "message"))); });
  }
}

void ListenConnection::receivedSnapshot(std::int64_t id, const Json& message, wire::LiveMessage* read) {
  auto it = _subscriptions.find(id);
  if (it == _subscriptions.end()) return;  // unlistened while the snapshot was on its way
  Subscription& subscription = it->second;

  std::vector<ChangeRecord> changes;
  try {
    if (message.value("full", false)) {
      std::vector<DocumentPtr> documents;
      if (read) {
        if (read->documents) {
          documents.reserve(read->documents->size());
          for (auto& document : *read->documents) documents.push_back(std::make_shared<const Document>(std::move(document)));
        }
      } else if (auto list = message.find("documents"); list != message.end() && list->is_array()) {
        documents.reserve(list->size());
        for (const auto& document : *list) documents.push_back(decodeDocument(document));
      }
      changes = subscription.view->applyFull(std::move(documents));
      // A full snapshot that holds nothing new is not news, except the first one.
      if (subscription.delivered && changes.empty()) return;
    } else {
      std::vector<ServerChange> serverChanges;
      if (read) {
        if (read->changes) {
          serverChanges.reserve(read->changes->size());
          for (auto& change : *read->changes) {
            if (change.type == "removed") {
              serverChanges.push_back({Type::Removed, nullptr, std::move(change.path)});
            } else if (change.type == "added" || change.type == "modified") {
              if (!change.document) throw Exception(code::kInvalidArgument, "a change without its document");
              serverChanges.push_back({change.type == "added" ? Type::Added : Type::Modified,
                                       std::make_shared<const Document>(std::move(*change.document)), {}});
            }
          }
        }
      } else if (auto list = message.find("changes"); list != message.end() && list->is_array()) {
        serverChanges.reserve(list->size());
        for (const auto& change : *list) {
          const std::string kind = stringField(change, "type");
          if (kind == "removed") {
            serverChanges.push_back({Type::Removed, nullptr, stringField(change, "path")});
          } else if (kind == "added" || kind == "modified") {
            serverChanges.push_back({kind == "added" ? Type::Added : Type::Modified,
                                     decodeDocument(change.at("document")), {}});
          }
        }
      }
      // Only a synced view can take changes; the server always sends a full snapshot first.
      if (!subscription.view->synced()) return;
      changes = subscription.view->applyChanges(std::move(serverChanges));
      if (changes.empty()) return;
    }
  } catch (const std::exception& error) {
    qWarning("kovrel cloud: ignoring a malformed snapshot: %s", error.what());
    return;
  }
  subscription.delivered = true;
  // The callback may end this subscription or others: keep what it needs.
  SnapshotSink onSnapshot = subscription.onSnapshot;
  const DocumentSet documents = subscription.view->documents();
  if (onSnapshot) callOut([&] { onSnapshot(documents, std::move(changes)); });
}

void ListenConnection::failAll(const Exception& error) {
  // Moved to a local first: a callback that subscribes again then adds to the emptied member and
  // does not disturb this loop. clear() is needed because a moved-from map has no specified
  // content.
  auto subscriptions = std::move(_subscriptions);
  _subscriptions.clear();
  for (auto& [id, subscription] : subscriptions) {
    if (subscription.onError) callOut([&] { subscription.onError(error); });
  }
}

void ListenConnection::send(const Json& message) {
  // Without a socket the message is dropped; listen messages are not lost by that, as opened()
  // sends them from the subscriptions.
  if (_socket) _socket->sendTextMessage(QString::fromStdString(message.dump()));
}

}  // namespace kovrel::cloud::client::detail
