#pragma once

// What a message's text and file name turn into on screen, apart from the widgets that draw them:
// its link spans, the address a tapped link opens, the time under a bubble, and the kind of a file
// by its name.

#include <QList>
#include <QString>

#include <optional>

#include "kovrel/cloud/value.h"

namespace kovrel::app::chat {

// A run of a message's text: plain, or a link that a tap opens.
struct TextSpan {
  qsizetype start = 0;
  qsizetype length = 0;
  bool isLink = false;

  bool operator==(const TextSpan&) const = default;
};

// The text cut into plain and link spans, in text order, covering it whole. A link begins with
// "https://" or "www." in any letter case, goes on with one character that is none of white
// space, "/", "$", ".", "?", "#", then one more character, and ends before the first white space.
// An empty text has no spans.
QList<TextSpan> messageTextSpans(const QString& text);

// The address a tapped link opens: the link as it stands when it begins with "http" in any letter
// case, else with "http://" in front. Whether it may be opened is isLaunchableUrl()'s to say.
QString launchAddressOf(const QString& link);

// The time under a bubble, in the device's local time: "09:05 on Mar 07, 2024".
QString formatMessageTime(cloud::Timestamp timestamp);
// The group chat's: "Mar 07, 2024 at 09:05".
QString formatGroupMessageTime(cloud::Timestamp timestamp);

// The MIME type that a file's name tells (its extension), or nullopt when it tells none (the
// lookup only has its fallback, "application/octet-stream").
std::optional<QString> mimeTypeOfName(const QString& fileName);
// Whether the name tells an image type: such a file is previewed as a picture.
bool isImageName(const QString& fileName);

}  // namespace kovrel::app::chat
