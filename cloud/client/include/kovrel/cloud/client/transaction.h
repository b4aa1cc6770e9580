#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QPointer>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/document_reference.h"
#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/write.h"

namespace kovrel::cloud::client {

class Database;

// One attempt of Database::runTransaction. Reads come first; each read notes the document's
// version, and each write to a document that was read carries that version as its
// precondition, so the commit fails ("failed-precondition") when another commit changed the
// document in between, and the transaction runs again.
class Transaction {
 public:
  explicit Transaction(QPointer<Database> database) : _database(std::move(database)) {}

  // Refused ("invalid-argument") after a write: reads must come first.
  QCoro::Task<DocumentSnapshot> get(const DocumentReference& document);
  Transaction& set(const DocumentReference& document, Map fields, bool merge = false);
  Transaction& update(const DocumentReference& document, Map fields);
  Transaction& remove(const DocumentReference& document);

  // The writes with their preconditions, as they will be committed.
  std::vector<Write> writes() const;

 private:
  QPointer<Database> _database;
  std::map<std::string, std::int64_t> _readVersions;  // by path; 0: the document was missing
  std::vector<Write> _writes;
};

}  // namespace kovrel::cloud::client
