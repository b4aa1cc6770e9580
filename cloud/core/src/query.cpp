/*
 * Checks, evaluates and orders document queries in memory. validate() throws kInvalidArgument for
 * a query outside the supported shape; the evaluating methods don't call it, so whoever needs
 * those limits must call it first. matches() and select() both test scope through inScope() and
 * filters through passes(), and select() orders as before() does, so a change to one has to be
 * made in the other. apply() wraps select(), which works on pointers and returns positions, so
 * documents move only once their final order is known.
 */
#include "kovrel/cloud/query.h"

#include <algorithm>

#include "kovrel/cloud/error.h"

namespace kovrel::cloud {

namespace {

[[noreturn]] void unsupported(const std::string& why) {
  throw Error(code::kInvalidArgument, "Invalid query: " + why);
}

bool isRange(Filter::Op op) { return op == Filter::Op::GreaterOrEqual || op == Filter::Op::LessOrEqual; }

// Elements are equal when compare() gives 0. A value that isn't a list holds nothing, so
// ArrayContains fails on it while ArrayLacks passes.
bool holds(const Value& list, const Value& wanted) {
  if (!list.isList()) return false;
  const auto& elements = list.asList();
  return std::any_of(elements.begin(), elements.end(), [&](const Value& element) { return compare(element, wanted) == 0; });
}

// `value` is null when the document lacks the field.
bool passes(const Filter& filter, const Value* value) {
  // Comes before the null check because a missing field lacks every element: this is the one
  // operator that a document without the field satisfies.
  if (filter.op == Filter::Op::ArrayLacks) return !value || !holds(*value, filter.value);
  if (!value) return false;
  if (filter.op == Filter::Op::Equal) return compare(*value, filter.value) == 0;
  if (filter.op == Filter::Op::ArrayContains) return holds(*value, filter.value);
  // A range holds within one kind rank: `>= "a"` must not match every number above it.
  if (kindRank(value->kind()) != kindRank(filter.value.kind())) return false;
  const auto order = compare(*value, filter.value);
  return filter.op == Filter::Op::GreaterOrEqual ? order >= 0 : order <= 0;
}

}  // namespace

Query Query::of(Path collection) {
  Query query;
  query.collection = std::move(collection);
  return query;
}

Query Query::group(std::string collectionId) {
  Query query;
  query.collectionGroup = std::move(collectionId);
  return query;
}

// Throws at the first problem found, going through the filters in order. Range filters aren't
// counted, but they must share one field: `age >= 18` with `age <= 65` passes, `age >= 18` with
// `height <= 180` doesn't.
void Query::validate() const {
  if (collectionGroup) {
    Path::validateSegment(*collectionGroup);
  } else if (!collection.isCollection()) {
    unsupported("\"" + collection.str() + "\" is not a collection path");
  }

  int equalities = 0;
  int arrayContains = 0;
  int arrayLacks = 0;
  // Points into `filters`, which stays unchanged during the loop, so no field name is copied.
  const std::string* rangeField = nullptr;
  for (const auto& filter : filters) {
    splitFieldPath(filter.field);
    if (filter.value.containsSentinel()) unsupported("filter on \"" + filter.field + "\" compares with a sentinel");
    if (filter.op == Filter::Op::ArrayContains) {
      if (++arrayContains > 1) unsupported("more than one array-contains filter");
      continue;
    }
    if (filter.op == Filter::Op::ArrayLacks) {
      if (++arrayLacks > 1) unsupported("more than one array-lacks filter");
      continue;
    }
    if (!isRange(filter.op)) {
      if (++equalities > 2) unsupported("more than two equality filters");
      continue;
    }
    if (rangeField && *rangeField != filter.field) {
      unsupported("range filters on two fields, \"" + *rangeField + "\" and \"" + filter.field + "\"");
    }
    rangeField = &filter.field;
  }

  if (orderBy) {
    splitFieldPath(orderBy->field);
    // A range and an order must use the same field. Equality and array filters don't set
    // `rangeField`, so they combine with an order on another field.
    if (rangeField && *rangeField != orderBy->field) {
      unsupported("the range is on \"" + *rangeField + "\" but the order is by \"" + orderBy->field + "\"");
    }
  }
  if (limit && *limit <= 0) unsupported("limit must be positive, got " + std::to_string(*limit));
}

// A collection takes its direct children only: `rooms` holds `rooms/a` but not
// `rooms/a/messages/b`, which has four segments instead of two. A collection group looks at the
// last collection's id alone, whatever its parents are.
bool Query::inScope(const Path& documentPath) const {
  if (!documentPath.isDocument()) return false;
  if (collectionGroup) return documentPath.collectionId() == *collectionGroup;
  const auto& mine = collection.segments();
  const auto& theirs = documentPath.segments();
  // The size test must come first, as std::equal() reads as many segments from `theirs` as `mine`
  // has.
  return theirs.size() == mine.size() + 1 && std::equal(mine.begin(), mine.end(), theirs.begin());
}

// An ordered query drops documents without the order field, even when all filters pass. The limit
// plays no part here; select() applies it.
bool Query::matches(const Document& doc) const {
  if (!inScope(doc.path)) return false;
  for (const auto& filter : filters) {
    if (!passes(filter, doc.field(filter.field))) return false;
  }
  return !orderBy || doc.field(orderBy->field) != nullptr;
}

// Equal order values fall back to the path, which ascends even when the order is descending.
bool Query::before(const Document& a, const Document& b) const {
  if (orderBy) {
    const Value* va = a.field(orderBy->field);
    const Value* vb = b.field(orderBy->field);
    // Matching documents always hold the field; a missing one sorts first so the order stays
    // strict and weak for any input.
    if (!va || !vb) {
      if (va || vb) return !va;
    } else if (auto order = compare(*va, *vb); order != 0) {
      return orderBy->descending ? order > 0 : order < 0;
    }
  }
  return a.path < b.path;
}

// select() gets pointers into `docs`, so `docs` must not change until it returns. Each position
// comes back at most once, so no document is moved from twice.
std::vector<Document> Query::apply(std::vector<Document> docs) const {
  std::vector<const Document*> all;
  all.reserve(docs.size());
  for (const auto& doc : docs) all.push_back(&doc);
  const auto kept = select(all);
  std::vector<Document> out;
  out.reserve(kept.size());
  for (const auto i : kept) out.push_back(std::move(docs[i]));
  return out;
}

// Returns indexes into `docs`, in result order and cut to the limit. The pointers must not be
// null.
std::vector<std::size_t> Query::select(const std::vector<const Document*>& docs) const {
  // What matches() keeps, sorted as before() orders it, with each document's order value looked
  // up once rather than in every comparison (matching documents of an ordered query all hold it).
  struct Keyed {
    const Value* key;
    const Document* doc;
    std::size_t position;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const Document& doc = *docs[i];
    if (!inScope(doc.path) || !std::all_of(filters.begin(), filters.end(), [&](const Filter& filter) {
          return passes(filter, doc.field(filter.field));
        })) {
      continue;
    }
    // Points into the document. Without an order it stays null, and `less` then goes by path
    // alone.
    const Value* key = orderBy ? doc.field(orderBy->field) : nullptr;
    if (orderBy && !key) continue;
    keyed.push_back({key, &doc, i});
  }
  const bool descending = orderBy && orderBy->descending;
  const auto less = [descending](const Keyed& a, const Keyed& b) {
    if (a.key && b.key) {
      // Chats order by time: timestamps compare as their microseconds, as compare() has them.
      const auto order = a.key->kind() == Value::Kind::Timestamp && b.key->kind() == Value::Kind::Timestamp
                             ? a.key->asTimestamp().micros <=> b.key->asTimestamp().micros
                             : compare(*a.key, *b.key);
      if (order != 0) return descending ? order > 0 : order < 0;
    }
    return a.doc->path < b.doc->path;
  };
  std::size_t keep = keyed.size();
  // With a limit of 20 and 5000 matches, just the first 20 are put in order and the rest is left
  // unsorted, since the loop below doesn't read it. A negative limit, which validate() refuses,
  // would turn into a huge unsigned number here and cut nothing.
  if (limit && static_cast<std::uint64_t>(*limit) < keyed.size()) {
    keep = static_cast<std::size_t>(*limit);
    std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(keep), keyed.end(), less);
  } else if (!std::is_sorted(keyed.begin(), keyed.end(), less)) {
    // Reached only when the linear check above finds the input out of order, so input that is
    // already sorted costs no sort.
    std::sort(keyed.begin(), keyed.end(), less);
  }
  std::vector<std::size_t> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back(keyed[i].position);
  return out;
}

}  // namespace kovrel::cloud
