/*
 * Keeps running byte totals, per company and for the deployment, by adding the difference that
 * each commit or file change makes. start() seeds them from a scan, observe() and observeFile()
 * carry them on, and company() and total() only read; one mutex guards them all. A document's size
 * must depend on its content alone, because a deletion subtracts what measuring the old version
 * gives now.
 */
#include "functions/usage.h"

#include "rules/paths.h"

namespace kovrel::server {

namespace {

constexpr std::int64_t kDocumentOverhead = 32;
constexpr std::int64_t kPathOverhead = 16;
constexpr std::int64_t kNumberSize = 8;
constexpr std::int64_t kGeoPointSize = 16;

std::int64_t textSize(std::string_view text) { return static_cast<std::int64_t>(text.size()) + 1; }

std::int64_t valueSize(const cloud::Value& value);

// A key counts even when its value adds nothing: an empty list under "a" takes 2 bytes, a null
// there 3.
std::int64_t mapSize(const cloud::Map& map) {
  std::int64_t size = 0;
  for (const auto& [key, value] : map) size += textSize(key) + valueSize(value);
  return size;
}

std::int64_t valueSize(const cloud::Value& value) {
  using Kind = cloud::Value::Kind;
  switch (value.kind()) {
    case Kind::Null:
    case Kind::Bool:
      return 1;
    case Kind::Integer:
    case Kind::Double:
    case Kind::Timestamp:
      return kNumberSize;
    case Kind::GeoPoint:
      return kGeoPointSize;
    case Kind::Text:
      return textSize(value.asText());
    case Kind::List: {
      std::int64_t size = 0;
      for (const auto& element : value.asList()) size += valueSize(element);
      return size;
    }
    case Kind::Map:
      return mapSize(value.asMap());
    case Kind::ServerTime:
    case Kind::ArrayUnion:
      return 0;  // never stored: a commit resolves them
  }
  return 0;
}

// An absent side counts 0, so in observe() a creation adds the full size and a deletion takes it
// away.
std::int64_t sizeOf(const std::optional<cloud::Document>& document) { return document ? storedSize(*document) : 0; }

// The company whose file usage an object counts toward: group_chats/<root>/... and
// profile_images/<root>/...; none for every other object.
std::string_view fileCompany(const cloud::Path& path) {
  const auto& s = path.segments();
  if (s.size() < 3 || (s[0] != rules::kGroupChats && s[0] != rules::kProfileImages)) return {};
  return s[1];
}

}  // namespace

// A document at a/b with the one field n = 5 takes 32 + 16, then 2 + 8 for the field and 2 + 2 for
// the path: 62 bytes.
std::int64_t storedSize(const cloud::Document& document) {
  std::int64_t size = kDocumentOverhead + kPathOverhead + mapSize(document.fields);
  for (const auto& segment : document.path.segments()) size += textSize(segment);
  return size;
}

// The caller holds the lock. A change of 0 makes no entry, and a key's string is built only when
// the key is new.
void UsageMeter::add(Bytes& bytes, std::string_view key, std::int64_t delta) {
  if (delta == 0) return;
  auto it = bytes.find(key);
  if (it == bytes.end()) it = bytes.emplace(std::string(key), 0).first;
  it->second += delta;
}

void UsageMeter::start(DocumentStore& store, FileStorage& files) {
  store.addObserver([this](const cloud::CommitResult& result) { observe(result); });
  {
    std::lock_guard lock(_mutex);
    // A commit that arrives during the scan waits in observe() for the lock and then compares its
    // version with the one stored here: after a scan as of version 40, commit 40 is skipped and 41
    // counted.
    _version = store.scanAll([this](const cloud::Document& document) {
      const auto size = storedSize(document);
      add(_documents, document.path.segments().front(), size);
      _allDocuments += size;
    });
  }
  // The storage's lock comes before the meter's, as in every later change.
  files.followSizes(
      [this](const cloud::Path& path, std::int64_t size) { observeFile(path, 0, size); },
      [this](const cloud::Path& path, std::int64_t before, std::int64_t after) { observeFile(path, before, after); });
}

// Observers run in commit order on a store thread; the sizes are worked out before the lock.
void UsageMeter::observe(const cloud::CommitResult& result) {
  struct Delta {
    std::string_view root;
    std::int64_t bytes;
  };
  // Commits of up to eight changes need no allocation; `more` takes the rest.
  Delta deltas[8];
  std::vector<Delta> more;
  std::size_t count = 0;
  for (const auto& change : result.changes) {
    const Delta delta{change.path.segments().front(), sizeOf(change.after) - sizeOf(change.before)};
    if (count < std::size(deltas)) {
      deltas[count++] = delta;
    } else {
      more.push_back(delta);
    }
  }
  std::lock_guard lock(_mutex);
  // Relies on commits arriving in order: a lower version coming after a higher one would be
  // dropped.
  if (result.version <= _version) return;  // the start-up scan counted it
  _version = result.version;
  for (std::size_t i = 0; i < count; ++i) {
    add(_documents, deltas[i].root, deltas[i].bytes);
    _allDocuments += deltas[i].bytes;
  }
  for (const auto& delta : more) {
    add(_documents, delta.root, delta.bytes);
    _allDocuments += delta.bytes;
  }
}

void UsageMeter::observeFile(const cloud::Path& path, std::int64_t before, std::int64_t after) {
  std::lock_guard lock(_mutex);
  const auto root = fileCompany(path);
  if (root.empty()) return;  // the deployment's own files (the slides) and the chats' are no company's
  // The company's figure and the total move together, so _allFiles stays the sum of _files.
  add(_files, root, after - before);
  _allFiles += after - before;
}

// An unknown root gives zeros and leaves no entry behind.
UsageMeter::Figures UsageMeter::company(std::string_view root) const {
  std::lock_guard lock(_mutex);
  Figures figures;
  if (auto it = _documents.find(root); it != _documents.end()) figures.documentBytes = it->second;
  if (auto it = _files.find(root); it != _files.end()) figures.fileBytes = it->second;
  return figures;
}

// Both totals are read under one lock, so they belong to the same moment.
UsageMeter::Figures UsageMeter::total() const {
  std::lock_guard lock(_mutex);
  return Figures{_allDocuments, _allFiles};
}

}  // namespace kovrel::server
