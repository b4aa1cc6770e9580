#pragma once

// The account service: sign-up, sign-in and sign-out through the cloud's accounts, and the
// account's UserRecord (the self-registered layout, presence and lastLogin, the three push-token
// slots, the time of the last password change).
//
// What always holds:
// - Every record path is derived from the signed-in (or new) account's address through
//   records::userRecordPath, so all of a company's records share one lower-cased root.
// - The token slots change only inside one transaction per token (applyTokenSlotRule): a token
//   refresh arriving during a sign-in cannot take the slot the sign-in takes.
// - A refusal of the accounts service is rethrown as client::Exception whose what() is its code;
//   other failures pass unchanged, except in sign-in, where a signed-in user stays signed in and
//   the failed bookkeeping is only reported on the console.
// - No console line holds a token or a password.

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/cloud/client/user.h"
#include "kovrel/cloud/value.h"
#include "records/user_record.h"
#include "services/async.h"

namespace kovrel::app {

// True when the company of `email` holds no account record yet; the first account of a company
// becomes its administrator. Shared by self-registration and the administrator-side creation.
QCoro::Task<bool> isFirstAccountInDomain(cloud::client::Database& database, QString email);

class AuthService : public QObject {
  Q_OBJECT

 public:
  // How long sign-out waits for the "offline" writes before it signs out all the same.
  static constexpr std::chrono::seconds kSignOutStatusWait = kStatusWriteWait;

  // The names of the callable functions the service asks.
  static constexpr const char* kCheckEmailExists = "checkEmailExists";
  static constexpr const char* kCheckDomainRegistered = "checkDomainRegistered";

  // Location texts: the console line of _determinePosition and the message it fails with.
  static constexpr const char* kLocationDisabled = "Location services are disabled.";
  static constexpr const char* kLocationDenied = "Location permissions are denied";
  static constexpr const char* kLocationDeniedForever =
      "Location permissions are permanently denied, we cannot request permissions.";

  explicit AuthService(const AppContext& context, QObject* parent = nullptr);

  QCoro::Task<cloud::client::User> signUpWithEmailandPassword(QString email, QString password, QString firstName,
                                                              QString lastName, QString middleName, QString mobile,
                                                              QString country);
  QCoro::Task<cloud::client::User> signInWithEmailandPassword(QString email, QString password);
  // Writes "offline" for the signed-in user and waits for that write and for
  // `otherStatusWrites` (writes that must reach the server while the session lasts) for at most
  // kSignOutStatusWait; then signs that user out, whatever the writes answered. Failed writes are
  // console lines. When another user has signed in meanwhile, that user stays signed in.
  QCoro::Task<void> signOut(std::vector<QCoro::Task<void>> otherStatusWrites = {});
  // Writes `status` and lastLogin into the record of `uid` under the signed-in user's company.
  QCoro::Task<void> updateUserStatus(QString uid, QString status);
  QCoro::Task<void> sendPasswordResetEmail(QString email);
  // Whether an account with exactly this address exists (asked before anyone signs in).
  QCoro::Task<bool> checkIfEmailExists(QString email);
  // Whether a company has been registered (the registration page's question).
  QCoro::Task<bool> checkIfDomainRegistered(QString domain);
  // The user's record, or nullopt when it does not exist or the account has no address.
  QCoro::Task<std::optional<cloud::Map>> fetchUserData(cloud::client::User user);
  QCoro::Task<void> updateUserDataAfterPasswordChange(cloud::client::User user);
  // The slot rule for the signed-in user and a refreshed device token.
  QCoro::Task<void> saveTokenToDatabase(QString token);

  // What the slot rule did with a token.
  enum class SlotOutcome { RecordCreated, Token1, Token2, Token3, Rotated };
  // The slot rule itself, as one transaction on the record of `uid` under `email`'s company.
  QCoro::Task<SlotOutcome> applyTokenSlotRule(QString uid, QString email, QString token);

 Q_SIGNALS:
  // Part of the app-wide services' contract; this service holds no state that could change.
  void changed();

 private:
  QCoro::Task<void> _initializeUserData(cloud::client::User user, QString email, QString firstName, QString lastName,
                                        QString middleName, QString mobile, QString country);
  QCoro::Task<void> _saveUserData(cloud::client::User user, records::NewAccount account, plugins::Position position);
  QCoro::Task<void> _updateUserData(cloud::client::User user);
  // The device's position, asked with the location permission's steps; fails with one of the
  // location texts when the service is off or the permission refused.
  QCoro::Task<plugins::Position> _determinePosition();
  QCoro::Task<bool> _isFirstAccountInDomain(QString email);
  void _onTokenRefreshed(const QString& token);

  cloud::client::Auth& _auth;
  cloud::client::Database& _database;
  cloud::client::Messaging& _messaging;
  cloud::client::Functions& _functions;
  toolkit::Timers& _timers;
  TimestampSource _clock;
  plugins::GeolocationClient _geolocation;
};

}  // namespace kovrel::app
