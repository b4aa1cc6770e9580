/*
 * Converts chat messages between document maps and structs. Reading checks the kind of each value
 * and leaves out what does not fit, so a malformed document still gives a message; writing
 * produces a fixed set of keys, plus those of an attachment.
 */
#include "records/chat_message.h"

#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/client/field_value.h"
#include "records/fields.h"

namespace kovrel::app::records {

namespace {

using fields::find;
using fields::textOf;

// Absent is kept apart from false, because isUnread() counts only a stored false.
std::optional<bool> boolOf(const cloud::Map& data, const char* key) {
  const cloud::Value* value = find(data, key);
  if (!value || !value->isBool()) return std::nullopt;
  return value->asBool();
}

std::optional<cloud::Timestamp> timestampOf(const cloud::Map& data, const char* key) {
  const cloud::Value* value = find(data, key);
  if (!value || !value->isTimestamp()) return std::nullopt;
  return value->asTimestamp();
}

QStringList textsOf(const cloud::Map& data, const char* key) {
  QStringList texts;
  const cloud::Value* value = find(data, key);
  if (!value || !value->isList()) return texts;
  // An entry of another kind is skipped without dropping the rest: a text, a number and a text
  // give two texts.
  for (const cloud::Value& entry : value->asList()) {
    if (entry.isText()) texts << QString::fromStdString(entry.asText());
  }
  return texts;
}

}  // namespace

ChatMessage ChatMessage::fromSnapshot(const cloud::client::DocumentSnapshot& snapshot) {
  return fromMap(snapshot.id(), snapshot.data());
}

ChatMessage ChatMessage::fromMap(QString id, const cloud::Map& data) {
  ChatMessage message;
  message.id = std::move(id);
  message.text = textOf(data, kText);
  message.senderId = textOf(data, kSenderId);
  message.receiverId = textOf(data, kReceiverId);
  message.timestamp = timestampOf(data, kTimestamp);
  message.repliedTo = textOf(data, kRepliedTo);
  message.isRead = boolOf(data, kIsRead);
  message.fileUrl = textOf(data, kFileUrl);
  message.fileName = textOf(data, kFileName);
  message.fileType = textOf(data, kFileType);
  message.font = textOf(data, kFont);
  message.readBy = textsOf(data, kReadBy);
  return message;
}

// `font` and `readBy` are not written, so a message made here reads back without a font and with
// an empty reader list.
cloud::Map NewChatMessage::toMap() const {
  cloud::Map map{
      {kText, fields::text(text)},
      {kSenderId, fields::text(senderId)},
      {kReceiverId, fields::text(receiverId)},
      {kTimestamp, timestamp},
      {kIsBold, false},
      {kIsItalic, false},
      {kRepliedTo, repliedTo ? fields::text(*repliedTo) : cloud::Value(nullptr)},
      {kIsRead, false},
  };
  if (attachment) {
    map[kFileUrl] = fields::text(attachment->url);
    map[kFileName] = fields::text(attachment->name);
    if (attachment->type) map[kFileType] = fields::text(*attachment->type);
  }
  return map;
}

// A placeholder that the server replaces with its own time, unlike a message's timestamp, which
// the caller supplies.
cloud::Map typingMarker() { return {{kTimestamp, cloud::client::FieldValue::serverTimestamp()}}; }

}  // namespace kovrel::app::records
