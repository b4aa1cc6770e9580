#pragma once

// LiveView: what one live subscription holds, kept in step with the server's snapshots.
//
// What always holds: `_documents` (ordered by the subscription's result order) and `_byPath`
// hold the same documents, one per path. Every change goes through add(), modify() or remove(),
// which update both and report the change with its indexes in the protocol's convention
// (oldIndex in the result after the earlier changes of the same snapshot, newIndex in the result
// after this change), so that a listener applying the reported changes in order arrives at
// exactly the documents held. Each change costs O(log n).
//
// The server's incremental changes are applied as sent; a full snapshot (the first one, one after
// a reconnect, or one after the server dropped what it had queued) is compared with what is held
// and yields exactly the changes that happened meanwhile: removals first, then additions and
// modifications in result order; nothing when nothing changed.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "document_set.h"
#include "kovrel/cloud/client/document_change.h"
#include "kovrel/cloud/query.h"

namespace kovrel::cloud::client::detail {

struct ChangeRecord {
  DocumentChange::Type type = DocumentChange::Type::Added;
  DocumentPtr document;  // the new state; for a removal the state that was removed
  int oldIndex = -1;
  int newIndex = -1;
};

// One change as the server sends it.
struct ServerChange {
  DocumentChange::Type type = DocumentChange::Type::Added;
  DocumentPtr document;  // added and modified
  std::string path;      // removed
};

class LiveView {
 public:
  // `query` is the query whose result this is; a live document uses Query{} (path order).
  explicit LiveView(const cloud::Query& query);

  std::vector<ChangeRecord> applyFull(std::vector<DocumentPtr> documents);
  std::vector<ChangeRecord> applyChanges(std::vector<ServerChange> changes);

  const DocumentSet& documents() const { return _documents; }
  // Whether a full snapshot has been applied since the view was made.
  bool synced() const { return _synced; }

 private:
  ChangeRecord add(DocumentPtr document);
  ChangeRecord modify(const DocumentPtr& current, DocumentPtr next);
  ChangeRecord remove(const DocumentPtr& current);

  DocumentOrder _order;
  DocumentSet _documents;
  std::unordered_map<std::string, DocumentPtr> _byPath;
  bool _synced = false;
};

}  // namespace kovrel::cloud::client::detail
