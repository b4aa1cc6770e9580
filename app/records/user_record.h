#pragma once

// The account records of the document database and where they live. Every record of a company
// lives under one root collection: the lower-cased e-mail domain of its addresses. E-mail texts
// stored inside the records keep the letter case they were typed with.

#include <QString>

#include <optional>

#include "kovrel/cloud/value.h"

namespace kovrel::app::records {

// Keys of UserRecord.
inline constexpr const char* kUid = "uid";
inline constexpr const char* kEmail = "email";
inline constexpr const char* kFirstName = "firstName";
inline constexpr const char* kLastName = "lastName";
inline constexpr const char* kMiddleName = "middleName";
inline constexpr const char* kMobile = "mobile";
inline constexpr const char* kCountry = "country";
inline constexpr const char* kIsAdmin = "isAdmin";
inline constexpr const char* kIsMaster = "isMaster";
inline constexpr const char* kStatus = "status";
inline constexpr const char* kLastLogin = "lastLogin";
inline constexpr const char* kLocation = "location";
inline constexpr const char* kFcmToken = "fcmToken";
inline constexpr const char* kFcmToken1 = "fcmToken1";
inline constexpr const char* kFcmToken2 = "fcmToken2";
inline constexpr const char* kFcmToken3 = "fcmToken3";
inline constexpr const char* kProfileImage = "profileImage";
inline constexpr const char* kIsBlocked = "isBlocked";
inline constexpr const char* kLastPasswordChange = "lastPasswordChange";

// Presence values of `status`.
namespace status {
inline constexpr const char* kActive = "active";
inline constexpr const char* kOnline = "online";
inline constexpr const char* kAway = "away";
inline constexpr const char* kOffline = "offline";
inline constexpr const char* kInactive = "inactive";
}  // namespace status

// Keys of DomainRules (snake case, as the functions that read them expect).
inline constexpr const char* kMaxUserAllowed = "max_user_allowed";
inline constexpr const char* kInactiveTime = "inactive_time";
inline constexpr const char* kAwayTime = "away_time";
inline constexpr const char* kBlockAccountDate = "block_account_date";
inline constexpr const char* kDataStorageAllowed = "data_storage_allowed";
inline constexpr const char* kCrossDomainMessaging = "crossDomainMessaging";

// The text after the last "@" (the whole text when it holds none), as typed.
QString emailDomain(const QString& email);
// The root collection of the address's company: emailDomain, lower-cased.
QString companyRoot(const QString& email);

// "<root>/users/uids/<uid>"
QString userRecordPath(const QString& uid, const QString& email);
// "<root>/users/uids": every account record of the company.
QString userRecordsPath(const QString& email);
// "<root>/users/uids/<owner uid>/addedUsers/<contact uid>"
QString contactEntryPath(const QString& ownerUid, const QString& ownerEmail, const QString& contactUid);
// "<root>/users/uids/<owner uid>/addedUsers"
QString contactListPath(const QString& ownerUid, const QString& ownerEmail);
// "master_admin_control/<root>"
QString domainRulesPath(const QString& email);
// The top-level collection of registration entries.
QString registrationEntriesPath();

struct NewAccount {
  QString uid;
  QString email;
  QString firstName;
  QString lastName;
  QString middleName;
  QString mobile;
  QString country;
  bool isAdmin = false;
};

// Layout 1, written by self-registration (set with merge).
cloud::Map selfRegisteredLayout(const NewAccount& account, const QString& deviceToken, cloud::Timestamp now,
                                cloud::GeoPoint location);
// Layout 2, written when an administrator creates the account (set with merge).
cloud::Map administratorCreatedLayout(const NewAccount& account, const QString& deviceToken, cloud::Timestamp now);
// Layout 3, written when a sign-in or a token refresh finds no record (set without merge).
cloud::Map tokenOnlyLayout(const QString& deviceToken);
// The rules a company's registration writes (set without merge).
cloud::Map defaultDomainRules();
// One entry of the registration log.
cloud::Map registrationEntry(const NewAccount& account);

// A rules key that holds minutes: nullopt when missing or null; throws std::invalid_argument when
// it holds anything but a whole number from 0 up.
std::optional<int> minutesOf(const cloud::Map& rules, const char* key);

// A record's values as a console line shows them: {away_time: 5, crossDomainMessaging: true}.
QString describe(const cloud::Value& value);

}  // namespace kovrel::app::records
