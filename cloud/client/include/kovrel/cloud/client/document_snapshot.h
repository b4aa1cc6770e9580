#pragma once

#include <QPointer>
#include <QString>

#include <memory>
#include <string_view>

#include "kovrel/cloud/document.h"
#include "kovrel/cloud/path.h"
#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {

class Database;
class DocumentReference;

// A document as read at one moment, or the absence of one. Cheap to copy: the document itself is
// shared, never copied.
class DocumentSnapshot {
 public:
  DocumentSnapshot() = default;
  // A present document.
  DocumentSnapshot(QPointer<Database> database, std::shared_ptr<const Document> document);
  // A missing one.
  DocumentSnapshot(QPointer<Database> database, Path path);

  bool exists() const { return _document != nullptr; }
  QString id() const;
  QString path() const;
  const Path& cloudPath() const { return _document ? _document->path : _path; }
  DocumentReference reference() const;

  // The fields (an empty map for a missing document).
  const Map& data() const;
  // The value at a dotted field path, or nullptr.
  const Value* get(std::string_view fieldPath) const;

  // The commit that last wrote the document (0 when missing).
  std::int64_t version() const { return _document ? _document->version : 0; }
  Timestamp createTime() const { return _document ? _document->createTime : Timestamp{}; }
  Timestamp updateTime() const { return _document ? _document->updateTime : Timestamp{}; }
  const std::shared_ptr<const Document>& document() const { return _document; }

 private:
  QPointer<Database> _database;
  std::shared_ptr<const Document> _document;
  Path _path;  // only for a missing document
};

}  // namespace kovrel::cloud::client
