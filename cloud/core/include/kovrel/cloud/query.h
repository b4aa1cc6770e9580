#pragma once

// Queries over one collection, or over every collection with a given id (a collection group).
//
// Supported forms, checked by validate():
//   - equality filters on up to two fields;
//   - a range (greater-or-equal and/or less-or-equal) on one field;
//   - at most one array-contains filter: the field is a list holding an element equal to the
//     value (equal as the equality filter compares, so 2 finds 2.0); beside the forms above;
//   - at most one array-lacks filter, its opposite: the field is missing, not a list, or a list
//     with no element equal to the value (a count of what someone has not yet read, say); beside
//     the forms above. It is the one filter that a document without the field passes;
//   - ordering by one field, ascending or descending; when the query has a range, the order
//     field (if any) must be the range's field;
//   - a limit (> 0).
// Results are ordered by the order field, then by document path; without an order field, by
// ascending document path (for a single collection that is ascending document id). A document
// that lacks the order field is not in an ordered query's results. A range filter matches only
// values of the filter value's own kind rank (numbers match numbers, texts texts), so the prefix
// idiom `>= p` and `<= p + "\uf8ff"` selects exactly the texts starting with p.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kovrel/cloud/document.h"
#include "kovrel/cloud/path.h"
#include "kovrel/cloud/value.h"

namespace kovrel::cloud {

struct Filter {
  enum class Op { Equal, GreaterOrEqual, LessOrEqual, ArrayContains, ArrayLacks };

  std::string field;
  Op op = Op::Equal;
  Value value;

  bool operator==(const Filter&) const = default;
};

struct OrderBy {
  std::string field;
  bool descending = false;

  bool operator==(const OrderBy&) const = default;
};

struct Query {
  // For a collection query: the collection's path. For a collection group: unused (root).
  Path collection;
  // Set for a collection-group query: every collection whose id is this.
  std::optional<std::string> collectionGroup;
  std::vector<Filter> filters;
  std::optional<OrderBy> orderBy;
  std::optional<std::int64_t> limit;

  static Query of(Path collection);
  static Query group(std::string collectionId);

  // Throws cloud::Error(invalid-argument) for an unsupported form.
  void validate() const;

  // True when the document lies in the query's collection (or group), passes every filter and,
  // for an ordered query, holds the order field. The limit is not considered.
  bool inScope(const Path& documentPath) const;
  bool matches(const Document& doc) const;

  // Strict weak order of two matching documents in the query's result order.
  bool before(const Document& a, const Document& b) const;

  // Filters, orders and limits `docs` (any order, any scope) into the query's result.
  std::vector<Document> apply(std::vector<Document> docs) const;
  // The same as the positions in `docs` of the result's documents, in result order. `docs` need
  // hold only the fields the query filters and orders by.
  std::vector<std::size_t> select(const std::vector<const Document*>& docs) const;

  bool operator==(const Query&) const = default;
};

}  // namespace kovrel::cloud
