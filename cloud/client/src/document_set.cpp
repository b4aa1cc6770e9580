/*
 * Implements the ordered document set as free functions on tree roots, which return a new root and
 * share the subtrees they did not touch. DocumentSet wraps them and looks up the order value of
 * the searched document once per operation. insert() builds on split() and erase() on merge(),
 * while fromSorted() builds a whole tree in place before anyone shares it. Searches descend by
 * DocumentOrder::before, so a set must always be used with the order it was built with.
 */
#include "document_set.h"

#include <algorithm>
#include <cassert>
#include <random>

namespace kovrel::cloud::client::detail {

namespace {

std::uint32_t nextPriority() {
  // The priorities only need to be independent of the documents' order; the UI thread is the
  // only user of one generator.
  thread_local std::minstd_rand generator{std::random_device{}()};
  // minstd_rand yields 1 to 2147483646, so the cast loses nothing.
  return static_cast<std::uint32_t>(generator());
}

std::size_t sizeOf(const SetRoot& node) { return node ? node->size : 0; }

// A document to look for, with its order value looked up once.
struct Probe {
  // A reference: the document must outlive the probe.
  const Document& document;
  const Value* key;
};

// Derives the size from the children, so both must be finished nodes. `key` must point into
// `document`; it stays valid because moving the shared pointer does not move the document.
SetRoot make(DocumentPtr document, const Value* key, std::uint32_t priority, SetRoot left, SetRoot right) {
  auto node = std::make_shared<SetNode>();
  // Read before `left` and `right` are moved away below; afterwards both would count as 0.
  node->size = 1 + sizeOf(left) + sizeOf(right);
  node->document = std::move(document);
  node->key = key;
  node->left = std::move(left);
  node->right = std::move(right);
  node->priority = priority;
  return node;
}

// Copies one node with a new left child and shares the right one. The priority is kept, so the new
// child must not outrank the node.
SetRoot withLeft(const SetNode& node, SetRoot left) {
  return make(node.document, node.key, node.priority, std::move(left), node.right);
}
SetRoot withRight(const SetNode& node, SetRoot right) {
  return make(node.document, node.key, node.priority, node.left, std::move(right));
}

// When neither nodeBefore() nor probeBefore() holds, both stand at the same place in the order;
// erase() and replace() take that as the match.
bool nodeBefore(const SetNode& node, const Probe& probe, const DocumentOrder& order) {
  return order.before(*node.document, node.key, probe.document, probe.key);
}
bool probeBefore(const Probe& probe, const SetNode& node, const DocumentOrder& order) {
  return order.before(probe.document, probe.key, *node.document, node.key);
}

// Every document of `a` comes before every document of `b`.
SetRoot merge(const SetRoot& a, const SetRoot& b) {
  if (!a) return b;
  if (!b) return a;
  // The root with the higher priority stays on top, which keeps the heap. The other tree goes down
  // the side that faces it: right of `a` or left of `b`.
  if (a->priority > b->priority) return withRight(*a, merge(a->right, b));
  return withLeft(*b, merge(a, b->left));
}

// Splits into the documents before `key` and the rest.
std::pair<SetRoot, SetRoot> split(const SetRoot& node, const Probe& key, const DocumentOrder& order) {
  if (!node) return {};
  // The node and its whole left subtree belong to the first half, so only the right subtree can
  // still hold documents of both halves.
  if (nodeBefore(*node, key, order)) {
    auto [left, right] = split(node->right, key, order);
    return {withRight(*node, std::move(left)), std::move(right)};
  }
  // The node is not before the key, so it goes to the second half with its right subtree. A node
  // equal to the key lands here too.
  auto [left, right] = split(node->left, key, order);
  return {std::move(left), withLeft(*node, std::move(right))};
}

SetRoot insert(const SetRoot& node, DocumentPtr document, const Probe& key, std::uint32_t priority,
               const DocumentOrder& order) {
  // Descends while existing nodes have at least the new priority. The first subtree with a lower
  // root is split around the key, and its halves become the children of the new node, which keeps
  // both the order and the heap.
  if (!node || priority > node->priority) {
    auto [left, right] = split(node, key, order);
    return make(std::move(document), key.key, priority, std::move(left), std::move(right));
  }
  if (probeBefore(key, *node, order)) {
    return withLeft(*node, insert(node->left, std::move(document), key, priority, order));
  }
  return withRight(*node, insert(node->right, std::move(document), key, priority, order));
}

SetRoot erase(const SetRoot& node, const Probe& key, const DocumentOrder& order) {
  if (!node) return node;  // not present: nothing to remove
  if (probeBefore(key, *node, order)) {
    SetRoot left = erase(node->left, key, order);
    // An unchanged child means the document was not found. The node itself is returned, so erasing
    // an absent document copies nothing and keeps the root.
    return left == node->left ? node : withLeft(*node, std::move(left));
  }
  if (nodeBefore(*node, key, order)) {
    SetRoot right = erase(node->right, key, order);
    return right == node->right ? node : withRight(*node, std::move(right));
  }
  // The match drops out. merge() may join its children because everything on the left precedes
  // everything on the right.
  return merge(node->left, node->right);
}

// Copies the path to the match and gives the new document the old priority and children, so the
// shape of the tree stays the same. That is only correct when `next` sorts into the same place,
// which is not checked here.
SetRoot replace(const SetRoot& node, const Probe& key, DocumentPtr next, const Value* nextKey, const DocumentOrder& order) {
  if (!node) return node;
  if (probeBefore(key, *node, order)) return withLeft(*node, replace(node->left, key, std::move(next), nextKey, order));
  if (nodeBefore(*node, key, order)) return withRight(*node, replace(node->right, key, std::move(next), nextKey, order));
  return make(std::move(next), nextKey, node->priority, node->left, node->right);
}

void visitAll(const SetRoot& node, const std::function<void(const DocumentPtr&)>& visit) {
  if (!node) return;
  visitAll(node->left, visit);
  visit(node->document);
  visitAll(node->right, visit);
}

}  // namespace

DocumentOrder::DocumentOrder(const cloud::Query& query) {
  if (query.orderBy) {
    _ordered = true;
    _field = query.orderBy->field;
    _descending = query.orderBy->descending;
  }
}

const Value* DocumentOrder::keyOf(const Document& document) const {
  return _ordered ? lookupField(document.fields, _field) : nullptr;
}

bool DocumentOrder::before(const Document& a, const Value* aKey, const Document& b, const Value* bKey) const {
  if (_ordered) {
    // As cloud::Query::before: a document without the field sorts first.
    if (!aKey || !bKey) {
      // Exactly one value is missing, and that document comes first in descending order too. When
      // both are missing, the path decides.
      if (aKey || bKey) return !aKey;
    } else if (auto order = compare(*aKey, *bKey); order != 0) {
      return _descending ? order > 0 : order < 0;
    }
  }
  // Ties are broken by ascending path, whatever the direction. Descending by value, documents b=5,
  // a=5, c=3 and d without the field come out as d, a, b, c.
  return a.path < b.path;
}

DocumentSet DocumentSet::fromSorted(std::vector<DocumentPtr> documents, const DocumentOrder& order) {
  std::vector<std::pair<DocumentPtr, const Value*>> keyed;
  keyed.reserve(documents.size());
  for (auto& document : documents) {
    // Looked up before the pointer is moved away on the next line.
    const Value* key = order.keyOf(*document);
    keyed.emplace_back(std::move(document), key);
  }
  const auto less = [&order](const auto& a, const auto& b) { return order.before(*a.first, a.second, *b.first, b.second); };
  if (!std::is_sorted(keyed.begin(), keyed.end(), less)) std::sort(keyed.begin(), keyed.end(), less);
  // The treap of a sorted sequence in one pass: the right spine lives on a stack; each new node
  // takes over the lower-priority tail of the spine as its left subtree. A node leaves the spine
  // only after the nodes below it did, so its size is final then. The nodes are not yet shared,
  // so they are completed in place before the set hands them out.
  std::vector<std::shared_ptr<SetNode>> spine;
  const auto finish = [](SetNode& node) { node.size = 1 + sizeOf(node.left) + sizeOf(node.right); };
  for (auto& [document, key] : keyed) {
    auto node = std::make_shared<SetNode>();
    node->document = std::move(document);
    node->key = key;
    node->priority = nextPriority();
    std::shared_ptr<SetNode> last;
    // With priorities 5, 2, 7 for A, B, C: B becomes the right child of A, then C pops B and A in
    // that order and takes A, with B still below it, as its left subtree.
    while (!spine.empty() && spine.back()->priority < node->priority) {
      finish(*spine.back());
      last = std::move(spine.back());
      spine.pop_back();
    }
    node->left = std::move(last);
    // Replaces the link to the nodes just popped, which now hang under `node`.
    if (!spine.empty()) spine.back()->right = node;
    spine.push_back(std::move(node));
  }
  if (spine.empty()) return {};
  // From the bottom up, since each size includes that of the right child. The front of the spine
  // has no parent and is the root.
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) finish(**it);
  return DocumentSet(std::move(spine.front()));
}

const DocumentPtr& DocumentSet::at(std::size_t index) const {
  assert(index < size());
  const SetNode* node = _root.get();
  while (true) {
    const std::size_t leftSize = sizeOf(node->left);
    if (index < leftSize) {
      node = node->left.get();
    } else if (index == leftSize) {
      return node->document;
    } else {
      // Skips the left subtree and this node: index 5 with 3 documents on the left becomes index 1
      // in the right subtree.
      index -= leftSize + 1;
      node = node->right.get();
    }
  }
}

// The document need not be in the set: for an absent one the result is the index it would get when
// inserted.
std::size_t DocumentSet::rank(const Document& document, const DocumentOrder& order) const {
  const Probe probe{document, order.keyOf(document)};
  std::size_t before = 0;
  const SetNode* node = _root.get();
  while (node) {
    if (nodeBefore(*node, probe, order)) {
      before += sizeOf(node->left) + 1;
      node = node->right.get();
    } else {
      node = node->left.get();
    }
  }
  return before;
}

DocumentSet DocumentSet::inserted(DocumentPtr document, const DocumentOrder& order) const {
  const Probe probe{*document, order.keyOf(*document)};
  // `document` is copied into the call, not moved, so the local pointer keeps alive what the probe
  // refers to.
  return DocumentSet(insert(_root, document, probe, nextPriority(), order));
}

DocumentSet DocumentSet::erased(const Document& document, const DocumentOrder& order) const {
  return DocumentSet(erase(_root, Probe{document, order.keyOf(document)}, order));
}

DocumentSet DocumentSet::replaced(const Document& current, DocumentPtr next, const DocumentOrder& order) const {
  // Computed before the call below, which moves `next` away.
  const Value* nextKey = order.keyOf(*next);
  return DocumentSet(replace(_root, Probe{current, order.keyOf(current)}, std::move(next), nextKey, order));
}

void DocumentSet::forEach(const std::function<void(const DocumentPtr&)>& visit) const { visitAll(_root, visit); }

std::vector<DocumentPtr> DocumentSet::toVector() const {
  std::vector<DocumentPtr> out;
  out.reserve(size());
  forEach([&out](const DocumentPtr& document) { out.push_back(document); });
  return out;
}

}  // namespace kovrel::cloud::client::detail
