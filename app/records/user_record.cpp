#include "records/user_record.h"

#include <QStringList>

#include <limits>
#include <stdexcept>
#include <string>

#include "kovrel/cloud/wire.h"

namespace kovrel::app::records {

namespace {

cloud::Value text(const QString& value) { return value.toStdString(); }

}  // namespace

QString emailDomain(const QString& email) {
  const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
  return at < 0 ? email : email.mid(at + 1);
}

QString companyRoot(const QString& email) { return emailDomain(email).toLower(); }

QString userRecordsPath(const QString& email) { return companyRoot(email) + QStringLiteral("/users/uids"); }

QString userRecordPath(const QString& uid, const QString& email) { return userRecordsPath(email) + '/' + uid; }

QString contactListPath(const QString& ownerUid, const QString& ownerEmail) {
  return userRecordPath(ownerUid, ownerEmail) + QStringLiteral("/addedUsers");
}

QString contactEntryPath(const QString& ownerUid, const QString& ownerEmail, const QString& contactUid) {
  return contactListPath(ownerUid, ownerEmail) + '/' + contactUid;
}

QString domainRulesPath(const QString& email) { return QStringLiteral("master_admin_control/") + companyRoot(email); }

QString registrationEntriesPath() { return QStringLiteral("users"); }

cloud::Map selfRegisteredLayout(const NewAccount& account, const QString& deviceToken, cloud::Timestamp now,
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

cloud::Map administratorCreatedLayout(const NewAccount& account, const QString& deviceToken, cloud::Timestamp now) {
  return {
      {kUid, text(account.uid)},
      {kEmail, text(account.email)},
      {kFirstName, text(account.firstName)},
      {kLastName, text(account.lastName)},
      {kMiddleName, text(account.middleName)},
      {kMobile, text(account.mobile)},
      {kFcmToken, text(deviceToken)},
      {kIsAdmin, account.isAdmin},
      {kCountry, text(account.country)},
      {kLastLogin, now},
      {kStatus, status::kInactive},
  };
}

cloud::Map tokenOnlyLayout(const QString& deviceToken) {
  return {{kFcmToken1, text(deviceToken)}, {kFcmToken2, nullptr}, {kFcmToken3, nullptr}};
}

cloud::Map defaultDomainRules() {
  return {
      {kMaxUserAllowed, 10},
      {kInactiveTime, 30},
      {kAwayTime, 30},
      {kBlockAccountDate, nullptr},
      {kDataStorageAllowed, 1000},
      {kCrossDomainMessaging, true},
  };
}

cloud::Map registrationEntry(const NewAccount& account) {
  return {
      {"email", text(account.email)},
      {"domain", text(companyRoot(account.email))},
      {"first_name", text(account.firstName)},
      {"middle_name", text(account.middleName)},
      {"last_name", text(account.lastName)},
      {"mobile", text(account.mobile)},
      {"country", text(account.country)},
  };
}

std::optional<int> minutesOf(const cloud::Map& rules, const char* key) {
  const auto it = rules.find(key);
  if (it == rules.end() || it->second.isNull()) return std::nullopt;
  const cloud::Value& value = it->second;
  if (!value.isInteger() || value.asInteger() < 0 || value.asInteger() > std::numeric_limits<int>::max()) {
    throw std::invalid_argument(std::string(key) + " is not a whole number of minutes: " + describe(value).toStdString());
  }
  return static_cast<int>(value.asInteger());
}

QString describe(const cloud::Value& value) {
  switch (value.kind()) {
    case cloud::Value::Kind::Null: return QStringLiteral("null");
    case cloud::Value::Kind::Bool: return value.asBool() ? QStringLiteral("true") : QStringLiteral("false");
    case cloud::Value::Kind::Integer: return QString::number(value.asInteger());
    case cloud::Value::Kind::Double: return QString::number(value.asDouble());
    case cloud::Value::Kind::Text: return QString::fromStdString(value.asText());
    case cloud::Value::Kind::Timestamp: return QString::fromStdString(cloud::wire::formatTimestamp(value.asTimestamp()));
    case cloud::Value::Kind::GeoPoint:
      return QStringLiteral("(%1, %2)").arg(value.asGeoPoint().latitude).arg(value.asGeoPoint().longitude);
    case cloud::Value::Kind::List: {
      QStringList items;
      for (const cloud::Value& item : value.asList()) items << describe(item);
      return '[' + items.join(QStringLiteral(", ")) + ']';
    }
    case cloud::Value::Kind::Map: {
      QStringList entries;
      for (const auto& [key, item] : value.asMap()) entries << QString::fromStdString(key) + QStringLiteral(": ") + describe(item);
      return '{' + entries.join(QStringLiteral(", ")) + '}';
    }
    case cloud::Value::Kind::ServerTime:
    case cloud::Value::Kind::ArrayUnion: break;
  }
  return QStringLiteral("(write transform)");
}

}  // namespace kovrel::app::records
