#pragma once

// The administrator-side account creation: a signed-in company administrator makes an account for
// a colleague without ending up signed in as that colleague. The cloud signs in every account it
// creates, so the new account is signed in for a moment to write its own record (the
// administrator-created layout, "inactive", no device token) and then signed out, and the
// administrator's session comes back.
//
// What always holds:
// - The administrator's password is proved again before anything is made, and the session of the
//   moment is kept aside (cloud::client::Auth::keepSessionAside) before the new account's sign-in:
//   whatever fails afterwards, the new account is signed out and the administrator's session is
//   put back, without the network.
// - While the new account is signed in, the session aside tells every screen and service that it
//   is passing through: no home page, presence, status or token write acts for it.
// - A failure before the new record is written deletes the fresh account, so no account without a
//   record holds its address or counts against the company's limit.
// - One creation at a time: a second one while the first runs is refused.
// - A refusal of the accounts service (wrong administrator password, address in use, weak
//   password, the company's limit, ...) is rethrown as client::Exception whose what() is its code;
//   any other failure as "Failed to create user without login".

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/cloud/client/user.h"
#include "records/user_record.h"

namespace kovrel::app {

class AdminAuthService : public QObject {
  Q_OBJECT

 public:
  // The messages of createUserWithoutLogin's failures that are not the accounts service's codes.
  static constexpr const char* kCredentialsMissing = "Admin credentials are missing";
  static constexpr const char* kCreationFailed = "Failed to create user without login";

  // Stores refreshed device tokens from the moment it is made (the registry makes it at the first
  // administrator-side creation).
  explicit AdminAuthService(const AppContext& context, QObject* parent = nullptr);
  ~AdminAuthService() override;

  // Makes the account, writes its record and signs the administrator in again.
  QCoro::Task<void> createUserWithoutLogin(QString email, QString password, QString firstName, QString lastName,
                                           QString middleName, QString mobile, QString country,
                                           QString adminPassword);
  // A refreshed device token for the signed-in user: set with merge of `fcmToken` alone.
  QCoro::Task<void> saveTokenToDatabase(QString token);

  bool isCreating() const { return _creating; }

 Q_SIGNALS:
  // Part of the app-wide services' contract; this service never notifies.
  void changed();

 protected:
  QCoro::Task<void> _initializeUserData(cloud::client::User user, QString email, QString firstName, QString lastName,
                                        QString middleName, QString mobile, QString country);
  // The new account's record, written with its own session. Virtual so that tests can make it fail.
  virtual QCoro::Task<void> _saveUserData(cloud::client::User user, records::NewAccount account);
  QCoro::Task<bool> _isFirstAccountInDomain(QString email);

 private:
  void _onTokenRefreshed(const QString& token);

  cloud::client::Auth& _auth;
  cloud::client::Database& _database;
  cloud::client::Messaging& _messaging;
  TimestampSource _clock;
  bool _creating = false;
};

}  // namespace kovrel::app
