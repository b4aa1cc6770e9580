#pragma once

// DocumentSet: an immutable sequence of documents in a query's result order, with the rank and
// position look-ups that live queries need in O(log n).
//
// It is a treap (a search tree by the query's order whose nodes also form a heap by a random
// priority, which keeps its expected depth logarithmic) with subtree sizes for the order
// statistics. Nodes are never changed once built: an insertion or removal copies only the
// nodes on its path and shares the rest, so every snapshot handed to a listener keeps its own
// documents while the live view moves on, and no change costs more than O(log n).
//
// Each node keeps a pointer to its document's order value (inside the document, which is shared
// and immutable), so a comparison does not look the field up again.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kovrel/cloud/document.h"
#include "kovrel/cloud/query.h"

namespace kovrel::cloud::client::detail {

using DocumentPtr = std::shared_ptr<const Document>;

// The result order of a query, the same as cloud::Query::before: by the order field (a document
// without it first), then by path; by path alone when the query has no order.
class DocumentOrder {
 public:
  DocumentOrder() = default;
  explicit DocumentOrder(const cloud::Query& query);

  // The document's order value (nullptr when it has none or the order is by path).
  const Value* keyOf(const Document& document) const;
  bool before(const Document& a, const Value* aKey, const Document& b, const Value* bKey) const;
  bool byPathOnly() const { return !_ordered; }

 private:
  std::string _field;
  bool _ordered = false;
  bool _descending = false;
};

struct SetNode;
using SetRoot = std::shared_ptr<const SetNode>;

struct SetNode {
  DocumentPtr document;
  const Value* key = nullptr;  // into *document
  SetRoot left;
  SetRoot right;
  std::uint32_t priority = 0;
  std::size_t size = 1;
};

class DocumentSet {
 public:
  DocumentSet() = default;
  explicit DocumentSet(SetRoot root) : _root(std::move(root)) {}

  // Builds the set from documents already in `order` (checked; sorted when they are not), in
  // O(n) for sorted input.
  static DocumentSet fromSorted(std::vector<DocumentPtr> documents, const DocumentOrder& order);

  std::size_t size() const { return _root ? _root->size : 0; }
  bool empty() const { return !_root; }
  const SetRoot& root() const { return _root; }

  // The document at `index` (< size()).
  const DocumentPtr& at(std::size_t index) const;
  // How many documents come before `document` in `order`.
  std::size_t rank(const Document& document, const DocumentOrder& order) const;

  // New sets; this one is unchanged. `document` must not be in the set / must be in it.
  DocumentSet inserted(DocumentPtr document, const DocumentOrder& order) const;
  DocumentSet erased(const Document& document, const DocumentOrder& order) const;
  // `current` (in the set) replaced by `next`, which takes the same place in the order.
  DocumentSet replaced(const Document& current, DocumentPtr next, const DocumentOrder& order) const;

  // Visits every document in order.
  void forEach(const std::function<void(const DocumentPtr&)>& visit) const;
  std::vector<DocumentPtr> toVector() const;

 private:
  SetRoot _root;
};

}  // namespace kovrel::cloud::client::detail
