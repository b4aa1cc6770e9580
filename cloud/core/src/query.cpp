#include "kovrel/cloud/query.h"

#include <algorithm>

#include "kovrel/cloud/error.h"

namespace kovrel::cloud {

namespace {

[[noreturn]] void unsupported(const std::string& why) {
  throw Error(code::kInvalidArgument, "Invalid query: " + why);
}

bool isRange(Filter::Op op) { return op == Filter::Op::GreaterOrEqual || op == Filter::Op::LessOrEqual; }

bool passes(const Filter& filter, const Value& value) {
  if (filter.op == Filter::Op::Equal) return compare(value, filter.value) == 0;
  if (filter.op == Filter::Op::ArrayContains) {
    if (!value.isList()) return false;
    const auto& elements = value.asList();
    return std::any_of(elements.begin(), elements.end(),
                       [&](const Value& element) { return compare(element, filter.value) == 0; });
  }
  // A range holds within one kind rank: `>= "a"` must not match every number above it.
  if (kindRank(value.kind()) != kindRank(filter.value.kind())) return false;
  const auto order = compare(value, filter.value);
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

void Query::validate() const {
  if (collectionGroup) {
    Path::validateSegment(*collectionGroup);
  } else if (!collection.isCollection()) {
    unsupported("\"" + collection.str() + "\" is not a collection path");
  }

  int equalities = 0;
  int arrayContains = 0;
  const std::string* rangeField = nullptr;
  for (const auto& filter : filters) {
    splitFieldPath(filter.field);
    if (filter.value.containsSentinel()) unsupported("filter on \"" + filter.field + "\" compares with a sentinel");
    if (filter.op == Filter::Op::ArrayContains) {
      if (++arrayContains > 1) unsupported("more than one array-contains filter");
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
    if (rangeField && *rangeField != orderBy->field) {
      unsupported("the range is on \"" + *rangeField + "\" but the order is by \"" + orderBy->field + "\"");
    }
  }
  if (limit && *limit <= 0) unsupported("limit must be positive, got " + std::to_string(*limit));
}

bool Query::inScope(const Path& documentPath) const {
  if (!documentPath.isDocument()) return false;
  if (collectionGroup) return documentPath.collectionId() == *collectionGroup;
  const auto& mine = collection.segments();
  const auto& theirs = documentPath.segments();
  return theirs.size() == mine.size() + 1 && std::equal(mine.begin(), mine.end(), theirs.begin());
}

bool Query::matches(const Document& doc) const {
  if (!inScope(doc.path)) return false;
  for (const auto& filter : filters) {
    const Value* value = doc.field(filter.field);
    if (!value || !passes(filter, *value)) return false;
  }
  return !orderBy || doc.field(orderBy->field) != nullptr;
}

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

std::vector<Document> Query::apply(std::vector<Document> docs) const {
  std::erase_if(docs, [this](const Document& doc) { return !matches(doc); });
  const auto less = [this](const Document& a, const Document& b) { return before(a, b); };
  if (limit && static_cast<std::uint64_t>(*limit) < docs.size()) {
    const auto keep = static_cast<std::ptrdiff_t>(*limit);
    std::partial_sort(docs.begin(), docs.begin() + keep, docs.end(), less);
    docs.resize(static_cast<std::size_t>(keep));
  } else {
    std::sort(docs.begin(), docs.end(), less);
  }
  return docs;
}

}  // namespace kovrel::cloud
