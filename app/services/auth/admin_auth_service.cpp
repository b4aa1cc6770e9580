#include "services/auth/admin_auth_service.h"

#include <QDebug>
#include <QPointer>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/messaging.h"
#include "records/paths.h"
#include "services/async.h"
#include "services/auth/auth_service.h"

namespace kovrel::app {

namespace {

using cloud::client::Exception;
using cloud::client::User;

void console(const QString& line) { qInfo().noquote() << line; }

// Why a creation failed: a refusal of the accounts service travels on with its code, anything
// else as the one message of the service.
struct Failure {
  std::optional<Exception> refusal;
  QString text;

  static Failure of(const Exception& error) { return {error, QString::fromStdString(error.code())}; }
  static Failure of(const std::exception& error) { return {std::nullopt, QString::fromUtf8(error.what())}; }

  [[noreturn]] void raise() const {
    console(QStringLiteral("Error in createUserWithoutLogin: ") + text);
    if (refusal) throw Exception(refusal->code(), refusal->message());
    throw std::runtime_error(AdminAuthService::kCreationFailed);
  }
};

// Clears the service's "creating" mark however the creation ends; harmless once the service is gone.
class CreatingScope {
 public:
  CreatingScope(QPointer<AdminAuthService> service, bool& flag) : _service(std::move(service)), _flag(flag) {
    _flag = true;
  }
  ~CreatingScope() {
    if (_service) _flag = false;
  }
  CreatingScope(const CreatingScope&) = delete;
  CreatingScope& operator=(const CreatingScope&) = delete;

 private:
  QPointer<AdminAuthService> _service;
  bool& _flag;
};

[[noreturn]] void closed() { throw std::runtime_error("the account service was closed"); }

}  // namespace

AdminAuthService::AdminAuthService(const AppContext& context, QObject* parent)
    : QObject(parent),
      _auth(context.auth),
      _database(context.database),
      _messaging(context.messaging),
      _clock(context.clock) {
  connect(&_messaging, &cloud::client::Messaging::tokenRefreshed, this, &AdminAuthService::_onTokenRefreshed);
}

AdminAuthService::~AdminAuthService() = default;

QCoro::Task<void> AdminAuthService::createUserWithoutLogin(QString email, QString password, QString firstName,
                                                           QString lastName, QString middleName, QString mobile,
                                                           QString country, QString adminPassword) {
  QPointer<AdminAuthService> self(this);
  cloud::client::Auth& auth = _auth;
  const std::optional<User> admin = auth.currentUser();
  if (!admin || admin->email.isEmpty()) throw std::runtime_error(kCredentialsMissing);
  if (_creating) Failure::of(std::runtime_error("another account is being created")).raise();
  const CreatingScope creating(self, _creating);

  // The password proves itself before anything is made.
  std::optional<Failure> failure;
  try {
    co_await auth.reauthenticateWithCredential(cloud::client::EmailAuthProvider::credential(admin->email, adminPassword));
  } catch (const Exception& error) {
    failure = Failure::of(error);
  } catch (const std::exception& error) {
    failure = Failure::of(error);
  }
  if (failure) failure->raise();
  if (!self) closed();
  if (!auth.keepSessionAside()) Failure::of(std::runtime_error("the administrator was signed out")).raise();

  // From here the new account may be the signed-in one.
  std::optional<User> created;
  try {
    created = co_await auth.createUserWithEmailAndPassword(email, password);
  } catch (const Exception& error) {
    failure = Failure::of(error);
  } catch (const std::exception& error) {
    failure = Failure::of(error);
  }
  bool recorded = false;
  if (created && self) {
    try {
      co_await _initializeUserData(*created, email, firstName, lastName, middleName, mobile, country);
      recorded = true;
    } catch (const std::exception& error) {
      failure = Failure::of(error);
    }
  }

  // The way back, whatever happened on the way: an account without a record goes again, the new
  // account is signed out, and the administrator's session returns.
  const auto signedIn = [&auth, &created] {
    const auto now = auth.currentUser();
    return created && now && now->uid == created->uid;
  };
  if (created && !recorded && signedIn()) {
    try {
      co_await auth.deleteCurrentUser();
      console(QStringLiteral("Deleted the new account, which has no record: ") + email);
    } catch (const std::exception& error) {
      console(QStringLiteral("Error deleting the new account without a record: ") + QString::fromUtf8(error.what()));
    }
  }
  if (signedIn()) co_await auth.signOut();
  auth.restoreSessionAside();

  if (failure) failure->raise();
  console(QStringLiteral("Admin re-logged in successfully"));
}

QCoro::Task<void> AdminAuthService::_initializeUserData(User user, QString email, QString firstName, QString lastName,
                                                        QString middleName, QString mobile, QString country) {
  QPointer<AdminAuthService> self(this);
  const bool isAdmin = co_await _isFirstAccountInDomain(email);
  if (!self) closed();
  records::NewAccount account{user.uid, email, firstName, lastName, middleName, mobile, country, isAdmin};
  co_await _saveUserData(user, std::move(account));
}

QCoro::Task<bool> AdminAuthService::_isFirstAccountInDomain(QString email) {
  return isFirstAccountInDomain(_database, std::move(email));
}

QCoro::Task<void> AdminAuthService::_saveUserData(User user, records::NewAccount account) {
  co_await _database.doc(records::userRecordPath(user.uid, account.email))
      .set(records::UserRecord::administratorCreated(account, _clock()), true);
}

QCoro::Task<void> AdminAuthService::saveTokenToDatabase(QString token) {
  const auto user = _auth.currentUser();
  // An account passing through while the administrator's session is aside gets no token.
  if (!user || user->email.isEmpty() || _auth.hasSessionAside()) co_return;
  cloud::Map update{{records::kFcmToken, token.toStdString()}};
  co_await _database.doc(records::userRecordPath(user->uid, user->email)).set(std::move(update), true);
}

void AdminAuthService::_onTokenRefreshed(const QString& token) {
  startDetached(saveTokenToDatabase(token), QStringLiteral("Error saving refreshed token: "));
}

}  // namespace kovrel::app
