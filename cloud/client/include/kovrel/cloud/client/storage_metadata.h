#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace kovrel::cloud::client {

// A stored file as the server describes it.
struct StorageMetadata {
  QString path;
  qint64 size = 0;
  QString contentType;
  QDateTime updated;
  // The absolute address that serves the bytes to anyone who has it (no session needed).
  QString downloadUrl;
};

// What a folder holds: its files and, as folder paths, its subfolders.
struct ListResult {
  std::vector<StorageMetadata> items;
  QStringList prefixes;
};

}  // namespace kovrel::cloud::client
