#pragma once

// The records behind the list's reader avatars: one lookup per entry for the list's life, shared by
// every message that names the entry, so a long conversation read by one person asks once.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

#include "chat/listed_message.h"

namespace kovrel::app::chat {

class ReaderDirectory : public QObject {
  Q_OBJECT

 public:
  explicit ReaderDirectory(LookupReader lookup, QObject* parent = nullptr);

  // The entry's reader once known; nullptr while the lookup runs, and for good when it found none.
  const Reader* find(const QString& entry);

 signals:
  void arrived(const QString& entry);

 private:
  QCoro::Task<void> lookUp(QString entry);

  LookupReader _lookup;
  QHash<QString, std::optional<Reader>> _known;
  QSet<QString> _pending;
};

}  // namespace kovrel::app::chat
