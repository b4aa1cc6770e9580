/*
 * Checks writes by their own content, and works out the document a write leaves from the current
 * one, a commit time and a version. Nothing is stored here: the result is returned, with nullopt
 * when no document remains. Both applyWrite overloads go through nextState, which validates,
 * checks the precondition and fills in everything but the fields. The fields then come from
 * mergeInto, from updateInto or from a plain move, and resolve turns sentinels into values on the
 * way.
 */
#include "kovrel/cloud/write.h"

#include <algorithm>
#include <utility>

#include "kovrel/cloud/error.h"

namespace kovrel::cloud {

namespace {

[[noreturn]] void invalidWrite(const Write& write, const std::string& why) {
  throw Error(code::kInvalidArgument, "Invalid write to \"" + write.path.str() + "\": " + why);
}

// Sentinels are resolved where they stand in a field; inside a list there is no field to resolve
// against, so a sentinel there (also one nested in an array union's elements) is refused.
bool sentinelInList(const Value& value, bool inList) {
  switch (value.kind()) {
    case Value::Kind::ServerTime:
      return inList;
    case Value::Kind::ArrayUnion:
      if (inList) return true;
      for (const auto& element : value.asArrayUnion().elements) {
        if (element.containsSentinel()) return true;
      }
      return false;
    case Value::Kind::List:
      for (const auto& element : value.asList()) {
        if (element.containsSentinel()) return true;
      }
      return false;
    case Value::Kind::Map:
      // A map passes inList on unchanged, so {"a": {"b": ServerTime}} is accepted: the innermost
      // call still sees false.
      for (const auto& [key, element] : value.asMap()) {
        if (sentinelInList(element, inList)) return true;
      }
      return false;
    default:
      return false;
  }
}

// A scalar counts 0 and each container adds one to its deepest element, so [1, [2]] gives 2 and an
// empty list or map gives 1. An array union counts like a list because resolve turns it into one.
int depthOf(const Value& value) {
  int deepest = 0;
  if (value.isList()) {
    for (const auto& element : value.asList()) deepest = std::max(deepest, depthOf(element));
  } else if (value.isMap()) {
    for (const auto& [key, element] : value.asMap()) deepest = std::max(deepest, depthOf(element));
  } else if (value.kind() == Value::Kind::ArrayUnion) {
    for (const auto& element : value.asArrayUnion().elements) deepest = std::max(deepest, depthOf(element));
  } else {
    return 0;
  }
  return deepest + 1;
}

}  // namespace

void validateWrite(const Write& write) {
  if (!write.path.isDocument()) invalidWrite(write, "not a document path");
  if (write.kind == Write::Kind::Delete) {
    if (!write.fields.empty()) invalidWrite(write, "a delete carries no fields");
    return;
  }
  for (const auto& [key, value] : write.fields) {
    if (sentinelInList(value, false)) invalidWrite(write, "field \"" + key + "\" holds a sentinel inside a list");
    // The fields map and, for an update, the maps that a dotted path creates count as levels.
    const auto levels = write.kind == Write::Kind::Update ? std::count(key.begin(), key.end(), '.') + 1 : 1;
    if (levels + depthOf(value) > kMaxValueDepth) {
      invalidWrite(write, "field \"" + key + "\" nests deeper than " + std::to_string(kMaxValueDepth) + " levels");
    }
  }
  if (write.kind != Write::Kind::Update) return;
  if (write.fields.empty()) invalidWrite(write, "an update needs at least one field");
  for (const auto& [key, value] : write.fields) {
    // The returned keys are dropped, so the call matters here only for what it throws. updateInto
    // splits the key again later.
    splitFieldPath(key);
    // "a" and "a.b" in one update would write the same place twice.
    for (std::size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', dot + 1)) {
      if (write.fields.contains(key.substr(0, dot))) {
        invalidWrite(write, "field paths \"" + key.substr(0, dot) + "\" and \"" + key + "\" overlap");
      }
    }
  }
}

namespace {

// Existence and version are separate conditions. When both are set, both must hold; when neither
// is set, any state passes.
void checkPrecondition(const Write& write, const std::optional<Document>& current) {
  const auto& pre = write.precondition;
  const std::string& path = write.path.str();
  if (pre.exists && *pre.exists && !current) {
    throw Error(code::kFailedPrecondition, "Document \"" + path + "\" does not exist");
  }
  if (pre.exists && !*pre.exists && current) {
    throw Error(code::kFailedPrecondition, "Document \"" + path + "\" already exists");
  }
  if (pre.version) {
    // A missing document counts as version 0, so expecting version 0 passes when there is none and
    // fails for one at version 42.
    const std::int64_t actual = current ? current->version : 0;
    if (actual != *pre.version) {
      throw Error(code::kFailedPrecondition, "Document \"" + path + "\" is at version " + std::to_string(actual) +
                                                 ", expected " + std::to_string(*pre.version));
    }
  }
}

// Keeps the existing order and appends what is new: [1, 2] with elements [2, 3, 3] gives [1, 2,
// 3]. The search runs over the growing result, so repeats among the elements collapse too. An
// existing value that is not a list is dropped.
List unionOf(const Value* existing, const List& elements) {
  List result;
  if (existing && existing->isList()) result = existing->asList();
  for (const auto& element : elements) {
    if (std::find(result.begin(), result.end(), element) == result.end()) result.push_back(element);
  }
  return result;
}

// The value that `value` leaves at a place that held `existing` (nullptr when nothing), with
// sentinels resolved. Maps replace what was there; only Merge merges (see mergeInto).
Value resolve(const Value& value, const Value* existing, Timestamp commitTime) {
  switch (value.kind()) {
    case Value::Kind::ServerTime:
      return Value(commitTime);
    case Value::Kind::ArrayUnion:
      return Value(unionOf(existing, value.asArrayUnion().elements));
    case Value::Kind::Map: {
      if (!value.containsSentinel()) return value;
      Map resolved;
      // The new map replaces the old one, so its members have no earlier value to build on. An
      // array union in here starts from an empty list, whatever the document held at that place.
      for (const auto& [key, element] : value.asMap()) resolved.emplace(key, resolve(element, nullptr, commitTime));
      return Value(std::move(resolved));
    }
    // Lists come back as they are. That relies on validateWrite having refused sentinels inside
    // them.
    default:
      return value;
  }
}

// Merges in place, going deeper only where both sides hold a map: {"a": {"x": 1, "y": 2}} merged
// with {"a": {"y": 3}} gives {"a": {"x": 1, "y": 3}}. A map over a scalar, or a scalar over a map,
// replaces it. An empty map over a map changes nothing.
void mergeInto(Map& target, const Map& source, Timestamp commitTime) {
  for (const auto& [key, value] : source) {
    auto it = target.find(key);
    if (value.isMap() && it != target.end() && it->second.isMap()) {
      mergeInto(it->second.asMap(), value.asMap(), commitTime);
    } else if (it != target.end()) {
      it->second = resolve(value, &it->second, commitTime);
    } else {
      target.emplace(key, resolve(value, nullptr, commitTime));
    }
  }
}

// Walks to the map that holds the last key, creating maps on the way, and replaces the value there
// whole. Updating "a" of {"a": {"x": 1}} with {"y": 2} leaves {"a": {"y": 2}}, where a merge would
// keep "x".
void updateInto(Map& target, const std::string& fieldPath, const Value& value, Timestamp commitTime) {
  const auto keys = splitFieldPath(fieldPath);
  Map* map = &target;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    // The subscript inserts a missing key with a default value, which the next line turns into a
    // map.
    Value& next = (*map)[keys[i]];
    if (!next.isMap()) next = Value(Map{});  // a non-map on the way gives way to the nested field
    map = &next.asMap();
  }
  auto it = map->find(keys.back());
  const Value* existing = it == map->end() ? nullptr : &it->second;
  Value resolved = resolve(value, existing, commitTime);
  if (it == map->end()) {
    map->emplace(keys.back(), std::move(resolved));
  } else {
    it->second = std::move(resolved);
  }
}

// The checks every write passes, and the new state without its fields; nullopt for a delete.
std::optional<Document> nextState(const Write& write, const std::optional<Document>& current, Timestamp commitTime,
                                  std::int64_t version) {
  validateWrite(write);
  if (current && current->path != write.path) {
    invalidWrite(write, "applied to the state of \"" + current->path.str() + "\"");
  }
  // The precondition comes before the check for a missing document, so an update that requires
  // existence fails with kFailedPrecondition, not kNotFound. Deleting a missing document without a
  // precondition is no error.
  checkPrecondition(write, current);
  if (write.kind == Write::Kind::Delete) return std::nullopt;
  if (write.kind == Write::Kind::Update && !current) {
    throw Error(code::kNotFound, "No document to update: \"" + write.path.str() + "\"");
  }

  Document next;
  next.path = write.path;
  next.createTime = current ? current->createTime : commitTime;
  next.updateTime = commitTime;
  next.version = version;
  return next;
}

}  // namespace

std::optional<Document> applyWrite(const Write& write, const std::optional<Document>& current, Timestamp commitTime,
                                   std::int64_t version) {
  auto next = nextState(write, current, commitTime, version);
  switch (write.kind) {
    case Write::Kind::Set:
      mergeInto(next->fields, write.fields, commitTime);  // into an empty map: resolves sentinels
      break;
    case Write::Kind::Merge:
      // A merge into a missing document starts from no fields and so creates it.
      if (current) next->fields = current->fields;
      mergeInto(next->fields, write.fields, commitTime);
      break;
    case Write::Kind::Update:
      // current is set here, since nextState throws for an update without one.
      next->fields = current->fields;
      for (const auto& [fieldPath, value] : write.fields) updateInto(next->fields, fieldPath, value, commitTime);
      break;
    case Write::Kind::Delete:
      break;
  }
  return next;
}

// For such a write mergeInto would only copy each field unchanged into an empty map, so the map
// can be moved instead.
bool writesFieldsVerbatim(const Write& write) {
  return write.kind == Write::Kind::Set &&
         std::none_of(write.fields.begin(), write.fields.end(),
                      [](const auto& field) { return field.second.containsSentinel(); });
}

std::optional<Document> applyWrite(Write&& write, const std::optional<Document>& current, Timestamp commitTime,
                                   std::int64_t version) {
  if (!writesFieldsVerbatim(write)) return applyWrite(std::as_const(write), current, commitTime, version);
  // This must run before the move, because it validates the fields. If it throws, the write still
  // has them.
  auto next = nextState(write, current, commitTime, version);
  next->fields = std::move(write.fields);
  return next;
}

void validateWrites(const std::vector<Write>& writes) {
  if (writes.empty()) throw Error(code::kInvalidArgument, "A commit needs at least one write");
  if (writes.size() > kMaxWritesPerCommit) {
    throw Error(code::kInvalidArgument, "A commit holds at most " + std::to_string(kMaxWritesPerCommit) +
                                            " writes, got " + std::to_string(writes.size()));
  }
  for (const auto& write : writes) validateWrite(write);
}

}  // namespace kovrel::cloud
