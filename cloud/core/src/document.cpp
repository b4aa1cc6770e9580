/*
 * Resolves dotted field paths against nested maps: splitting and lookup both scan from dot to dot
 * and refuse an empty key, and lookup follows each key into the next map until the last key names
 * the value.
 */
#include "kovrel/cloud/document.h"

#include "kovrel/cloud/error.h"

namespace kovrel::cloud {

namespace {

[[noreturn]] void invalidFieldPath(std::string_view fieldPath) {
  throw Error(code::kInvalidArgument, "Invalid field path \"" + std::string(fieldPath) + "\": empty key");
}

}  // namespace

std::vector<std::string> splitFieldPath(std::string_view fieldPath) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = fieldPath.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? fieldPath.size() : dot;
    // Catches an empty path and a leading, doubled or trailing dot: for "a." the second round has
    // start = end = 2.
    if (end == start) invalidFieldPath(fieldPath);
    keys.emplace_back(fieldPath.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return keys;
}

// Walks the path without splitting it into a vector: queries call this for every candidate
// document and filter (short keys fit std::string's small buffer).
const Value* lookupField(const Map& fields, std::string_view fieldPath) {
  const Map* map = &fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = fieldPath.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? fieldPath.size() : dot;
    if (end == start) invalidFieldPath(fieldPath);
    const auto it = map->find(std::string(fieldPath.substr(start, end - start)));
    if (it == map->end()) return nullptr;
    // Points into the caller's map, so it is valid only as long as that entry.
    if (dot == std::string_view::npos) return &it->second;
    // A path that runs through a non-map value counts as absent; without this test asMap() would
    // throw.
    if (!it->second.isMap()) return nullptr;
    map = &it->second.asMap();
    start = dot + 1;
  }
}

const Value* Document::field(std::string_view fieldPath) const { return lookupField(fields, fieldPath); }

}  // namespace kovrel::cloud
