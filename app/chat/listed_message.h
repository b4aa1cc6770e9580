#pragma once

// A message as the message list shows it, whatever record it comes from: the one-to-one chats'
// ChatMessage and the group chat's message each have a describe function that makes one.

#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {
class DocumentSnapshot;
}

namespace kovrel::app::chat {

// The mark under a message: none, sent and not read yet (one grey check), read (two blue checks).
enum class ReadMark { none, sent, read };

struct ListedMessage {
  QString id;
  // The text part of the bubble, empty for none.
  QString text;
  bool isOwn = false;
  std::optional<cloud::Timestamp> timestamp;
  // The answered message's id, only when it can stand in a path as one segment.
  std::optional<QString> repliedTo;
  std::optional<QString> fileUrl;
  // The attached file's name, "Unknown" when the record has none.
  QString fileName;
  QString fontFamily;
  // The colour of the text when the record names one (the group chat's); else the bubble's.
  std::optional<QColor> textColour;
  ReadMark readMark = ReadMark::none;
  // Who read it, as the record names them (user ids or addresses), the viewer left out: one small
  // avatar each.
  QStringList readers;

  // What the reply banner and a reply preview name it by: its text, else its file's name.
  QString summary() const;
};

// Turns a record of the list's query into what the list shows.
using DescribeMessage = std::function<ListedMessage(const cloud::client::DocumentSnapshot& record)>;
// The answered message of a reply preview that is not in the live result: one get, nullopt when it
// does not exist. A failure counts as missing.
using FetchMessage = std::function<QCoro::Task<std::optional<ListedMessage>>(QString id)>;

// A reader's avatar: the picture at `profileImage` when it loads, else the entry's first character
// upper-cased; the tooltip shows `email`.
struct Reader {
  QString email;
  QString profileImage;
};
// One reader entry's record, nullopt when there is none. A failure counts as none.
using LookupReader = std::function<QCoro::Task<std::optional<Reader>>(QString entry)>;

}  // namespace kovrel::app::chat
