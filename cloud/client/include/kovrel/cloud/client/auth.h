#pragma once

// Accounts and the session of an App.
//
// What always holds:
// - currentUser() is the user of the session held in memory. The session file in the data folder
//   holds the session kept aside when there is one, else that same session (or is absent when
//   signed out); setSession(), clearSession() and the two aside calls change them together and are
//   the only places that do.
// - authStateChanged is emitted after every change of the signed-in user (sign-in, account
//   creation, sign-out, a session the server refused), and once from the event loop right after
//   construction with the user of the persisted session (or nullopt).
// - At most one refresh is under way; every caller that needs a fresh token waits for it. A
//   refresh answered with a refusal signs the user out; one that got no answer is tried again
//   later. A refresh that completes after the session changed is dropped.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/auth_credential.h"
#include "kovrel/cloud/client/user.h"

namespace kovrel::cloud::client {

namespace detail {
class Api;
}

class Auth : public QObject {
  Q_OBJECT

 public:
  // `sessionFile` is where the session persists across runs (created with permissions 0600).
  Auth(detail::Api& api, QString sessionFile, QObject* parent = nullptr);
  ~Auth() override;

  std::optional<User> currentUser() const;

  // Each completes once the server answered; a refusal is thrown as Exception with the server's
  // code (invalid-email, email-already-in-use, weak-password, invalid-credential, ...). A creation
  // made while signed in sends that session's token: a registered company's accounts are made by
  // its administrator, which the server checks.
  QCoro::Task<User> createUserWithEmailAndPassword(QString email, QString password);
  QCoro::Task<User> signInWithEmailAndPassword(QString email, QString password);
  QCoro::Task<User> signInWithCredential(AuthCredential credential);
  // Signs out here at once; the server is then told to end the session (best effort).
  QCoro::Task<void> signOut();
  QCoro::Task<void> sendPasswordResetEmail(QString email);
  // Proves the password again for operations that need a recent sign-in.
  QCoro::Task<void> reauthenticateWithCredential(AuthCredential credential);
  // Needs a recent sign-in (else "requires-recent-login"); ends the account's other sessions.
  QCoro::Task<void> updatePassword(QString newPassword);
  // Deletes the signed-in account (it needs a recent sign-in, as a fresh one has) and signs out.
  QCoro::Task<void> deleteCurrentUser();

  // An administrator who makes a colleague's account has the new account signed in for a moment
  // (its record is written with its own session). keepSessionAside() keeps the session of now;
  // restoreSessionAside() puts it back, without the network, in place of whoever is signed in by
  // then (announced as a change of user unless it never left). Meanwhile the file keeps the kept
  // session, so a program that stops halfway starts again with it, and hasSessionAside() tells the
  // screens and services that the signed-in account is only passing through: nothing is to act
  // for it. False, and nothing kept, when nobody is signed in.
  bool keepSessionAside();
  void restoreSessionAside();
  bool hasSessionAside() const { return _aside.has_value(); }

  // The id token to send to the server, refreshed first when it is about to expire (or when
  // `forceRefresh`). Empty when signed out.
  QCoro::Task<QString> idToken(bool forceRefresh = false);

  // The server refused the current id token: refresh the session, or sign out if that is refused.
  void sessionTokenRefused();

 Q_SIGNALS:
  void authStateChanged(std::optional<kovrel::cloud::client::User> user);
  // A new id token for the same user (after a refresh or re-authentication).
  void idTokenChanged(const QString& idToken);
  // Internal: the refresh under way has finished (whatever its outcome).
  void refreshFinished();

 private:
  struct Session {
    User user;
    QString idToken;
    QString refreshToken;
    QDateTime expiresAt;  // UTC
  };

  QCoro::Task<User> signIn(QString path, QString email, QString password, bool sendSession = false);
  // Reads a session answer; throws Exception("internal") when it is malformed.
  Session sessionFrom(const nlohmann::json& answer) const;
  void setSession(Session session, bool userChanged);
  void clearSession();
  void loadSession();
  void saveSession() const;
  void scheduleRefresh();
  QCoro::Task<void> refresh();

  detail::Api& _api;
  QString _sessionFile;
  std::optional<Session> _session;
  std::optional<Session> _aside;
  QTimer _refreshTimer;
  bool _refreshing = false;
  std::chrono::seconds _retryDelay;
};

}  // namespace kovrel::cloud::client
