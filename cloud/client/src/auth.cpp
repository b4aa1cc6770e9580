/*
 * Keeps the signed-in session in memory and on disk and renews its id token before it expires.
 * Signing in, refreshing, re-authenticating and changing the password all turn the server's answer
 * into a Session with sessionFrom and install it with setSession, which saves it, rearms the timer
 * and emits a signal. Sign-out, account deletion and a refused refresh token go through
 * clearSession, after which the caller emits the signal. Coroutines that still need the object
 * after a co_await hold a QPointer to it, because it may be gone by then.
 */
#include "kovrel/cloud/client/auth.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include <algorithm>

#include <QCoroSignal>
#include <nlohmann/json.hpp>

#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/error.h"
#include "transport.h"

namespace kovrel::cloud::client {

namespace {

using detail::Api;
using detail::Json;
using namespace std::chrono_literals;

// Refresh this long before the id token expires (or at half its life when that is shorter).
constexpr std::chrono::seconds kRefreshLead = 5min;
// A request made this close to expiry refreshes first.
constexpr std::chrono::seconds kExpirySlack = 60s;
// Failed refreshes wait 10, 20, 40, 80 and 160 seconds, then 300 each time, because 320 is cut to
// the limit. A success or a cleared session starts again at 10.
constexpr std::chrono::seconds kFirstRetry = 10s;
constexpr std::chrono::seconds kLastRetry = 5min;

// A missing key and a value that is not a string both give an empty string, so callers need only
// test isEmpty().
QString text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

Json userJson(const User& user) {
  return {{"uid", user.uid.toStdString()}, {"email", user.email.toStdString()},
          {"displayName", user.displayName.toStdString()}};
}

// Only the uid is required; an account without an email or a display name gets empty strings.
User userFrom(const Json& json) {
  if (!json.is_object()) throw Exception(code::kInternal, "The server's answer holds no user.");
  User user{text(json, "uid"), text(json, "email"), text(json, "displayName")};
  if (user.uid.isEmpty()) throw Exception(code::kInternal, "The server's answer holds no user id.");
  return user;
}

// Codes with which the server refuses a refresh token for good; anything else (no answer, a
// server in trouble) is worth another try later.
bool refusesSession(const std::string& code) {
  // A code not listed here counts as a refusal, and refresh() then ends the session.
  return code != code::kUnavailable && code != code::kDeadlineExceeded && code != code::kInternal &&
         code != code::kTooManyRequests && code != code::kResourceExhausted;
}

}  // namespace

Auth::Auth(Api& api, QString sessionFile, QObject* parent)
    : QObject(parent), _api(api), _sessionFile(std::move(sessionFile)), _retryDelay(kFirstRetry) {
  // Fires once per start: setSession or a failed refresh arms it again.
  _refreshTimer.setSingleShot(true);
  connect(&_refreshTimer, &QTimer::timeout, this, [this] { refresh(); });
  // A stored session whose id token has expired starts the timer at zero, so its refresh begins as
  // soon as the event loop runs.
  loadSession();
  // Listeners connect after the App is made; the first event reaches them from the event loop.
  QTimer::singleShot(0, this, [this] { emit authStateChanged(currentUser()); });
}

Auth::~Auth() = default;

std::optional<User> Auth::currentUser() const {
  if (!_session) return std::nullopt;
  return _session->user;
}

QCoro::Task<User> Auth::createUserWithEmailAndPassword(QString email, QString password) {
  // The present session, if there is one, goes along with the sign-up; a sign-in is sent without
  // it.
  return signIn(QStringLiteral("/v1/accounts:signUp"), std::move(email), std::move(password), _session.has_value());
}

QCoro::Task<User> Auth::signInWithEmailAndPassword(QString email, QString password) {
  return signIn(QStringLiteral("/v1/accounts:signIn"), std::move(email), std::move(password));
}

QCoro::Task<User> Auth::signInWithCredential(AuthCredential credential) {
  return signIn(QStringLiteral("/v1/accounts:signIn"), std::move(credential.email), std::move(credential.password));
}

// Until the answer has been read in full nothing is changed, so a failed sign-in leaves the
// present session as it was.
QCoro::Task<User> Auth::signIn(QString path, QString email, QString password, bool sendSession) {
  QPointer<Auth> self(this);
  // GCC 12 miscompiles braced initialisers inside co_await expressions: bodies are built first.
  Json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
  const Json answer =
      co_await _api.call("POST", path, std::move(body), sendSession ? Api::Access::Session : Api::Access::Open);
  if (!self) throw Exception(code::kUnavailable, "The app was closed.");
  Session session = sessionFrom(answer);
  // Copied before the session is moved away. A slot of authStateChanged may replace _session
  // before co_return, and the caller must still get the account that signed in here.
  User user = session.user;
  setSession(std::move(session), true);
  co_return user;
}

QCoro::Task<void> Auth::signOut() {
  if (!_session) co_return;
  // Copied first, because clearSession() drops it and the request below still has to name the
  // session it ends. Signing out here comes before the request, so it takes effect without a
  // connection too.
  const QString token = _session->idToken;
  clearSession();
  emit authStateChanged(std::nullopt);
  try {
    co_await _api.call("POST", QStringLiteral("/v1/accounts:signOut"), Json::object(), Api::Access::Session, token);
  } catch (const Exception&) {
    // Signed out here already; a server that could not be told lets the session expire.
  }
}

QCoro::Task<void> Auth::sendPasswordResetEmail(QString email) {
  Json body = {{"email", email.toStdString()}};
  co_await _api.call("POST", QStringLiteral("/v1/accounts:sendPasswordReset"), std::move(body), Api::Access::Open);
}

QCoro::Task<void> Auth::reauthenticateWithCredential(AuthCredential credential) {
  if (_session && credential.email.compare(_session->user.email, Qt::CaseInsensitive) != 0) {
    throw Exception(code::kInvalidCredential, "The credential belongs to another account.");
  }
  QPointer<Auth> self(this);
  Json body = {{"password", credential.password.toStdString()}};
  const Json answer =
      co_await _api.call("POST", QStringLiteral("/v1/accounts:reauthenticate"), std::move(body), Api::Access::Session);
  // Signed out while waiting: the answer is dropped instead of bringing the session back.
  if (!self || !_session) co_return;
  setSession(sessionFrom(answer), false);
}

QCoro::Task<void> Auth::updatePassword(QString newPassword) {
  QPointer<Auth> self(this);
  Json body = {{"password", newPassword.toStdString()}};
  // The answer must hold a full session, whose tokens replace the present ones. The account stays
  // the same, so listeners get idTokenChanged and not authStateChanged.
  const Json answer =
      co_await _api.call("POST", QStringLiteral("/v1/accounts:updatePassword"), std::move(body), Api::Access::Session);
  if (!self || !_session) co_return;
  setSession(sessionFrom(answer), false);
}

QCoro::Task<void> Auth::deleteCurrentUser() {
  if (!_session) co_return;
  QPointer<Auth> self(this);
  const QString uid = _session->user.uid;
  co_await _api.call("POST", QStringLiteral("/v1/accounts:delete"), Json::object(), Api::Access::Session);
  // If another account signed in while the request was under way, it must not be signed out in
  // place of the deleted one.
  if (!self || !_session || _session->user.uid != uid) co_return;
  clearSession();
  emit authStateChanged(std::nullopt);
}

// While a copy is kept in _aside, saveSession() writes that copy whichever account is current, so
// a restart comes back with the kept account.
bool Auth::keepSessionAside() {
  if (!_session) return false;
  _aside = _session;
  return true;
}

void Auth::restoreSessionAside() {
  if (!_aside) return;
  Session kept = std::move(*_aside);
  // Emptied before saving, so that saveSession() writes the current session again and not the kept
  // copy.
  _aside.reset();
  if (_session && _session->refreshToken == kept.refreshToken) {
    saveSession();  // it never left
    return;
  }
  setSession(std::move(kept), true);
}

QCoro::Task<QString> Auth::idToken(bool forceRefresh) {
  if (!_session) co_return QString();
  // The difference is negative once the token has expired, so that counts as expiring too. With 45
  // seconds left the token is refreshed first, with 60 it is used as it is.
  const bool expiring = QDateTime::currentDateTimeUtc().secsTo(_session->expiresAt) < kExpirySlack.count();
  if (forceRefresh || expiring) {
    QPointer<Auth> self(this);
    co_await refresh();
    if (!self) co_return QString();
  }
  // The session is looked at again: a refused refresh has removed it, while one that got no answer
  // leaves the old token, which is then returned.
  co_return _session ? _session->idToken : QString();
}

void Auth::sessionTokenRefused() {
  // Several requests refused at about the same time start one refresh, not one each.
  if (_session && !_refreshing) refresh();
}

// An Exception from the server is not passed on to the caller; the outcome shows in _session.
QCoro::Task<void> Auth::refresh() {
  QPointer<Auth> self(this);
  if (_refreshing) {
    co_await qCoro(this, &Auth::refreshFinished);
    co_return;
  }
  if (!_session) co_return;
  // Set before the first wait, so that a second caller joins this refresh. Two requests at once
  // would send the same refresh token twice.
  _refreshing = true;
  _refreshTimer.stop();
  const QString refreshToken = _session->refreshToken;

  std::optional<Session> renewed;
  std::optional<Exception> failure;
  try {
    Json body = {{"refreshToken", refreshToken.toStdString()}};
    const Json answer = co_await _api.call("POST", QStringLiteral("/v1/accounts:refresh"), std::move(body), Api::Access::Open);
    // An answer without a user or tokens throws "internal" here, which refusesSession() does not
    // count as a refusal, so it is tried again later.
    if (self) renewed = sessionFrom(answer);
  } catch (const Exception& error) {
    failure = error;
  }
  if (!self) co_return;
  // Cleared before signals go out, so a slot that asks for another refresh starts a new one
  // instead of joining this one.
  _refreshing = false;

  // Signed out or signed in anew while the refresh was under way: its outcome is stale.
  if (_session && _session->refreshToken == refreshToken) {
    if (renewed) {
      _retryDelay = kFirstRetry;
      setSession(std::move(*renewed), false);
    } else if (failure && refusesSession(failure->code())) {
      clearSession();
      emit authStateChanged(std::nullopt);
    } else {
      // The session is kept, with its old tokens, and the timer tries again.
      _refreshTimer.start(_retryDelay);
      _retryDelay = std::min(_retryDelay * 2, kLastRetry);
    }
  }
  // Emitted for a stale outcome too, or the callers that joined this refresh would wait on.
  emit refreshFinished();
}

Auth::Session Auth::sessionFrom(const Json& answer) const {
  if (!answer.is_object()) throw Exception(code::kInternal, "The server's answer holds no session.");
  Session session;
  session.user = userFrom(answer.value("user", Json()));
  session.idToken = text(answer, "idToken");
  session.refreshToken = text(answer, "refreshToken");
  if (session.idToken.isEmpty() || session.refreshToken.isEmpty()) {
    throw Exception(code::kInternal, "The server's answer holds no tokens.");
  }
  // An answer without a numeric lifetime is taken to last an hour.
  std::int64_t expiresIn = 3600;
  if (auto it = answer.find("expiresIn"); it != answer.end() && it->is_number()) expiresIn = it->get<std::int64_t>();
  // Counted from this device's clock, which is also the one it is compared with, so a clock that
  // is steadily wrong does no harm.
  session.expiresAt = QDateTime::currentDateTimeUtc().addSecs(expiresIn);
  return session;
}

void Auth::setSession(Session session, bool userChanged) {
  // A refresh or re-authentication of the kept session itself (before another account came in)
  // replaces its refresh token: the kept copy follows, or it could not be refreshed once back.
  const bool renewsKept = !userChanged && _aside && _session && _aside->refreshToken == _session->refreshToken;
  // renewsKept had to be worked out first, since it compares the refresh token that is replaced
  // here.
  _session = std::move(session);
  if (renewsKept) _aside = _session;
  saveSession();
  scheduleRefresh();
  // The signal comes last, so slots find the session saved and the timer set.
  if (userChanged) {
    emit authStateChanged(_session->user);
  } else {
    emit idTokenChanged(_session->idToken);
  }
}

// With a session kept aside the file goes on holding that one; otherwise saveSession() removes the
// file.
void Auth::clearSession() {
  _session.reset();
  _refreshTimer.stop();
  _retryDelay = kFirstRetry;
  saveSession();
}

void Auth::scheduleRefresh() {
  if (!_session) return;
  const qint64 left = std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(_session->expiresAt));
  // With 3600 seconds left the lead is 300 and the timer runs 3300; with 200 left the lead is 100
  // and it runs 100. An expired token gives 0, a refresh at once.
  const qint64 lead = std::min<qint64>(kRefreshLead.count(), left / 2);
  _refreshTimer.start(std::chrono::seconds(left - lead));
}

void Auth::loadSession() {
  QFile file(_sessionFile);
  if (!file.open(QIODevice::ReadOnly)) return;
  try {
    const Json json = Json::parse(file.readAll().toStdString());
    Session session;
    session.user = userFrom(json.value("user", Json()));
    session.idToken = text(json, "idToken");
    session.refreshToken = text(json, "refreshToken");
    // A missing time reads as 1970, which makes the token expired and has it refreshed at once.
    session.expiresAt = QDateTime::fromMSecsSinceEpoch(json.value("expiresAt", std::int64_t{0}), Qt::UTC);
    // The refresh token is what a session cannot do without; an old or empty id token can be
    // renewed with it.
    if (session.refreshToken.isEmpty()) return;
    _session = std::move(session);
    scheduleRefresh();
  } catch (const std::exception&) {
    // An unreadable session file is a signed-out start; the next sign-in replaces it.
  }
}

void Auth::saveSession() const {
  // An account passing through while another's session is kept aside is never the one to come back.
  const std::optional<Session>& kept = _aside ? _aside : _session;
  if (!kept) {
    QFile::remove(_sessionFile);
    return;
  }
  QDir().mkpath(QFileInfo(_sessionFile).absolutePath());
  const Json json = {{"user", userJson(kept->user)},
                     {"idToken", kept->idToken.toStdString()},
                     {"refreshToken", kept->refreshToken.toStdString()},
                     {"expiresAt", kept->expiresAt.toMSecsSinceEpoch()}};
  // The file holds tokens: only its owner may read it, from the moment it exists.
  QSaveFile file(_sessionFile);
  // If the file cannot be opened, the session lives on in memory only and the earlier file stays.
  if (!file.open(QIODevice::WriteOnly)) return;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(detail::toBytes(json));
  // Replaces the old file in one step, so a crash before this leaves the earlier session whole.
  file.commit();
}

}  // namespace kovrel::cloud::client
