#pragma once

// UserRecord: one account's document, "<root>/users/uids/<uid>" (paths.h). Every client and
// function of a deployment shares it, so its keys and their value kinds are fixed. The program
// reads it through UserRecord and writes it with the maps below, one per kind of write. E-mail
// texts inside it keep the letter case they were typed with.

#include <QString>

#include <array>
#include <optional>

#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {
class DocumentSnapshot;
}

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

// Presence values of `status` (PresenceStatus).
namespace status {
inline constexpr const char* kActive = "active";
inline constexpr const char* kOnline = "online";
inline constexpr const char* kAway = "away";
inline constexpr const char* kOffline = "offline";
inline constexpr const char* kInactive = "inactive";
}  // namespace status

// An account being made, by its own registration or by an administrator.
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

// A record as its readers see it. Reading is lenient as they are: a text of another kind, or
// missing, is absent; a flag that is missing or not a bool is false. A missing record reads as one
// with nothing in it.
struct UserRecord {
  QString uid;  // the document id
  std::optional<QString> email;
  std::optional<QString> firstName;
  std::optional<QString> middleName;
  std::optional<QString> lastName;
  std::optional<QString> mobile;
  std::optional<QString> country;
  bool isAdmin = false;
  bool isMaster = false;
  std::optional<QString> status;  // a PresenceStatus; absent shows as "offline"
  std::optional<QString> profileImage;
  bool isBlocked = false;

  static UserRecord fromSnapshot(const cloud::client::DocumentSnapshot& snapshot);
  static UserRecord fromMap(QString uid, const cloud::Map& data);

  // The writes. Self-registration: set with merge.
  static cloud::Map selfRegistered(const NewAccount& account, const QString& deviceToken, cloud::Timestamp now,
                                   cloud::GeoPoint location);
  // An administrator makes the account: set with merge; no location, and the one token key null
  // (the device is the administrator's, whose token is not the new account's to hold).
  static cloud::Map administratorCreated(const NewAccount& account, cloud::Timestamp now);
  // An administrator's edit of a colleague's record: update of the names, mobile and country.
  static cloud::Map administratorEdit(const QString& firstName, const QString& middleName, const QString& lastName,
                                      const QString& mobile, const QString& country);
  // A sign-in or a token refresh finds no record: set without merge.
  static cloud::Map tokenOnly(const QString& deviceToken);
  // The account service's and the home page's presence: update of `status` and `lastLogin`.
  static cloud::Map statusUpdate(const QString& status, cloud::Timestamp now);
  // The app-wide presence: set with merge of `status` alone.
  static cloud::Map statusOnly(const QString& status);
  // A password change: update of `lastPasswordChange`.
  static cloud::Map passwordChanged(cloud::Timestamp now);
};

// The three push-token slots of a record, oldest first; a missing slot is empty.
struct TokenSlots {
  std::array<std::optional<QString>, 3> tokens;

  // Throws cloud::client::Exception (invalid-argument) when a slot holds anything but a text or
  // null: such a record is not the program's to rearrange.
  static TokenSlots fromSnapshot(const cloud::client::DocumentSnapshot& record);
  // The update that turns a record holding `before` into one holding these slots: the slots that
  // differ, each a text or null.
  cloud::Map updateFrom(const TokenSlots& before) const;

  bool operator==(const TokenSlots&) const = default;
};

}  // namespace kovrel::app::records
