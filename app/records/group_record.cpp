/*
 * Builds the paths of group chat records and converts those records to and from maps. The path
 * functions share groupFolder, so a group's messages and typing markers sit under the same folder.
 * Reading goes from fromSnapshot to fromMap, which picks out values by kind; a group needs a name,
 * while a message falls back to defaults. The writing functions return maps for the caller to
 * store, either whole records or partial updates built on arrayUnion.
 */
#include "records/group_record.h"

#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/client/field_value.h"
#include "records/fields.h"
#include "records/paths.h"

namespace kovrel::app::records {

namespace {

using fields::text;
using fields::textOf;

// Keeps the key with a null value, which textOf later reads as absent because null is not a text.
cloud::Value textOrNull(const std::optional<QString>& value) { return value ? text(*value) : cloud::Value(nullptr); }

// The texts of a list value, in order; other elements and other kinds are left out.
QStringList textsOf(const cloud::Map& data, const char* key) {
  // Repeated texts are kept: ["a", 5, "a"] gives "a", "a".
  QStringList texts;
  const cloud::Value* value = fields::find(data, key);
  if (!value || !value->isList()) return texts;
  for (const cloud::Value& element : value->asList()) {
    if (element.isText()) texts << QString::fromStdString(element.asText());
  }
  return texts;
}

cloud::List listOf(const QStringList& texts) {
  cloud::List list;
  list.reserve(static_cast<std::size_t>(texts.size()));
  for (const QString& entry : texts) list.push_back(text(entry));
  return list;
}

// The name and id go in as they are. A name such as "a/b" would add a segment and point to another
// place, so names must pass isGroupName before they get here.
QString groupFolder(const QString& email, const QString& groupName, const QString& groupId) {
  return companyRoot(email) + QStringLiteral("/group_chats/") + groupName + '/' + groupId;
}

}  // namespace

const QStringList& groupFonts() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const QStringList fonts{QStringLiteral("Arial"), QStringLiteral("Courier New"),
                                 QStringLiteral("Times New Roman"), QStringLiteral("Verdana")};
  return fonts;
}

bool isGroupName(const QString& name) {
  return isPathSegment(name) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char('?'));
}

QString groupRecordsPath(const QString& email) { return companyRoot(email) + QStringLiteral("/group_chat_name/grp_uids"); }

QString groupRecordPath(const QString& email, const QString& groupId) {
  return groupRecordsPath(email) + '/' + groupId;
}

QString groupMessagesPath(const QString& email, const QString& groupName, const QString& groupId) {
  return groupFolder(email, groupName, groupId) + QStringLiteral("/messages");
}

QString groupMessagePath(const QString& email, const QString& groupName, const QString& groupId,
                         const QString& messageId) {
  return groupMessagesPath(email, groupName, groupId) + '/' + messageId;
}

QString groupTypingMarkerPath(const QString& email, const QString& groupName, const QString& groupId,
                              const QString& uid) {
  return groupFolder(email, groupName, groupId) + QStringLiteral("/typing/") + uid;
}

// Storage puts "group_chats" before the company root, the reverse of the document paths, so
// groupFolder can't be used here.
QString groupUploadsFolder(const QString& email, const QString& groupName, const QString& groupId) {
  return QStringLiteral("group_chats/") + companyRoot(email) + '/' + groupName + '/' + groupId +
         QStringLiteral("/uploads");
}

std::optional<GroupRecord> GroupRecord::fromSnapshot(const cloud::client::DocumentSnapshot& snapshot) {
  if (!snapshot.exists()) return std::nullopt;
  return fromMap(snapshot.id(), snapshot.data());
}

std::optional<GroupRecord> GroupRecord::fromMap(QString id, const cloud::Map& data) {
  auto name = textOf(data, kGroupName);
  if (!name) return std::nullopt;
  GroupRecord record;
  record.id = std::move(id);
  record.groupName = std::move(*name);
  record.members = textsOf(data, kMembers);
  record.createdBy = textOf(data, kCreatedBy);
  return record;
}

// `createdBy` is not added to `members` here; the caller has to include the creator in the list.
cloud::Map GroupRecord::created(const QString& groupName, const QStringList& members, const QString& createdBy,
                                cloud::Timestamp now) {
  return {{kGroupName, text(groupName)},
          {kMembers, listOf(members)},
          {kCreatedAt, now},
          {kCreatedBy, text(createdBy)}};
}

// An update map with one key, meant to be applied to an existing record. The union adds only ids
// that are not yet in the stored list, so adding "b" to ["a", "b"] changes nothing.
cloud::Map GroupRecord::membersAdded(const QStringList& uids) {
  return {{kMembers, cloud::client::FieldValue::arrayUnion(listOf(uids))}};
}

GroupMessage GroupMessage::fromSnapshot(const cloud::client::DocumentSnapshot& snapshot) {
  return fromMap(snapshot.id(), snapshot.data());
}

// No key is required, so even an empty map gives a message: empty text and sender, no timestamp,
// and the default colour and font.
GroupMessage GroupMessage::fromMap(QString id, const cloud::Map& data) {
  GroupMessage message;
  message.id = std::move(id);
  message.text = textOf(data, kText).value_or(QString());
  message.sender = textOf(data, kSender).value_or(QString());
  if (const cloud::Value* time = fields::find(data, kTimestamp); time && time->isTimestamp()) {
    message.timestamp = time->asTimestamp();
  }
  // The cast keeps the low 32 bits, so 4278190080 becomes 0xFF000000, opaque black, and so does
  // -16777216.
  if (const auto color = fields::integerOf(data, kColor)) message.color = static_cast<QRgb>(*color);
  // Any text is accepted as the font; it is not compared with groupFonts().
  if (auto font = textOf(data, kFont)) message.font = std::move(*font);
  message.repliedTo = textOf(data, kRepliedTo);
  // The order must follow GroupFile's fields: address, name, type. All three are optional texts,
  // so a swap would still compile.
  message.file = {textOf(data, kFileUrl), textOf(data, kFileName), textOf(data, kFileType)};
  message.readBy = textsOf(data, kReadBy);
  return message;
}

QString GroupMessage::shownFileName() const { return file.fileName.value_or(QString::fromLatin1(kUnknownFileName)); }

// Because the reply target's file is stored under the same keys as an attachment, hasFile() is
// also true for a text that answers a file message.
cloud::Map GroupMessage::textMessage(const QString& messageText, const QString& sender, cloud::Timestamp now,
                                     QRgb color, const QString& font, const std::optional<QString>& repliedTo,
                                     const GroupFile& replyFile) {
  // `text` is qualified here because GroupMessage has a field of that name, which would hide the
  // helper function.
  return {{kText, fields::text(messageText)},
          {kSender, fields::text(sender)},
          {kTimestamp, now},
          {kColor, static_cast<std::int64_t>(color)},
          {kFont, fields::text(font)},
          {kRepliedTo, textOrNull(repliedTo)},
          {kFileUrl, textOrNull(replyFile.fileUrl)},
          {kFileName, textOrNull(replyFile.fileName)},
          {kFileType, textOrNull(replyFile.fileType)}};
}

// Colour, font and reply target are left out, so fromMap gives such a message the defaults and no
// `repliedTo`.
cloud::Map GroupMessage::fileMessage(const QString& sender, cloud::Timestamp now, const QString& fileUrl,
                                     const QString& fileName, const std::optional<QString>& fileType) {
  return {{kText, fields::text(QString())},
          {kSender, fields::text(sender)},
          {kTimestamp, now},
          {kFileUrl, fields::text(fileUrl)},
          {kFileName, fields::text(fileName)},
          {kFileType, textOrNull(fileType)}};
}

cloud::Map GroupMessage::readMark(const QString& email) {
  return {{kReadBy, cloud::client::FieldValue::arrayUnion({fields::text(email)})}};
}

cloud::Map GroupTypingMarker::forName(const QString& displayName) {
  // "Ada Lovelace" gives "Ada"; a name without a space is taken whole.
  const QString firstName = displayName.section(QLatin1Char(' '), 0, 0);
  return {{kFirstName, text(firstName)}, {kTimestamp, cloud::client::FieldValue::serverTimestamp()}};
}

}  // namespace kovrel::app::records
