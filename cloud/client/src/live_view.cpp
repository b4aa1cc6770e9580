#include "live_view.h"

#include <algorithm>

namespace kovrel::cloud::client::detail {

namespace {

using Type = DocumentChange::Type;

// Versions are commit sequence numbers, so an equal version and update time mean an unchanged
// document without comparing its fields.
bool sameState(const Document& a, const Document& b) { return a.version == b.version && a.updateTime == b.updateTime; }

}  // namespace

LiveView::LiveView(const cloud::Query& query) : _order(query) {}

std::vector<ChangeRecord> LiveView::applyFull(std::vector<DocumentPtr> documents) {
  std::vector<ChangeRecord> changes;
  if (!_synced && _byPath.empty()) {
    // The first snapshot: every document is an addition, in order.
    _documents = DocumentSet::fromSorted(std::move(documents), _order);
    changes.reserve(_documents.size());
    int index = 0;
    _documents.forEach([&](const DocumentPtr& document) {
      _byPath.emplace(document->path.str(), document);
      changes.push_back({Type::Added, document, -1, index++});
    });
    _synced = true;
    return changes;
  }

  std::unordered_map<std::string, const DocumentPtr*> incoming;
  incoming.reserve(documents.size());
  for (const auto& document : documents) incoming.emplace(document->path.str(), &document);

  std::vector<DocumentPtr> gone;
  _documents.forEach([&](const DocumentPtr& held) {
    if (!incoming.contains(held->path.str())) gone.push_back(held);
  });
  for (const auto& held : gone) changes.push_back(remove(held));

  // Additions and modifications go in result order (any order would do; this one reads best).
  std::vector<std::pair<DocumentPtr, const Value*>> keyed;
  keyed.reserve(documents.size());
  for (auto& document : documents) {
    const Value* key = _order.keyOf(*document);
    keyed.emplace_back(std::move(document), key);
  }
  const auto less = [this](const auto& a, const auto& b) { return _order.before(*a.first, a.second, *b.first, b.second); };
  if (!std::is_sorted(keyed.begin(), keyed.end(), less)) std::sort(keyed.begin(), keyed.end(), less);
  documents.clear();
  for (auto& entry : keyed) documents.push_back(std::move(entry.first));
  for (auto& document : documents) {
    auto held = _byPath.find(document->path.str());
    if (held == _byPath.end()) {
      changes.push_back(add(std::move(document)));
    } else if (!sameState(*held->second, *document)) {
      DocumentPtr current = held->second;
      changes.push_back(modify(current, std::move(document)));
    }
  }
  _synced = true;
  return changes;
}

std::vector<ChangeRecord> LiveView::applyChanges(std::vector<ServerChange> changes) {
  std::vector<ChangeRecord> applied;
  applied.reserve(changes.size());
  for (auto& change : changes) {
    // The held state decides what a change is, so a change that repeats what is already held
    // (an addition of a document present, a removal of one absent) cannot corrupt the view.
    const std::string& path = change.type == Type::Removed ? change.path : change.document->path.str();
    auto held = _byPath.find(path);
    if (change.type == Type::Removed) {
      if (held != _byPath.end()) {
        DocumentPtr current = held->second;
        applied.push_back(remove(current));
      }
    } else if (held == _byPath.end()) {
      applied.push_back(add(std::move(change.document)));
    } else if (!sameState(*held->second, *change.document)) {
      DocumentPtr current = held->second;
      applied.push_back(modify(current, std::move(change.document)));
    }
  }
  return applied;
}

ChangeRecord LiveView::add(DocumentPtr document) {
  _documents = _documents.inserted(document, _order);
  const auto index = static_cast<int>(_documents.rank(*document, _order));
  _byPath.insert_or_assign(document->path.str(), document);
  return {Type::Added, std::move(document), -1, index};
}

ChangeRecord LiveView::modify(const DocumentPtr& current, DocumentPtr next) {
  const auto oldIndex = static_cast<int>(_documents.rank(*current, _order));
  const Value* oldKey = _order.keyOf(*current);
  const Value* newKey = _order.keyOf(*next);
  const bool samePlace = _order.byPathOnly() || (!oldKey && !newKey) || (oldKey && newKey && compare(*oldKey, *newKey) == 0);
  if (samePlace) {
    // The order value did not change (or the order is by path): the document keeps its place.
    _documents = _documents.replaced(*current, next, _order);
  } else {
    _documents = _documents.erased(*current, _order).inserted(next, _order);
  }
  const auto newIndex = static_cast<int>(_documents.rank(*next, _order));
  _byPath.insert_or_assign(next->path.str(), next);
  return {Type::Modified, std::move(next), oldIndex, newIndex};
}

ChangeRecord LiveView::remove(const DocumentPtr& current) {
  const auto oldIndex = static_cast<int>(_documents.rank(*current, _order));
  _documents = _documents.erased(*current, _order);
  DocumentPtr removed = current;
  _byPath.erase(removed->path.str());
  return {Type::Removed, std::move(removed), oldIndex, -1};
}

}  // namespace kovrel::cloud::client::detail
