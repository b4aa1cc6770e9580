#pragma once

#include <QPointer>

#include <vector>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/document_reference.h"
#include "kovrel/cloud/write.h"

namespace kovrel::cloud::client {

class Database;

// Writes committed together: all of them or none.
class WriteBatch {
 public:
  explicit WriteBatch(QPointer<Database> database) : _database(std::move(database)) {}

  WriteBatch& set(const DocumentReference& document, Map fields, bool merge = false);
  WriteBatch& update(const DocumentReference& document, Map fields);
  WriteBatch& remove(const DocumentReference& document);

  // Checks and sends the writes; a batch is committed once.
  QCoro::Task<void> commit();

  const std::vector<Write>& writes() const { return _writes; }

 private:
  QPointer<Database> _database;
  std::vector<Write> _writes;
  bool _committed = false;
};

}  // namespace kovrel::cloud::client
