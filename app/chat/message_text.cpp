/*
 * Splits message text at its links, and turns links, timestamps and file names into the strings
 * and answers the chat needs. The functions keep nothing between calls except constants built on
 * first use, and both time formats go through one conversion to local time.
 */
#include "chat/message_text.h"

#include <QDateTime>
#include <QLocale>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace kovrel::app::chat {

QList<TextSpan> messageTextSpans(const QString& text) {
  static const QRegularExpression kLink(QStringLiteral(R"((https:\/\/|www\.)[^\s/$.?#].[^\s]*)"),
                                        QRegularExpression::CaseInsensitiveOption);
  QList<TextSpan> spans;
  qsizetype end = 0;
  for (auto it = kLink.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    // Skipped when a link opens the text, so no empty span is made. In a text of 20 characters, a
    // link at 4 of length 10 gives {0, 4}, {4, 10} and {14, 6}.
    if (match.capturedStart() > end) spans.append({end, match.capturedStart() - end, false});
    spans.append({match.capturedStart(), match.capturedLength(), true});
    end = match.capturedEnd();
  }
  if (end < text.size()) spans.append({end, text.size() - end, false});
  return spans;
}

QString launchAddressOf(const QString& link) {
  if (link.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) return link;
  return QStringLiteral("http://") + link;
}

namespace {

QString localTime(cloud::Timestamp timestamp, const QString& pattern) {
  // A fixed locale keeps the month names English whatever the device's language.
  static const QLocale kUnitedStates(QLocale::English, QLocale::UnitedStates);
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(timestamp.micros / 1000, Qt::UTC).toLocalTime();
  return kUnitedStates.toString(time, pattern);
}

}  // namespace

QString formatMessageTime(cloud::Timestamp timestamp) {
  return localTime(timestamp, QStringLiteral("HH:mm 'on' MMM dd, yyyy"));
}

QString formatGroupMessageTime(cloud::Timestamp timestamp) {
  return localTime(timestamp, QStringLiteral("MMM dd, yyyy 'at' HH:mm"));
}

std::optional<QString> mimeTypeOfName(const QString& fileName) {
  static const QMimeDatabase kTypes;
  // Goes by the name alone, so the file need not exist.
  const QMimeType type = kTypes.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) return std::nullopt;
  return type.name();
}

bool isImageName(const QString& fileName) {
  const std::optional<QString> type = mimeTypeOfName(fileName);
  return type && type->startsWith(QLatin1String("image/"));
}

}  // namespace kovrel::app::chat
