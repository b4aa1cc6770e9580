#pragma once

// ChatMessage: one message of a one-to-one conversation, a document with a generated id in its
// room, "<root>/chats/<room id>" or "shared_chats/chats/<room id>" (paths.h). Both chats and the
// home page share it, so its keys and value kinds are fixed. A message is only ever added, then
// marked read once by its receiver; nothing else changes it and nothing deletes it.
//
// TypingMarker: "typing_status/<typer>_<peer>" (paths.h), holding only `timestamp`, the server's
// time of its last write. It exists while the typer types; its existence is its meaning.

#include <QString>
#include <QStringList>

#include <optional>

#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {
class DocumentSnapshot;
}

namespace kovrel::app::records {

// Keys of ChatMessage.
inline constexpr const char* kText = "text";
inline constexpr const char* kSenderId = "senderId";
inline constexpr const char* kReceiverId = "receiverId";
inline constexpr const char* kTimestamp = "timestamp";
inline constexpr const char* kIsBold = "isBold";
inline constexpr const char* kIsItalic = "isItalic";
inline constexpr const char* kRepliedTo = "repliedTo";
inline constexpr const char* kIsRead = "isRead";
inline constexpr const char* kFileUrl = "fileUrl";
inline constexpr const char* kFileName = "fileName";
inline constexpr const char* kFileType = "fileType";
inline constexpr const char* kFont = "font";
inline constexpr const char* kReadBy = "readBy";

// A file sent with a message: where it is served from, the picked file's name and its MIME type
// (nullopt when its name tells none).
struct Attachment {
  QString url;
  QString name;
  std::optional<QString> type;
};

// A message as its readers see it. Reading is lenient as they are: a key of another kind than its
// own, or missing, is absent; `readBy` keeps only its texts.
struct ChatMessage {
  QString id;  // the document id
  std::optional<QString> text;
  std::optional<QString> senderId;
  std::optional<QString> receiverId;
  std::optional<cloud::Timestamp> timestamp;
  std::optional<QString> repliedTo;
  // Tri-state on purpose: only the value false is unread (a message without it is neither counted
  // nor marked).
  std::optional<bool> isRead;
  std::optional<QString> fileUrl;
  std::optional<QString> fileName;
  std::optional<QString> fileType;
  std::optional<QString> font;
  QStringList readBy;

  bool isUnread() const { return isRead == false; }

  static ChatMessage fromSnapshot(const cloud::client::DocumentSnapshot& snapshot);
  static ChatMessage fromMap(QString id, const cloud::Map& data);
};

// What a send adds: the text as typed, both ids, the sender's clock, the two style flags (always
// false), the answered message's id or null, unread; with an attachment also its keys (`fileType`
// only when known: readers take the key as a text or absent).
struct NewChatMessage {
  QString text;
  QString senderId;
  QString receiverId;
  cloud::Timestamp timestamp;
  std::optional<QString> repliedTo;
  std::optional<Attachment> attachment;

  cloud::Map toMap() const;
};

// The TypingMarker's content: {timestamp: the server's time}.
cloud::Map typingMarker();

}  // namespace kovrel::app::records
