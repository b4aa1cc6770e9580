#include "live/result.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "kovrel/cloud/wire.h"

namespace kovrel::server::live {

namespace {

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
// The least slack a limited query keeps when none is configured.
constexpr std::int64_t kMinSlack = 16;

std::int64_t asIndex(std::size_t position) { return static_cast<std::int64_t>(position); }

std::size_t saturatingAdd(std::size_t a, std::size_t b) { return a > kUnlimited - b ? kUnlimited : a + b; }

// A document that only restates what the result holds changes nothing: a re-read that already
// saw the commit, or a write that left the document as it was.
bool sameDocument(const EntryPtr& a, const EntryPtr& b) { return a == b || a->doc() == b->doc(); }

}  // namespace

const std::string& Entry::json() const {
  if (_json.empty()) {
    _json = cloud::wire::encodeText(_doc);
  }
  return _json;
}

const std::string& Entry::publicJson(const PublicForm& form) const {
  if (_publicJson.empty()) {
    _publicJson = cloud::wire::encodeText(form(_doc));
  }
  return _publicJson;
}

std::vector<EntryPtr> toEntries(std::vector<cloud::Document> docs) {
  std::vector<EntryPtr> entries;
  entries.reserve(docs.size());
  for (auto& doc : docs) entries.push_back(std::make_shared<const Entry>(std::move(doc)));
  return entries;
}

void DocumentResult::apply(const EntryPtr& after, std::int64_t version, std::vector<Change>& out) {
  if (_doc) {
    // The result was read after this commit (and a later one) already wrote the document.
    if (_doc->doc().version > version) return;
    if (after && sameDocument(_doc, after)) return;
  }
  if (!_doc && !after) return;
  if (!_doc) {
    out.push_back({Change::Kind::Added, after, -1, 0});
  } else if (after) {
    out.push_back({Change::Kind::Modified, after, 0, 0});
  } else {
    out.push_back({Change::Kind::Removed, _doc, 0, -1});
  }
  _doc = after;
}

QueryResult::QueryResult(cloud::Query query, std::int64_t slack) : _query(std::move(query)) {
  if (_query.limit) {
    _limit = static_cast<std::size_t>(*_query.limit);
    const std::int64_t extra = slack >= 0 ? slack : std::max(*_query.limit, kMinSlack);
    _capacity = saturatingAdd(_limit, static_cast<std::size_t>(extra));
  } else {
    _limit = kUnlimited;
    _capacity = kUnlimited;
  }
}

cloud::Query QueryResult::windowQuery() const {
  cloud::Query window = _query;
  if (window.limit) {
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    window.limit = static_cast<std::int64_t>(std::min(_capacity, kMax));
  }
  return window;
}

void QueryResult::reset(std::vector<EntryPtr> window) {
  _window.assign(std::make_move_iterator(window.begin()), std::make_move_iterator(window.end()));
  _complete = _window.size() < _capacity;
  if (_window.size() > _capacity) _window.resize(_capacity);
  _byPath.clear();
  for (const auto& entry : _window) _byPath.emplace(entry->doc().path.str(), entry);
}

std::vector<EntryPtr> QueryResult::visible() const {
  const auto end = _window.begin() + static_cast<std::ptrdiff_t>(std::min(_limit, _window.size()));
  return std::vector<EntryPtr>(_window.begin(), end);
}

std::size_t QueryResult::insertionPoint(const cloud::Document& doc) const {
  // Results ordered by time take most new documents at one end: looked at first, that saves the
  // binary search's comparisons, each a field lookup in two documents.
  if (_window.empty() || !_query.before(_window.front()->doc(), doc)) return 0;
  if (_query.before(_window.back()->doc(), doc)) return _window.size();
  const auto it =
      std::lower_bound(_window.begin(), _window.end(), doc,
                       [this](const EntryPtr& e, const cloud::Document& d) { return _query.before(e->doc(), d); });
  return static_cast<std::size_t>(it - _window.begin());
}

std::size_t QueryResult::positionOf(const EntryPtr& entry) const {
  const std::size_t guess = insertionPoint(entry->doc());
  if (guess < _window.size() && _window[guess] == entry) return guess;
  // The order is strict on (field, path), so the guess is right; a linear search keeps the
  // window consistent even if it were not.
  return static_cast<std::size_t>(std::find(_window.begin(), _window.end(), entry) - _window.begin());
}

void QueryResult::forget(std::size_t position) {
  _byPath.erase(_window[position]->doc().path.str());
  _window.erase(_window.begin() + static_cast<std::ptrdiff_t>(position));
}

void QueryResult::apply(const cloud::Path& path, const EntryPtr& after, std::int64_t version,
                        std::vector<Change>& out) {
  const auto found = _byPath.find(path.str());
  const EntryPtr old = found != _byPath.end() ? found->second : nullptr;
  const bool belongs = after && _query.matches(after->doc());
  if (old) {
    if (old->doc().version > version) return;  // read after a later commit already wrote it
    if (belongs && sameDocument(old, after)) return;
  }
  if (!old && !belongs) return;

  const std::size_t visibleBefore = std::min(_limit, _window.size());
  std::optional<std::size_t> from;  // where the old state was
  if (old) {
    from = positionOf(old);
    forget(*from);
  }
  std::optional<std::size_t> to;  // where the new state is
  if (belongs) {
    const std::size_t at = insertionPoint(after->doc());
    // Past the last known document of an incomplete window the rank is unknown: the document
    // stays out, and the window is still a prefix of the whole result.
    if (at < _window.size() || _complete) {
      _window.insert(_window.begin() + static_cast<std::ptrdiff_t>(at), after);
      _byPath.emplace(path.str(), after);
      to = at;
    }
  }
  const bool wasVisible = from && *from < _limit;
  const bool isVisible = to && *to < _limit;
  if (wasVisible && isVisible) {
    out.push_back({Change::Kind::Modified, after, asIndex(*from), asIndex(*to)});
  } else if (wasVisible) {
    out.push_back({Change::Kind::Removed, old, asIndex(*from), -1});
    // The first document beyond the limit moves up into the freed place.
    if (_window.size() >= _limit) out.push_back({Change::Kind::Added, _window[_limit - 1], -1, asIndex(_limit - 1)});
  } else if (isVisible) {
    // A full result pushes its last document out to make room.
    if (visibleBefore == _limit) {
      out.push_back({Change::Kind::Removed, _window[_limit], asIndex(_limit - 1), -1});
    }
    out.push_back({Change::Kind::Added, after, -1, asIndex(*to)});
  }
  // Only now, as the pushed-out document above may be the one that falls off: the capacity is at
  // least the limit, so what falls off was never visible.
  if (_window.size() > _capacity) {
    forget(_window.size() - 1);
    _complete = false;
  }
}

void QueryResult::refill(std::vector<EntryPtr> window, std::span<const EntryPtr> from, std::vector<Change>& out) {
  reset(std::move(window));
  diffInto(from, visible(), out);
}

void diffInto(std::span<const EntryPtr> from, std::span<const EntryPtr> to, std::vector<Change>& out) {
  std::unordered_map<std::string, std::size_t> targetIndex;
  for (std::size_t j = 0; j < to.size(); ++j) targetIndex.emplace(to[j]->doc().path.str(), j);
  const auto rankOf = [&](const EntryPtr& entry) { return targetIndex.at(entry->doc().path.str()); };

  std::vector<EntryPtr> list;
  list.reserve(to.size());
  for (const auto& entry : from) {
    if (targetIndex.contains(entry->doc().path.str())) {
      list.push_back(entry);
    } else {
      out.push_back({Change::Kind::Removed, entry, asIndex(list.size()), -1});
    }
  }
  // `list` holds what stays, in its old order. Documents that did not change keep their order
  // among themselves (the query orders by content), so only changed ones need to move: walk the
  // new order, and where the two disagree move whichever side changed.
  const auto changed = [&](const EntryPtr& held) { return !sameDocument(held, to[rankOf(held)]); };
  const auto moveTo = [&](std::size_t position, std::size_t at) {
    const auto target = to[rankOf(list[position])];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), target);
    out.push_back({Change::Kind::Modified, target, asIndex(position), asIndex(at)});
  };
  for (std::size_t j = 0; j < to.size();) {
    const auto& target = to[j];
    if (j < list.size() && list[j]->doc().path == target->doc().path) {
      if (list[j] != target && changed(list[j])) moveTo(j, j);
      ++j;
      continue;
    }
    std::size_t k = j;
    while (k < list.size() && !(list[k]->doc().path == target->doc().path)) ++k;
    if (k == list.size()) {
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(j), target);
      out.push_back({Change::Kind::Added, target, -1, asIndex(j)});
      ++j;
    } else if (changed(list[k]) || !changed(list[j])) {
      moveTo(k, j);
      ++j;
    } else {
      // The one in the way changed and belongs further down: put it before the first document
      // that follows it in the new order (documents still to be added go in around it). Each such
      // move only passes documents it belongs after, so the walk ends.
      const std::size_t rank = rankOf(list[j]);
      std::size_t at = j + 1;
      while (at < list.size() && rankOf(list[at]) < rank) ++at;
      if (at - 1 > j) {
        moveTo(j, at - 1);
      } else {
        moveTo(k, j);
        ++j;
      }
    }
  }
}

}  // namespace kovrel::server::live
