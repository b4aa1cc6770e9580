#pragma once

// The records of group chats. Every path is under the company root of the signed-in user's address
// (paths.h), where the group's pages write and the home page reads:
//
//   <root>/group_chat_name/grp_uids/<groupId>                        GroupRecord
//   <root>/group_chats/<groupName>/<groupId>/messages/<messageId>    GroupMessage
//   <root>/group_chats/<groupName>/<groupId>/typing/<uid>            GroupTypingMarker
//   storage: group_chats/<root>/<groupName>/<groupId>/uploads/<object> the attachments
//
// The group's name is one segment of those paths, so a name that is not one (isGroupName) never
// makes a group. Members are user ids and are only ever appended; `readBy` holds e-mail addresses,
// each once. Reading is lenient as for the other records: a value of another kind counts as absent.

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {
class DocumentSnapshot;
}

namespace kovrel::app::records {

// The fonts a group message may be written in ("Arial" first, the default), and the colour of a
// message without one: opaque black.
const QStringList& groupFonts();
inline constexpr const char* kDefaultGroupFont = "Arial";
inline constexpr QRgb kDefaultGroupColor = 0xFF000000;

// Whether `name` can name a group: one path segment that holds neither "\" nor "?". Nothing is
// trimmed; a name of spaces only is a name.
bool isGroupName(const QString& name);

// "<root>/group_chat_name/grp_uids": the company's groups (`email` is the viewer's address).
QString groupRecordsPath(const QString& email);
QString groupRecordPath(const QString& email, const QString& groupId);
// "<root>/group_chats/<groupName>/<groupId>/messages".
QString groupMessagesPath(const QString& email, const QString& groupName, const QString& groupId);
QString groupMessagePath(const QString& email, const QString& groupName, const QString& groupId,
                         const QString& messageId);
// "<root>/group_chats/<groupName>/<groupId>/typing/<uid>".
QString groupTypingMarkerPath(const QString& email, const QString& groupName, const QString& groupId,
                              const QString& uid);
// "group_chats/<root>/<groupName>/<groupId>/uploads": the storage folder of the group's attachments.
QString groupUploadsFolder(const QString& email, const QString& groupName, const QString& groupId);

struct GroupRecord {
  static constexpr const char* kGroupName = "groupName";
  static constexpr const char* kMembers = "members";
  static constexpr const char* kCreatedAt = "createdAt";
  static constexpr const char* kCreatedBy = "createdBy";

  QString id;  // the document id
  QString groupName;
  QStringList members;  // as stored: may hold an id twice
  std::optional<QString> createdBy;

  // nullopt for a record without a text `groupName`: no list shows it.
  static std::optional<GroupRecord> fromSnapshot(const cloud::client::DocumentSnapshot& snapshot);
  static std::optional<GroupRecord> fromMap(QString id, const cloud::Map& data);

  bool hasMember(const QString& uid) const { return members.contains(uid); }

  // The creation's add: `members` as given (the ticked users, then the creator).
  static cloud::Map created(const QString& groupName, const QStringList& members, const QString& createdBy,
                            cloud::Timestamp now);
  // The update that appends `uids` to `members`, keeping what another device added meanwhile.
  static cloud::Map membersAdded(const QStringList& uids);
};

// A reply target's file, copied into a text message that answers it.
struct GroupFile {
  std::optional<QString> fileUrl;
  std::optional<QString> fileName;
  std::optional<QString> fileType;

  bool operator==(const GroupFile&) const = default;
};

struct GroupMessage {
  static constexpr const char* kText = "text";
  static constexpr const char* kSender = "sender";
  static constexpr const char* kTimestamp = "timestamp";
  static constexpr const char* kColor = "color";
  static constexpr const char* kFont = "font";
  static constexpr const char* kRepliedTo = "repliedTo";
  static constexpr const char* kFileUrl = "fileUrl";
  static constexpr const char* kFileName = "fileName";
  static constexpr const char* kFileType = "fileType";
  static constexpr const char* kReadBy = "readBy";
  // What a file message without a name shows.
  static constexpr const char* kUnknownFileName = "Unknown";

  QString id;  // the document id
  QString text;  // "" when absent
  QString sender;  // the sender's e-mail address
  std::optional<cloud::Timestamp> timestamp;
  QRgb color = kDefaultGroupColor;
  QString font = QString::fromLatin1(kDefaultGroupFont);
  std::optional<QString> repliedTo;
  GroupFile file;
  QStringList readBy;  // empty when absent

  static GroupMessage fromSnapshot(const cloud::client::DocumentSnapshot& snapshot);
  static GroupMessage fromMap(QString id, const cloud::Map& data);

  bool isReadBy(const QString& email) const { return readBy.contains(email); }
  bool hasFile() const { return file.fileUrl.has_value(); }
  // The name a file shows with: `fileName`, else "Unknown".
  QString shownFileName() const;

  // A text message: the typed text, style and reply target; `replyFile` is the target's file
  // (all null without a target or when it has none).
  static cloud::Map textMessage(const QString& text, const QString& sender, cloud::Timestamp now, QRgb color,
                                const QString& font, const std::optional<QString>& repliedTo,
                                const GroupFile& replyFile);
  // A file message: empty text, the attachment's address, name and type (null when unknown).
  static cloud::Map fileMessage(const QString& sender, cloud::Timestamp now, const QString& fileUrl,
                                const QString& fileName, const std::optional<QString>& fileType);
  // The read mark: `email` joins `readBy` unless it is there, keeping others' marks.
  static cloud::Map readMark(const QString& email);
};

// A member typing: set on every change of the group page's field, deleted 5 s after the last.
struct GroupTypingMarker {
  static constexpr const char* kFirstName = "firstName";
  static constexpr const char* kTimestamp = "timestamp";

  // `firstName`: the first space-separated word of the account's display name, "" without one;
  // `timestamp`: the server's time.
  static cloud::Map forName(const QString& displayName);
};

}  // namespace kovrel::app::records
