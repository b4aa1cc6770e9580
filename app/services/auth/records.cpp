/*
 * Builds the paths and the first contents of the account documents, without touching the database
 * itself. The account paths grow from one another, companyRoot being the base and a segment added
 * at each step, so a change to the root moves them and the domain rules together. The layout
 * functions turn a NewAccount and the values handed in, such as token and time, into maps for the
 * caller to write.
 */
#include "services/auth/records.h"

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

// The token takes the first of three slots; the other two are written as explicit nulls, which
// marks them free.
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

// Unlike self-registration, this writes a single unnumbered token key, no location, and a status
// of inactive.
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

// The domain is stored lower-cased beside the address as typed, so it equals the company's root
// collection name.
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

}  // namespace kovrel::app::records
