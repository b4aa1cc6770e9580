#pragma once

#include <QPointer>

#include <cstddef>
#include <memory>
#include <vector>

#include "kovrel/cloud/client/document_change.h"
#include "kovrel/cloud/client/document_snapshot.h"

namespace kovrel::cloud::client {

class Database;

namespace detail {
struct SetNode;
}

// The result of a query at one moment, and for a live query the changes since its previous
// snapshot (for the first one: every document, added). Cheap to keep: a snapshot shares its
// documents with the live query's later snapshots; size() and at() take O(log n).
class QuerySnapshot {
 public:
  QuerySnapshot() = default;
  // Made by the client: `root` is the shared document set of detail::DocumentSet.
  QuerySnapshot(QPointer<Database> database, std::shared_ptr<const detail::SetNode> root,
                std::vector<DocumentChange> changes);

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  DocumentSnapshot at(std::size_t index) const;
  // Every document in the query's order (O(n)).
  std::vector<DocumentSnapshot> docs() const;
  const std::vector<DocumentChange>& docChanges() const { return _changes; }

 private:
  QPointer<Database> _database;
  std::shared_ptr<const detail::SetNode> _root;
  std::vector<DocumentChange> _changes;
};

}  // namespace kovrel::cloud::client
