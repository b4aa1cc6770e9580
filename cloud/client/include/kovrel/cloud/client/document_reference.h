#pragma once

#include <QPointer>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/path.h"
#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {

class CollectionReference;
class Database;

// A document's place in the database; made by Database::doc() or CollectionReference::doc(),
// whose paths are checked then (an invalid one is refused with Exception("invalid-argument")).
class DocumentReference {
 public:
  DocumentReference() = default;
  DocumentReference(QPointer<Database> database, Path path);

  QString id() const;
  QString path() const;
  const Path& cloudPath() const { return _path; }
  CollectionReference parent() const;
  // A subcollection: "/"-joined, an odd number of segments.
  CollectionReference collection(const QString& path) const;

  QCoro::Task<DocumentSnapshot> get() const;
  // Replaces the document (or, with `merge`, writes only the given keys, merging nested maps).
  QCoro::Task<void> set(Map fields, bool merge = false) const;
  // Writes the given dotted field paths; refused with "not-found" when the document is missing.
  QCoro::Task<void> update(Map fields) const;
  QCoro::Task<void> remove() const;

  // A live document: `onSnapshot` gets the document now and after every change to it;
  // `onError` once if the server ends the subscription.
  ListenerRegistration listen(std::function<void(const DocumentSnapshot&)> onSnapshot,
                              std::function<void(const Exception&)> onError = {}) const;

  bool operator==(const DocumentReference& other) const { return _path == other._path; }

 private:
  Database& database() const;

  QPointer<Database> _database;
  Path _path;
};

}  // namespace kovrel::cloud::client
