#include "records/paths.h"

#include <QList>

#include <exception>

#include "kovrel/cloud/company.h"
#include "kovrel/cloud/path.h"

namespace kovrel::app::records {

QString emailDomain(const QString& email) {
  const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
  return at < 0 ? email : email.mid(at + 1);
}

QString companyRoot(const QString& email) {
  return QString::fromStdString(cloud::companyRoot(email.toStdString()));
}

bool sameCompany(const QString& email, const QString& otherEmail) {
  return cloud::sameCompany(email.toStdString(), otherEmail.toStdString());
}

bool isPathSegment(const QString& text) {
  try {
    cloud::Path::validateSegment(text.toStdString());
    return true;
  } catch (const std::exception&) {
    return false;
  }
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

QString typingMarkerPath(const QString& typerUid, const QString& peerUid) {
  return QStringLiteral("typing_status/") + typerUid + '_' + peerUid;
}

QString chatUploadFolder(const QString& email, const QString& roomId) {
  return QStringLiteral("chat_uploads/") + companyRoot(email) + '/' + roomId;
}

QString sharedChatUploadFolder(const QString& roomId) { return QStringLiteral("chat_uploads/shared/") + roomId; }

QString attachmentObjectName(const QString& fileName) {
  // Well inside a segment's 1500 bytes, and long enough for any name people give files.
  constexpr qsizetype kMaxNameBytes = 200;
  constexpr qsizetype kMaxExtension = 16;
  QString name;
  name.reserve(fileName.size());
  for (const QChar c : fileName) name += (c == '/' || c.category() == QChar::Other_Control) ? QChar('_') : c;
  if (name.toUtf8().size() > kMaxNameBytes) {
    // Shortened at the end of its stem, so that the extension, which tells what the file is, stays.
    const qsizetype dot = name.lastIndexOf('.');
    const QString extension = (dot > 0 && name.size() - dot <= kMaxExtension) ? name.mid(dot) : QString();
    const QList<uint> stem = name.left(name.size() - extension.size()).toUcs4();
    const qsizetype budget = kMaxNameBytes - extension.toUtf8().size();
    qsizetype bytes = 0;
    qsizetype kept = 0;
    for (const uint codePoint : stem) {
      const qsizetype size = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
      if (bytes + size > budget) break;
      bytes += size;
      ++kept;
    }
    name = QString::fromUcs4(reinterpret_cast<const char32_t*>(stem.constData()), kept) + extension;
  }
  const QString id = QString::fromStdString(cloud::newDocumentId());
  return name.isEmpty() ? id : id + '_' + name;
}

}  // namespace kovrel::app::records
