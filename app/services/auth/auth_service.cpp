/*
 * Signs accounts up, in and out and keeps each account's record in step with that. Sign-up gathers
 * role, position and device token into a whole record and then marks it active; sign-in puts the
 * token through the slot transaction and then writes the status. Token refreshes arrive by signal
 * and end in the same transaction. An operation that uses the service again after a wait holds a
 * QPointer and checks it first, because the service may be destroyed while the operation is
 * suspended. Sign-out starts its status write while the session still exists, since the record's
 * path needs the current user's address.
 */
#include "services/auth/auth_service.h"

#include <QDebug>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/functions.h"
#include "kovrel/cloud/client/messaging.h"
#include "kovrel/cloud/error.h"
#include "kovrel/toolkit/clock.h"
#include "records/paths.h"
#include "services/async.h"

namespace kovrel::app {

namespace {

using cloud::Map;
using cloud::Value;
using cloud::client::DocumentReference;
using cloud::client::Exception;
using cloud::client::Transaction;
using cloud::client::User;

// Without noquote() QDebug would put quotes around the QString and escape special characters in
// it.
void console(const QString& line) { qInfo().noquote() << line; }

QString describe(const std::exception& error) { return QString::fromStdString(error.what()); }

// Falls back to the code so that a console line still says something when the failure carries no
// message.
QString humanMessage(const Exception& error) {
  return QString::fromStdString(error.message().empty() ? error.code() : error.message());
}

// The service went away while one of its operations was waiting.
[[noreturn]] void closed() { throw Exception(cloud::code::kAborted, "The account service was closed."); }

// A location failure: its text on the console, and the failure carrying it.
[[noreturn]] void locationFailure(const char* text) {
  console(QString::fromLatin1(text));
  throw std::runtime_error(text);
}

// One attempt of the slot rule; the transaction runs it again when the record changed meanwhile,
// so `outcome` holds what the committed attempt did.
QCoro::Task<void> slotRuleAttempt(Transaction& transaction, DocumentReference record, QString token,
                                  std::shared_ptr<AuthService::SlotOutcome> outcome) {
  using Outcome = AuthService::SlotOutcome;
  // Reading through the transaction ties the decision below to the record as it is now; a read
  // outside it would let two tokens choose the same free slot.
  const auto snapshot = co_await transaction.get(record);
  if (!snapshot.exists()) {
    transaction.set(record, records::UserRecord::tokenOnly(token));
    *outcome = Outcome::RecordCreated;
    co_return;
  }
  // The slots as read are kept unchanged beside the edited copy, because the update at the end is
  // worked out from both.
  const records::TokenSlots stored = records::TokenSlots::fromSnapshot(snapshot);
  records::TokenSlots next = stored;
  // These names refer to the slots inside `next`, so assigning to one edits `next` directly. In
  // the rotation the braced list is built in full before it replaces the slots: A, B, C with D
  // arriving becomes B, C, D.
  auto& [first, second, third] = next.tokens;
  // The token is not compared with the stored ones: a device that signs in again takes the next
  // free slot, or the newest by rotation.
  if (!first) {
    first = token;
    *outcome = Outcome::Token1;
  } else if (!second) {
    // The same token can fill several slots: T stored in the first and T arriving again gives T, T
    // and an empty third.
    second = token;
    *outcome = Outcome::Token2;
  } else if (!third) {
    third = token;
    *outcome = Outcome::Token3;
  } else {
    // The oldest token goes; the others move down one slot.
    next.tokens = {second, third, token};
    *outcome = Outcome::Rotated;
  }
  transaction.update(record, next.updateFrom(stored));
}

// Called once the transaction has returned, so an attempt that had to be repeated does not print a
// line of its own.
void reportSlotOutcome(AuthService::SlotOutcome outcome) {
  switch (outcome) {
    case AuthService::SlotOutcome::RecordCreated: console(QStringLiteral("Document created with token1")); break;
    case AuthService::SlotOutcome::Token1: console(QStringLiteral("Token1 updated")); break;
    case AuthService::SlotOutcome::Token2: console(QStringLiteral("Token2 updated")); break;
    case AuthService::SlotOutcome::Token3: console(QStringLiteral("Token3 updated")); break;
    case AuthService::SlotOutcome::Rotated: console(QStringLiteral("Tokens rotated")); break;
  }
}

// The callable functions answer {"<flag>": bool}.
bool flagOf(const Value& result, const char* flag, const char* function) {
  // A missing flag or one of another type is a failure, not a "no": {"exists": "yes"} throws, and
  // only a real bool is returned.
  if (result.isMap()) {
    const auto& fields = result.asMap();
    auto it = fields.find(flag);
    if (it != fields.end() && it->second.isBool()) return it->second.asBool();
  }
  throw Exception(cloud::code::kInternal, std::string(function) + " answered without \"" + flag + "\".");
}

// The status writes of a sign-out, each failure a console line of its own.
QCoro::Task<void> allStatusWrites(std::vector<QCoro::Task<void>> writes) {
  // QCoro tasks start running when they are called, so these writes are already under way and the
  // loop only collects their results. Catching inside the loop lets the remaining writes be
  // awaited after one has failed.
  for (auto& write : writes) {
    try {
      co_await std::move(write);
    } catch (const std::exception& error) {
      console(QStringLiteral("Error updating user status: ") + describe(error));
    }
  }
}

}  // namespace

QCoro::Task<bool> isFirstAccountInDomain(cloud::client::Database& database, QString email) {
  // One record is enough to answer the question, so no more than one is fetched however large the
  // company is.
  const auto existing = co_await database.collection(records::userRecordsPath(email)).limit(1).get();
  co_return existing.empty();
}

// Auth, database, messaging, functions and timers are kept as references, so what they refer to
// must outlive the service.
AuthService::AuthService(const AppContext& context, QObject* parent)
    : QObject(parent),
      _auth(context.auth),
      _database(context.database),
      _messaging(context.messaging),
      _functions(context.functions),
      _timers(context.timers),
      _clock(context.clock),
      _geolocation(context.geolocation) {
  connect(&_messaging, &cloud::client::Messaging::tokenRefreshed, this, &AuthService::_onTokenRefreshed);
}

QCoro::Task<User> AuthService::signUpWithEmailandPassword(QString email, QString password, QString firstName,
                                                          QString lastName, QString middleName, QString mobile,
                                                          QString country) {
  // Qt clears this pointer when the service is destroyed. The local `self` lives in the
  // coroutine's frame, so it can still be asked after a wait when the members are gone.
  QPointer<AuthService> self(this);
  User user;
  try {
    user = co_await _auth.createUserWithEmailAndPassword(email, password);
  } catch (const Exception& error) {
    console(QStringLiteral("Error during sign-up: ") + humanMessage(error));
    throw Exception(error.code(), error.message());
  }
  if (!self) closed();
  console(QStringLiteral("User signed up: ") + user.email);
  // The record has to be written before the status, which is an update of that same record. A
  // failure in either step reaches the caller, unlike in sign-in.
  co_await _initializeUserData(user, email, firstName, lastName, middleName, mobile, country);
  if (!self) closed();
  co_await updateUserStatus(user.uid, QString::fromLatin1(records::status::kActive));
  co_return user;
}

QCoro::Task<void> AuthService::_initializeUserData(User user, QString email, QString firstName, QString lastName,
                                                   QString middleName, QString mobile, QString country) {
  QPointer<AuthService> self(this);
  // Asked before the new record is written; afterwards the account would find its own record and
  // no first account would become administrator.
  const bool isAdmin = co_await _isFirstAccountInDomain(email);
  if (!self) closed();
  plugins::Position position;
  // Registration goes on without a position: when it is refused or cannot be read, a
  // default-constructed Position is stored instead. A refusal shows twice on the console, once
  // from locationFailure and once from the handler here.
  try {
    position = co_await _determinePosition();
    console(QStringLiteral("Position determined: %1, %2").arg(position.latitude).arg(position.longitude));
  } catch (const std::exception& error) {
    console(QStringLiteral("Error determining position: ") + describe(error));
    position = plugins::Position{};
  }
  if (!self) closed();
  records::NewAccount account{user.uid, email, firstName, lastName, middleName, mobile, country, isAdmin};
  co_await _saveUserData(user, std::move(account), position);
}

QCoro::Task<bool> AuthService::_isFirstAccountInDomain(QString email) {
  // Hands on the free function's task instead of awaiting it, so this method is no coroutine and
  // touches no member after it returns.
  return isFirstAccountInDomain(_database, std::move(email));
}

QCoro::Task<void> AuthService::_saveUserData(User user, records::NewAccount account, plugins::Position position) {
  QPointer<AuthService> self(this);
  // The token first: nothing is written when the device has none.
  const QString token = co_await _messaging.getToken();
  if (!self) closed();
  // The clock is a member, so it is read only after the check above has shown that the service
  // still exists.
  Map layout = records::UserRecord::selfRegistered(account, token, _clock(),
                                                   cloud::GeoPoint{position.latitude, position.longitude});
  co_await _database.doc(records::userRecordPath(user.uid, account.email)).set(std::move(layout), true);
  console(QStringLiteral("User data saved with location: %1, %2").arg(position.latitude).arg(position.longitude));
}

QCoro::Task<plugins::Position> AuthService::_determinePosition() {
  using plugins::LocationPermission;
  // A copy: the plugin's answers may come after the service has gone.
  plugins::GeolocationClient geolocation = _geolocation;
  const bool serviceEnabled = co_await geolocation.isLocationServiceEnabled();
  if (!serviceEnabled) locationFailure(kLocationDisabled);
  // The user is asked at most once, and only when the first answer is `denied`. The test for
  // `deniedForever` stands outside that branch so that it covers both answers: `denied` followed
  // by `deniedForever` from the request fails there too.
  LocationPermission permission = co_await geolocation.checkPermission();
  if (permission == LocationPermission::denied) {
    permission = co_await geolocation.requestPermission();
    if (permission == LocationPermission::denied) locationFailure(kLocationDenied);
  }
  if (permission == LocationPermission::deniedForever) locationFailure(kLocationDeniedForever);
  const plugins::Position position = co_await geolocation.getCurrentPosition();
  console(QStringLiteral("Current position: %1, %2").arg(position.latitude).arg(position.longitude));
  co_return position;
}

QCoro::Task<void> AuthService::updateUserStatus(QString uid, QString status) {
  // The company part of the path comes from the signed-in user, not from `uid`, so this must be
  // called while the session lasts. Without an address there is no path to derive, and the call
  // ends quietly.
  const auto user = _auth.currentUser();
  if (!user || user->email.isEmpty()) {
    console(QStringLiteral("Domain is null for user status update"));
    co_return;
  }
  // An account passing through while an administrator's session is aside shows no presence.
  if (_auth.hasSessionAside()) co_return;
  // The members are used before the wait begins and not after it, which is why this method needs
  // no QPointer.
  co_await _database.doc(records::userRecordPath(uid, user->email)).update(records::UserRecord::statusUpdate(status, _clock()));
}

QCoro::Task<User> AuthService::signInWithEmailandPassword(QString email, QString password) {
  QPointer<AuthService> self(this);
  User user;
  try {
    user = co_await _auth.signInWithEmailAndPassword(email, password);
  } catch (const Exception& error) {
    console(QStringLiteral("Error during sign-in: ") + humanMessage(error));
    throw Exception(error.code(), error.message());
  }
  // The sign-in itself has succeeded, so the caller gets the user even when the service has gone;
  // only the bookkeeping is skipped.
  if (!self) co_return user;
  console(QStringLiteral("User signed in: ") + user.email);
  // The user is signed in whatever happens to the bookkeeping below.
  try {
    // The token goes first: for an account without a record the slot rule creates one, which the
    // status update below can then change. Each step has its own handler, so a failed token write
    // does not stop the status write.
    co_await _updateUserData(user);
  } catch (const std::exception& error) {
    console(QStringLiteral("Error updating push token: ") + describe(error));
  }
  if (!self) co_return user;
  try {
    co_await updateUserStatus(user.uid, QString::fromLatin1(records::status::kActive));
  } catch (const std::exception& error) {
    console(QStringLiteral("Error updating user status: ") + describe(error));
  }
  co_return user;
}

QCoro::Task<void> AuthService::_updateUserData(User user) {
  QPointer<AuthService> self(this);
  const QString token = co_await _messaging.getToken();
  // The slot rule below uses the database member, so a service that went away during the token
  // request must stop here.
  if (!self) closed();
  if (user.email.isEmpty()) {
    console(QStringLiteral("Domain is null for user: ") + user.email);
    co_return;
  }
  reportSlotOutcome(co_await applyTokenSlotRule(user.uid, user.email, token));
}

QCoro::Task<void> AuthService::saveTokenToDatabase(QString token) {
  const auto user = _auth.currentUser();
  if (!user) {
    console(QStringLiteral("Current user is null"));
    co_return;
  }
  if (user->email.isEmpty()) {
    console(QStringLiteral("Domain is null for user: ") + user->email);
    co_return;
  }
  // The device is the administrator's, not the account passing through.
  if (_auth.hasSessionAside()) co_return;
  // `user` is a copy taken before the wait, so the lines below name the account the token was
  // stored for even if the session has changed since.
  const SlotOutcome outcome = co_await applyTokenSlotRule(user->uid, user->email, token);
  if (outcome != SlotOutcome::RecordCreated) console(QStringLiteral("Document exists for user: ") + user->uid);
  reportSlotOutcome(outcome);
}

QCoro::Task<AuthService::SlotOutcome> AuthService::applyTokenSlotRule(QString uid, QString email, QString token) {
  // The starting value is only a placeholder, as each branch of an attempt overwrites it. Shared
  // ownership keeps it alive for both this method and the attempts.
  auto outcome = std::make_shared<SlotOutcome>(SlotOutcome::RecordCreated);
  const DocumentReference record = _database.doc(records::userRecordPath(uid, email));
  // Built before the await: GCC 12 mishandles temporaries with captures inside co_await.
  cloud::client::Database::TransactionFunction attempt = [record, token, outcome](Transaction& transaction) {
    // The lambda only starts the coroutine and is not one itself. Its captures are copied into the
    // coroutine's parameters, so a suspended attempt does not depend on the lambda's lifetime.
    return slotRuleAttempt(transaction, record, token, outcome);
  };
  co_await _database.runTransaction(std::move(attempt));
  co_return *outcome;
}

void AuthService::_onTokenRefreshed(const QString& token) {
  // Nobody awaits a refresh: its failures end here, on the console.
  [](QPointer<AuthService> self, QString refreshed) -> QCoro::Task<void> {
    try {
      // The service and the token are passed as parameters, not captured: the lambda object is
      // gone after this statement, while the coroutine's frame keeps its parameters until it ends.
      if (self) co_await self->saveTokenToDatabase(refreshed);
    } catch (const std::exception& error) {
      console(QStringLiteral("Error saving refreshed token: ") + describe(error));
    }
  }(QPointer<AuthService>(this), token);
}

QCoro::Task<void> AuthService::signOut(std::vector<QCoro::Task<void>> otherStatusWrites) {
  QPointer<AuthService> self(this);
  const auto user = _auth.currentUser();
  // With nobody signed in, the writes passed in are not awaited and the method goes straight to
  // Auth's sign-out.
  if (user) {
    // Every write is on its way before the wait starts.
    otherStatusWrites.push_back(updateUserStatus(user->uid, QString::fromLatin1(records::status::kOffline)));
    QCoro::Task<void> writes = allStatusWrites(std::move(otherStatusWrites));
    // Failed writes have already become console lines inside `writes`, so the outcome tells only
    // whether the time ran out.
    const WaitOutcome outcome = co_await waitAtMost(std::move(writes), kSignOutStatusWait, _timers);
    if (outcome == WaitOutcome::timedOut) console(QStringLiteral("Status writes still pending; signing out anyway"));
    if (!self) closed();
    // Read again because the wait gives others time to act: if A signs out and B signs in
    // meanwhile, the uids differ and B's session is left alone. A session that has already ended
    // needs nothing more.
    const auto now = _auth.currentUser();
    if (!now || now->uid != user->uid) co_return;  // somebody else's session by now
  }
  co_await _auth.signOut();
}

QCoro::Task<void> AuthService::sendPasswordResetEmail(QString email) {
  try {
    co_await _auth.sendPasswordResetEmail(email);
  } catch (const Exception& error) {
    console(QStringLiteral("Error sending password reset email: ") + humanMessage(error));
    throw Exception(error.code(), error.message());
  }
}

QCoro::Task<bool> AuthService::checkIfEmailExists(QString email) {
  // The address is sent as given, without trimming or a change of case.
  Map data{{"email", email.toStdString()}};
  const Value result = co_await _functions.httpsCallable(QString::fromLatin1(kCheckEmailExists)).call(std::move(data));
  co_return flagOf(result, "exists", kCheckEmailExists);
}

QCoro::Task<bool> AuthService::checkIfDomainRegistered(QString domain) {
  Map data{{"domain", domain.toStdString()}};
  const Value result =
      co_await _functions.httpsCallable(QString::fromLatin1(kCheckDomainRegistered)).call(std::move(data));
  co_return flagOf(result, "registered", kCheckDomainRegistered);
}

QCoro::Task<std::optional<Map>> AuthService::fetchUserData(User user) {
  // No exception is caught here, so a failed read reaches the caller as a failure and is not
  // mistaken for a missing record.
  if (user.email.isEmpty()) co_return std::nullopt;
  const auto snapshot = co_await _database.doc(records::userRecordPath(user.uid, user.email)).get();
  if (!snapshot.exists()) co_return std::nullopt;
  co_return snapshot.data();
}

QCoro::Task<void> AuthService::updateUserDataAfterPasswordChange(User user) {
  // The address comes from the user passed in, not from the current session as in
  // updateUserStatus.
  if (user.email.isEmpty()) {
    console(QStringLiteral("Domain is null for password change update"));
    co_return;
  }
  co_await _database.doc(records::userRecordPath(user.uid, user.email)).update(records::UserRecord::passwordChanged(_clock()));
}

}  // namespace kovrel::app
