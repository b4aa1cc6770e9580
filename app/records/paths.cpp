#include "records/paths.h"

#include "kovrel/cloud/company.h"

namespace kovrel::app::records {

QString emailDomain(const QString& email) {
  const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
  return at < 0 ? email : email.mid(at + 1);
}

QString companyRoot(const QString& email) {
  return QString::fromStdString(cloud::companyRoot(email.toStdString()));
}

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

QString chatRoomId(const QString& uid, const QString& otherUid) {
  return uid < otherUid ? uid + '_' + otherUid : otherUid + '_' + uid;
}

QString chatRoomPath(const QString& email, const QString& roomId) {
  return companyRoot(email) + QStringLiteral("/chats/") + roomId;
}

QString sharedChatRoomPath(const QString& roomId) { return QStringLiteral("shared_chats/chats/") + roomId; }

}  // namespace kovrel::app::records
