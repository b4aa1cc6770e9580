#include "records/user_record.h"

#include <string>

#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/error.h"
#include "records/fields.h"

namespace kovrel::app::records {

namespace {

using fields::flagOf;
using fields::text;
using fields::textOf;

constexpr std::array<const char*, 3> kSlotKeys{kFcmToken1, kFcmToken2, kFcmToken3};

cloud::Value textOrNull(const std::optional<QString>& value) {
  return value ? text(*value) : cloud::Value(nullptr);
}

}  // namespace

UserRecord UserRecord::fromSnapshot(const cloud::client::DocumentSnapshot& snapshot) {
  return fromMap(snapshot.id(), snapshot.data());
}

UserRecord UserRecord::fromMap(QString uid, const cloud::Map& data) {
  UserRecord record;
  record.uid = std::move(uid);
  record.email = textOf(data, kEmail);
  record.firstName = textOf(data, kFirstName);
  record.middleName = textOf(data, kMiddleName);
  record.lastName = textOf(data, kLastName);
  record.mobile = textOf(data, kMobile);
  record.country = textOf(data, kCountry);
  record.isAdmin = flagOf(data, kIsAdmin);
  record.isMaster = flagOf(data, kIsMaster);
  record.status = textOf(data, kStatus);
  record.profileImage = textOf(data, kProfileImage);
  record.isBlocked = flagOf(data, kIsBlocked);
  return record;
}

cloud::Map UserRecord::selfRegistered(const NewAccount& account, const QString& deviceToken, cloud::Timestamp now,
                                      cloud::GeoPoint location) {
  return {
      {kUid, text(account.uid)},
      {kEmail, text(account.email)},
      {kFirstName, text(account.firstName)},
      {kLastName, text(account.lastName)},
      {kMiddleName, text(account.middleName)},
      {kMobile, text(account.mobile)},
      {kFcmToken1, text(deviceToken)},
      {kFcmToken2, nullptr},
      {kFcmToken3, nullptr},
      {kIsAdmin, account.isAdmin},
      {kCountry, text(account.country)},
      {kLastLogin, now},
      {kStatus, status::kActive},
      {kLocation, location},
  };
}

cloud::Map UserRecord::administratorCreated(const NewAccount& account, cloud::Timestamp now) {
  return {
      {kUid, text(account.uid)},
      {kEmail, text(account.email)},
      {kFirstName, text(account.firstName)},
      {kLastName, text(account.lastName)},
      {kMiddleName, text(account.middleName)},
      {kMobile, text(account.mobile)},
      {kFcmToken, nullptr},
      {kIsAdmin, account.isAdmin},
      {kCountry, text(account.country)},
      {kLastLogin, now},
      {kStatus, status::kInactive},
  };
}

cloud::Map UserRecord::administratorEdit(const QString& firstName, const QString& middleName, const QString& lastName,
                                         const QString& mobile, const QString& country) {
  return {
      {kFirstName, text(firstName)}, {kMiddleName, text(middleName)}, {kLastName, text(lastName)},
      {kMobile, text(mobile)},       {kCountry, text(country)},
  };
}

cloud::Map UserRecord::tokenOnly(const QString& deviceToken) {
  return {{kFcmToken1, text(deviceToken)}, {kFcmToken2, nullptr}, {kFcmToken3, nullptr}};
}

cloud::Map UserRecord::statusUpdate(const QString& status, cloud::Timestamp now) {
  return {{kStatus, text(status)}, {kLastLogin, now}};
}

cloud::Map UserRecord::statusOnly(const QString& status) { return {{kStatus, text(status)}}; }

cloud::Map UserRecord::passwordChanged(cloud::Timestamp now) { return {{kLastPasswordChange, now}}; }

TokenSlots TokenSlots::fromSnapshot(const cloud::client::DocumentSnapshot& record) {
  TokenSlots read;
  for (std::size_t i = 0; i < kSlotKeys.size(); ++i) {
    const cloud::Value* value = fields::find(record.data(), kSlotKeys[i]);
    if (!value || value->isNull()) continue;
    if (!value->isText()) {
      throw cloud::client::Exception(cloud::code::kInvalidArgument,
                                     std::string("The account record's ") + kSlotKeys[i] + " is not a text.");
    }
    read.tokens[i] = QString::fromStdString(value->asText());
  }
  return read;
}

cloud::Map TokenSlots::updateFrom(const TokenSlots& before) const {
  cloud::Map update;
  for (std::size_t i = 0; i < kSlotKeys.size(); ++i) {
    if (tokens[i] != before.tokens[i]) update[kSlotKeys[i]] = textOrNull(tokens[i]);
  }
  return update;
}

}  // namespace kovrel::app::records
