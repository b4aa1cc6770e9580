#include "live/result.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "kovrel/cloud/wire.h"
#include "live/messages.h"

namespace kovrel::server::live {

namespace {

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();
// The least slack a limited query keeps when none is configured.
constexpr std::int64_t kMinSlack = 16;

std::int64_t asIndex(std::size_t position) { return static_cast<std::int64_t>(position); }

std::size_t saturatingAdd(std::size_t a, std::size_t b) { return a > kUnlimited - b ? kUnlimited : a + b; }

// A document that only restates what the result holds changes nothing: a re-read that already
// saw the commit. A version names the commit that last wrote the document, so equal versions are
// equal states.
bool sameDocument(const EntryPtr& a, const EntryPtr& b) { return a == b || a->doc().version == b->doc().version; }

// Document paths in cloud::Path's order (segment by segment) from their texts: a segment holds no
// '/' and no byte below 0x20, so ranking '/' below every other byte gives the same order.
std::strong_ordering comparePathTexts(std::string_view a, std::string_view b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ia == a.end() || ib == b.end()) return a.size() <=> b.size();
  const auto rank = [](char c) { return c == '/' ? 0 : static_cast<int>(static_cast<unsigned char>(c)); };
  return rank(*ia) <=> rank(*ib);
}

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

// ---- ShortText ----

ShortText::ShortText(std::string_view text) {
  if (text.size() <= kInline) {
    std::memcpy(_bytes, text.data(), text.size());
    _bytes[kInline] = static_cast<char>(text.size());
    return;
  }
  char* data = new char[text.size()];
  std::memcpy(data, text.data(), text.size());
  const std::size_t size = text.size();
  std::memcpy(_bytes, &data, sizeof data);
  std::memcpy(_bytes + sizeof data, &size, sizeof size);
  _bytes[kInline] = static_cast<char>(kOnHeap);
}

ShortText::ShortText(ShortText&& other) noexcept {
  std::memcpy(_bytes, other._bytes, kSize);
  other._bytes[kInline] = 0;
}

ShortText& ShortText::operator=(ShortText&& other) noexcept {
  if (this != &other) {
    this->~ShortText();
    std::memcpy(_bytes, other._bytes, kSize);
    other._bytes[kInline] = 0;
  }
  return *this;
}

ShortText::~ShortText() {
  if (!onHeap()) return;
  char* data = nullptr;
  std::memcpy(&data, _bytes, sizeof data);
  delete[] data;
  _bytes[kInline] = 0;
}

std::string_view ShortText::view() const {
  if (!onHeap()) return {_bytes, static_cast<std::size_t>(static_cast<unsigned char>(_bytes[kInline]))};
  const char* data = nullptr;
  std::size_t size = 0;
  std::memcpy(&data, _bytes, sizeof data);
  std::memcpy(&size, _bytes + sizeof data, sizeof size);
  return {data, size};
}

// ---- OrderKey ----

OrderKey::OrderKey(const cloud::Value* value) {
  if (!value) return;
  switch (value->kind()) {
    case cloud::Value::Kind::Null:
      _form = Form::Null;
      break;
    case cloud::Value::Kind::Bool:
      _form = Form::Bool;
      _bool = value->asBool();
      break;
    case cloud::Value::Kind::Integer:
      _form = Form::Integer;
      _integer = value->asInteger();
      break;
    case cloud::Value::Kind::Double:
      _form = Form::Double;
      _double = value->asDouble();
      break;
    case cloud::Value::Kind::Timestamp:
      _form = Form::Timestamp;
      _integer = value->asTimestamp().micros;
      break;
    default:
      _form = Form::Boxed;
      _boxed = new cloud::Value(*value);
      break;
  }
}

OrderKey::OrderKey(OrderKey&& other) noexcept : _form(other._form) {
  std::memcpy(static_cast<void*>(&_integer), &other._integer, sizeof _integer);
  other._form = Form::None;
}

OrderKey& OrderKey::operator=(OrderKey&& other) noexcept {
  if (this != &other) {
    this->~OrderKey();
    _form = other._form;
    std::memcpy(static_cast<void*>(&_integer), &other._integer, sizeof _integer);
    other._form = Form::None;
  }
  return *this;
}

OrderKey::~OrderKey() {
  if (_form == Form::Boxed) delete _boxed;
  _form = Form::None;
}

template <class Use>
auto OrderKey::withValue(Use use) const {
  switch (_form) {
    case Form::Bool:
      return use(cloud::Value(_bool));
    case Form::Integer:
      return use(cloud::Value(_integer));
    case Form::Double:
      return use(cloud::Value(_double));
    case Form::Timestamp:
      return use(cloud::Value(cloud::Timestamp{_integer}));
    case Form::Boxed:
      return use(*_boxed);
    case Form::None:
    case Form::Null:
      break;
  }
  return use(cloud::Value());
}

std::strong_ordering compareKeys(const OrderKey& a, const OrderKey& b) {
  using Form = OrderKey::Form;
  if (a._form == Form::None || b._form == Form::None) return (a._form != Form::None) <=> (b._form != Form::None);
  // The common cases without building values: a chat orders by a timestamp.
  if (a._form == b._form) {
    switch (a._form) {
      case Form::Integer:
      case Form::Timestamp:
        return a._integer <=> b._integer;
      case Form::Null:
        return std::strong_ordering::equal;
      case Form::Bool:
        return a._bool <=> b._bool;
      default:
        break;
    }
  }
  return a.withValue([&](const cloud::Value& va) {
    return b.withValue([&](const cloud::Value& vb) { return cloud::compare(va, vb); });
  });
}

// ---- DocumentResult ----

void DocumentResult::reset(EntryPtr doc) {
  _version = doc ? std::optional<std::int64_t>(doc->doc().version) : std::nullopt;
  _body = _keepBody ? std::move(doc) : nullptr;
}

void DocumentResult::releaseBodies() {
  _keepBody = false;
  _body.reset();
}

void DocumentResult::apply(const cloud::Path& path, const EntryPtr& after, std::int64_t version,
                           std::vector<Change>& out) {
  if (_version) {
    // The result was read after this commit (and a later one) already wrote the document.
    if (*_version > version) return;
    if (after && after->doc().version == *_version) return;
  }
  if (!_version && !after) return;
  if (!_version) {
    out.push_back({Change::Kind::Added, after, {}, -1, 0});
  } else if (after) {
    out.push_back({Change::Kind::Modified, after, {}, 0, 0});
  } else {
    out.push_back({Change::Kind::Removed, nullptr, path.str(), 0, -1});
  }
  _version = after ? std::optional<std::int64_t>(after->doc().version) : std::nullopt;
  if (_keepBody) _body = after;
}

// ---- QueryResult ----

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

OrderKey QueryResult::orderKeyOf(const cloud::Document& doc) const {
  return OrderKey(_query.orderBy ? doc.field(_query.orderBy->field) : nullptr);
}

std::strong_ordering QueryResult::compareSlot(const Slot& slot, const OrderKey& order, std::string_view id) const {
  // cloud::Query::before(): the order field (a missing one first, whatever the direction), then
  // the path, ascending.
  const auto byOrder = compareKeys(slot.order, order);
  if (byOrder != 0) {
    const bool missing = !slot.order.hasValue() || !order.hasValue();
    if (_query.orderBy && _query.orderBy->descending && !missing) return 0 <=> byOrder;
    return byOrder;
  }
  return comparePathTexts(slot.id.view(), id);
}

void QueryResult::reset(std::vector<cloud::Document> window, bool exact, const Showing* showing) {
  _slots.clear();
  _bodies.clear();
  _readText.clear();
  _exact = exact;
  _complete = window.size() < _capacity;
  if (window.size() > _capacity) window.resize(_capacity);
  if (_keepBodies && !limited()) _readText.assign(fullSnapshotStart());
  for (auto& doc : window) {
    _slots.push_back(Slot{orderKeyOf(doc), ShortText(idOf(doc.path)), doc.version});
    if (!_keepBodies) continue;
    if (limited()) {
      _bodies.push_back(Body{std::make_shared<const Entry>(std::move(doc)), 0, 0});
      continue;
    }
    if (_bodies.size() > 0) _readText += ',';
    const auto offset = _readText.size();
    appendDocumentText(_readText, doc, showing);
    _bodies.push_back(Body{nullptr, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(_readText.size() - offset)});
  }
  _readTextIntact = _keepBodies && !limited();
}

void QueryResult::reset(std::vector<DocumentStore::StoredDocument> window, bool exact, const Showing* showing) {
  if (limited() || !_keepBodies) {
    // A window keeps its documents (and a result without bodies wants no text): whole ones.
    std::vector<cloud::Document> docs;
    docs.reserve(window.size());
    for (auto& stored : window) docs.push_back(wholeDocument(std::move(stored)));
    reset(std::move(docs), exact, showing);
    return;
  }
  _slots.clear();
  _bodies.clear();
  _readText.clear();
  _exact = exact;
  _complete = true;
  // The text of the fields is about a third longer than their encoding, and the rest of a
  // document's text about 120 bytes and its path: reserved with room to spare, so that the text
  // is not copied while it grows.
  std::size_t size = 128;
  for (const auto& stored : window) size += stored.encoded.size() * 3 / 2 + 128 + stored.document.path.str().size();
  _readText.reserve(size);
  _readText.assign(fullSnapshotStart());
  for (auto& stored : window) {
    const auto& doc = stored.document;
    _slots.push_back(Slot{orderKeyOf(doc), ShortText(idOf(doc.path)), doc.version});
    if (!_bodies.empty()) _readText += ',';
    const auto offset = _readText.size();
    appendDocumentText(_readText, stored, showing);
    _bodies.push_back(Body{nullptr, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(_readText.size() - offset)});
  }
  _readTextIntact = true;
}

void QueryResult::releaseBodies() {
  if (limited()) return;
  _keepBodies = false;
  _readTextIntact = false;
  _bodies = {};
  _readText = {};
}

std::vector<EntryPtr> QueryResult::visible() const {
  std::vector<EntryPtr> entries;
  const std::size_t shown = std::min(_limit, _bodies.size());
  entries.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) entries.push_back(_bodies[i].entry);
  return entries;
}

std::string QueryResult::fullSnapshotText(std::int64_t id, std::int64_t version, bool last, const Showing* showing) {
  if (limited()) return live::fullSnapshotText(id, version, visible(), showing);
  std::string text;
  if (_readTextIntact) {
    // As read: the documents' texts are in place already.
    text = last ? std::move(_readText) : _readText;
    if (last) _readTextIntact = false;
  } else {
    std::size_t size = 96;
    for (const auto& body : _bodies) size += (body.entry ? entryText(*body.entry, showing).size() : body.length) + 1;
    text.reserve(size);
    text += fullSnapshotStart();
    bool first = true;
    for (const auto& body : _bodies) {
      if (!first) text += ',';
      first = false;
      if (body.entry) {
        text += entryText(*body.entry, showing);
      } else {
        text.append(_readText, body.offset, body.length);
      }
    }
  }
  appendFullSnapshotEnd(text, id, version);
  return text;
}

std::size_t QueryResult::insertionPoint(const OrderKey& order, std::string_view id) const {
  // Results ordered by time take most new documents at one end: looked at first, that saves the
  // binary search's comparisons.
  if (_slots.empty() || compareSlot(_slots.front(), order, id) >= 0) return 0;
  if (compareSlot(_slots.back(), order, id) < 0) return _slots.size();
  const auto it = std::lower_bound(_slots.begin(), _slots.end(), 0, [&](const Slot& slot, int) {
    return compareSlot(slot, order, id) < 0;
  });
  return static_cast<std::size_t>(it - _slots.begin());
}

std::optional<std::size_t> QueryResult::find(const cloud::DocumentChange& change, std::string_view id) const {
  if (!_exact) {
    for (std::size_t i = 0; i < _slots.size(); ++i) {
      if (_slots[i].id.view() == id) return i;
    }
    return std::nullopt;
  }
  // The result holds the state before the commit, if that matched and lay within the window.
  if (!change.before || !_query.matches(*change.before)) return std::nullopt;
  const auto order = orderKeyOf(*change.before);
  const std::size_t at = insertionPoint(order, id);
  if (at < _slots.size() && _slots[at].id.view() == id) return at;
  return std::nullopt;
}

void QueryResult::insert(std::size_t position, Slot slot, const EntryPtr& body) {
  _slots.insert(_slots.begin() + static_cast<std::ptrdiff_t>(position), std::move(slot));
  if (_keepBodies) _bodies.insert(_bodies.begin() + static_cast<std::ptrdiff_t>(position), Body{body, 0, 0});
  _readTextIntact = false;
}

void QueryResult::erase(std::size_t position) {
  _slots.erase(_slots.begin() + static_cast<std::ptrdiff_t>(position));
  if (_keepBodies) _bodies.erase(_bodies.begin() + static_cast<std::ptrdiff_t>(position));
  _readTextIntact = false;
}

std::string QueryResult::pathAt(std::size_t position) const {
  if (_keepBodies && _bodies[position].entry) return _bodies[position].entry->doc().path.str();
  const auto id = _slots[position].id.view();
  if (_query.collectionGroup) return std::string(id);
  std::string path = _query.collection.str();
  path += '/';
  path += id;
  return path;
}

void QueryResult::apply(const cloud::DocumentChange& change, const EntryPtr& after, std::int64_t version,
                        std::vector<Change>& out) {
  const auto id = idOf(change.path);
  const auto from = find(change, id);  // where the old state was
  const bool belongs = after && _query.matches(after->doc());
  if (from) {
    const auto held = _slots[*from].version;
    if (held > version) return;  // read after a later commit already wrote it
    if (belongs && held == after->doc().version) return;
  }
  if (!from && !belongs) return;

  const std::size_t visibleBefore = std::min(_limit, _slots.size());
  if (from) erase(*from);
  std::optional<std::size_t> to;  // where the new state is
  if (belongs) {
    auto order = orderKeyOf(after->doc());
    const std::size_t at = insertionPoint(order, id);
    // Past the last known document of an incomplete window the rank is unknown: the document
    // stays out, and the window is still a prefix of the whole result.
    if (at < _slots.size() || _complete) {
      insert(at, Slot{std::move(order), ShortText(id), after->doc().version}, after);
      to = at;
    }
  }
  const bool wasVisible = from && *from < _limit;
  const bool isVisible = to && *to < _limit;
  if (wasVisible && isVisible) {
    out.push_back({Change::Kind::Modified, after, {}, asIndex(*from), asIndex(*to)});
  } else if (wasVisible) {
    out.push_back({Change::Kind::Removed, nullptr, change.path.str(), asIndex(*from), -1});
    // The first document beyond the limit moves up into the freed place (only a limited query has
    // one, and it holds its window's documents).
    if (_slots.size() >= _limit) out.push_back({Change::Kind::Added, _bodies[_limit - 1].entry, {}, -1, asIndex(_limit - 1)});
  } else if (isVisible) {
    // A full result pushes its last document out to make room.
    if (visibleBefore == _limit) out.push_back({Change::Kind::Removed, nullptr, pathAt(_limit), asIndex(_limit - 1), -1});
    out.push_back({Change::Kind::Added, after, {}, -1, asIndex(*to)});
  }
  // Only now, as the pushed-out document above may be the one that falls off: the capacity is at
  // least the limit, so what falls off was never visible.
  if (_slots.size() > _capacity) {
    erase(_slots.size() - 1);
    _complete = false;
  }
}

void QueryResult::refill(std::vector<cloud::Document> window, bool exact, std::span<const EntryPtr> from,
                         std::vector<Change>& out) {
  reset(std::move(window), exact);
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
      out.push_back({Change::Kind::Removed, nullptr, entry->doc().path.str(), asIndex(list.size()), -1});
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
    out.push_back({Change::Kind::Modified, target, {}, asIndex(position), asIndex(at)});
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
      out.push_back({Change::Kind::Added, target, {}, -1, asIndex(j)});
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
