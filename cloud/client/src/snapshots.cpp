/*
 * Implements the results handed to callers of reads and listeners, and the handle that ends a
 * listener. A document snapshot shares one immutable document, or holds just a path when there is
 * none; a query snapshot shares the root of a document set and makes document snapshots from it on
 * demand, without copying documents. A registration holds a listener id, which moves from handle
 * to handle until remove() passes it to the database.
 */
#include "document_set.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/document_reference.h"
#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/client/query_snapshot.h"

namespace kovrel::cloud::client {

DocumentSnapshot::DocumentSnapshot(QPointer<Database> database, std::shared_ptr<const Document> document)
    : _database(std::move(database)), _document(std::move(document)) {}

DocumentSnapshot::DocumentSnapshot(QPointer<Database> database, Path path)
    : _database(std::move(database)), _path(std::move(path)) {}

QString DocumentSnapshot::id() const {
  const Path& path = cloudPath();
  return path.isRoot() ? QString() : QString::fromStdString(path.id());
}

QString DocumentSnapshot::path() const { return QString::fromStdString(cloudPath().str()); }

DocumentReference DocumentSnapshot::reference() const { return DocumentReference(_database, cloudPath()); }

// With no document this returns an empty map, static so that the reference stays valid after the
// call.
const Map& DocumentSnapshot::data() const {
  static const Map kEmpty;
  return _document ? _document->fields : kEmpty;
}

const Value* DocumentSnapshot::get(std::string_view fieldPath) const {
  return _document ? lookupField(_document->fields, fieldPath) : nullptr;
}

QuerySnapshot::QuerySnapshot(QPointer<Database> database, std::shared_ptr<const detail::SetNode> root,
                             std::vector<DocumentChange> changes)
    : _database(std::move(database)), _root(std::move(root)), _changes(std::move(changes)) {}

std::size_t QuerySnapshot::size() const { return detail::DocumentSet(_root).size(); }

DocumentSnapshot QuerySnapshot::at(std::size_t index) const {
  // Valid indexes are 0 to size() - 1, so an empty snapshot refuses 0 as well.
  if (index >= size()) throw Exception(code::kInvalidArgument, "The index is past the end of the snapshot.");
  return DocumentSnapshot(_database, detail::DocumentSet(_root).at(index));
}

std::vector<DocumentSnapshot> QuerySnapshot::docs() const {
  std::vector<DocumentSnapshot> out;
  const detail::DocumentSet documents(_root);
  out.reserve(documents.size());
  documents.forEach([&](const detail::DocumentPtr& document) { out.emplace_back(_database, document); });
  return out;
}

// The source is left with id 0, so its remove() no longer ends the listener now held here.
ListenerRegistration::ListenerRegistration(ListenerRegistration&& other) noexcept
    : _database(std::move(other._database)), _id(std::exchange(other._id, 0)) {}

// The listener held so far is ended first, as its id is about to be overwritten. The self check
// keeps an assignment to itself from ending its own listener.
ListenerRegistration& ListenerRegistration::operator=(ListenerRegistration&& other) noexcept {
  if (this != &other) {
    remove();
    _database = std::move(other._database);
    _id = std::exchange(other._id, 0);
  }
  return *this;
}

void ListenerRegistration::remove() {
  // Id 0 means nothing is held, which makes a second call do nothing.
  if (_id != 0 && _database) _database->unlisten(_id);
  _id = 0;
}

}  // namespace kovrel::cloud::client
