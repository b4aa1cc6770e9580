#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/document_reference.h"
#include "kovrel/cloud/client/query.h"

namespace kovrel::cloud::client {

// A collection: a query over all its documents, and the place to add new ones.
class CollectionReference : public Query {
 public:
  CollectionReference() = default;
  CollectionReference(QPointer<Database> database, Path path);

  QString id() const;
  QString path() const;
  const Path& cloudPath() const { return _query.collection; }
  // The document this collection belongs to; nullopt for a top-level collection.
  std::optional<DocumentReference> parent() const;

  // A document of this collection: "/"-joined relative path with an odd number of segments.
  DocumentReference doc(const QString& path) const;
  // A document with a new random id (nothing is written).
  DocumentReference doc() const;
  // Writes a new document with a generated id; fails if that id were taken.
  QCoro::Task<DocumentReference> add(Map fields) const;
};

}  // namespace kovrel::cloud::client
