/*
 * Runs queries over a small fixed set of documents and checks what they select, in which order,
 * and which query shapes are refused. fixture() builds the documents, each table case runs its
 * query through apply(), and ids() reduces the result to a list whose contents and order are
 * compared in one step. matches() is then counted over the same documents, so the one-document
 * test and the full run cannot drift apart. The later tests check which paths a query covers and
 * which shapes validate() turns down as invalid arguments.
 */
#include <gtest/gtest.h>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/query.h"

namespace kovrel::cloud {
namespace {

// Sets path and fields only. Times and version keep their defaults, since no test here reads them.
Document doc(const std::string& path, Map fields) {
  Document d;
  d.path = Path::parse(path);
  d.fields = std::move(fields);
  return d;
}

// Keeps the order of its input, so comparing the result with a list checks the order as well.
// Parents are lost, so the fixture must give each document an id of its own, even across
// collections.
std::vector<std::string> ids(const std::vector<Document>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(d.path.id());
  return out;
}

// The field may be a dotted path: meta.read looks at the key read inside the map meta, which is
// how m2 is found.
Filter where(std::string field, Filter::Op op, Value value) { return Filter{std::move(field), op, std::move(value)}; }

constexpr auto kEq = Filter::Op::Equal;
constexpr auto kGe = Filter::Op::GreaterOrEqual;
constexpr auto kLe = Filter::Op::LessOrEqual;
constexpr auto kHas = Filter::Op::ArrayContains;
constexpr auto kLacks = Filter::Op::ArrayLacks;

// One collection with mixed kinds in "v", plus documents elsewhere that no collection query may
// return; listed out of order so the result order is the query's own.
std::vector<Document> fixture() {
  // Within rooms/r1/msgs, n is the integer 1 in m1, m2 and m6 but the double 1.0 in m7, which
  // shows equality and ties across number kinds. For members, m4 holds the plain text "ann" and m2
  // holds "ann" only inside a nested list and as a map key. None of these is a list element equal
  // to "ann", so only m5 may match. Changing a value here can change many expected lists below.
  return {
      doc("rooms/r1/msgs/m5", {{"v", "apple"}, {"n", 2}, {"tag", "x"}, {"members", List{"ann", "bob"}}}),
      doc("rooms/r1/msgs/m1", {{"v", 3}, {"n", 1}, {"tag", "x"}, {"members", List{"bob"}}}),
      doc("rooms/r1/msgs/m3", {{"v", 2.5}, {"n", 2}, {"tag", "y"}, {"members", List{1, 2.0, nullptr}}}),
      doc("rooms/r1/msgs/m2", {{"v", "apricot"}, {"n", 1}, {"tag", "x"}, {"meta", Map{{"read", true}}},
                               {"members", List{List{"ann"}, Map{{"ann", true}}}}}),
      doc("rooms/r1/msgs/m4", {{"v", "banana"}, {"n", 3}, {"members", "ann"}}),
      doc("rooms/r1/msgs/m6", {{"v", true}, {"n", 1}, {"tag", "y"}, {"meta", Map{{"read", false}}}, {"members", List{}}}),
      doc("rooms/r1/msgs/m7", {{"n", 1.0}, {"tag", "x"}, {"meta", Map{{"readers", List{"ann"}}}}}),  // no "v"
      doc("rooms/r2/msgs/m8", {{"v", "apple"}, {"n", 1}, {"members", List{"ann"}}}),
      doc("rooms/r1/msgs/m1/msgs/m9", {{"v", "apple"}}),
      doc("msgs/m0", {{"v", "apple"}}),
  };
}

TEST(Query, SemanticsTable) {
  struct Case {
    const char* name;
    Query query;
    // Ids in the exact order of the result. A range alone does not sort by its field: the prefix
    // case gives m2 (apricot) before m5 (apple), because without an order the result goes by id.
    // With an order, documents that lack the field drop out, so sorting by v loses m7.
    std::vector<std::string> expected;
  };
  const Path msgs = Path::parse("rooms/r1/msgs");
  // Each case starts from the same plain collection query, with order and limit unset unless
  // given.
  const auto with = [&](std::vector<Filter> filters, std::optional<OrderBy> orderBy = std::nullopt,
                        std::optional<std::int64_t> limit = std::nullopt) {
    Query q = Query::of(msgs);
    q.filters = std::move(filters);
    q.orderBy = std::move(orderBy);
    q.limit = limit;
    return q;
  };
  // A group query has no parent and takes in msgs collections at every depth. Its results go by
  // full path, not by id: m9 lies below m1, so it comes right after m1 and before m2, while m8
  // under rooms/r2 comes last.
  Query group = Query::group("msgs");
  Query groupFiltered = Query::group("msgs");
  groupFiltered.filters = {where("v", kEq, "apple")};

  // A range matches only values of its bound's own kind: v >= 0 finds 3 and 2.5 but no text and
  // not true. An order does span kinds, with booleans before numbers before texts. Descending
  // order turns only the field around, so the ties on n still rise by id. Parts combine one after
  // another: in the last array-lacks case, tag x leaves m1, m2, m5 and m7, lacking "bob" leaves m2
  // and m7, and the order on v drops m7, so m2 remains.
  const std::vector<Case> cases = {
      {"default order is by id", with({}), {"m1", "m2", "m3", "m4", "m5", "m6", "m7"}},
      {"equality", with({where("tag", kEq, "x")}), {"m1", "m2", "m5", "m7"}},
      {"equality across number kinds", with({where("n", kEq, 1.0)}), {"m1", "m2", "m6", "m7"}},
      {"two equalities", with({where("tag", kEq, "x"), where("n", kEq, 1)}), {"m1", "m2", "m7"}},
      {"equality on a nested field", with({where("meta.read", kEq, true)}), {"m2"}},
      {"missing field never matches", with({where("tag", kEq, Value())}), {}},
      {"prefix idiom selects texts only",
       with({where("v", kGe, "ap"), where("v", kLe, "ap\xef\xa3\xbf")}),
       {"m2", "m5"}},
      {"range stays in the numbers", with({where("v", kGe, 0)}), {"m1", "m3"}},
      {"upper bound stays in the texts", with({where("v", kLe, "b")}), {"m2", "m5"}},
      {"range ordered descending", with({where("v", kGe, "a")}, OrderBy{"v", true}), {"m4", "m2", "m5"}},
      {"order across kinds", with({}, OrderBy{"v", false}), {"m6", "m3", "m1", "m5", "m2", "m4"}},
      {"order descending, ties by id ascending", with({}, OrderBy{"n", true}), {"m4", "m3", "m5", "m1", "m2", "m6", "m7"}},
      {"limit after ordering", with({}, OrderBy{"v", true}, 2), {"m4", "m2"}},
      {"limit larger than the result", with({where("tag", kEq, "y")}, std::nullopt, 10), {"m3", "m6"}},
      // A list holding an element equal to the value; the element itself is never taken apart.
      {"array-contains a text", with({where("members", kHas, "ann")}), {"m5"}},
      {"array-contains in several lists", with({where("members", kHas, "bob")}), {"m1", "m5"}},
      {"array-contains compares numbers by value", with({where("members", kHas, 2)}), {"m3"}},
      {"array-contains null", with({where("members", kHas, Value())}), {"m3"}},
      {"array-contains a whole list element", with({where("members", kHas, List{"ann"})}), {"m2"}},
      {"array-contains on a nested field", with({where("meta.readers", kHas, "ann")}), {"m7"}},
      {"array-contains with an equality", with({where("members", kHas, "bob"), where("n", kEq, 2)}), {"m5"}},
      {"array-contains with a range and its order",
       with({where("members", kHas, "bob"), where("n", kGe, 1)}, OrderBy{"n", true}, 1),
       {"m5"}},
      // Its opposite, which documents without the field (m7) and non-lists (m4) pass as well.
      {"array-lacks a text", with({where("members", kLacks, "ann")}), {"m1", "m2", "m3", "m4", "m6", "m7"}},
      {"array-lacks compares numbers by value", with({where("members", kLacks, 2.0)}),
       {"m1", "m2", "m4", "m5", "m6", "m7"}},
      {"array-lacks a whole list element", with({where("members", kLacks, List{"ann"})}),
       {"m1", "m3", "m4", "m5", "m6", "m7"}},
      {"array-lacks with array-contains", with({where("members", kHas, "bob"), where("members", kLacks, "ann")}),
       {"m1"}},
      {"array-lacks with an equality and an order",
       with({where("members", kLacks, "bob"), where("tag", kEq, "x")}, OrderBy{"v", true}), {"m2"}},
      {"collection group spans parents", groupFiltered, {"m0", "m9", "m5", "m8"}},
      {"collection group of every doc", group, {"m0", "m1", "m9", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}},
  };
  for (const auto& c : cases) {
    // The table may hold only supported forms, so a case that validate() refuses is a failure even
    // if its result is right.
    EXPECT_NO_THROW(c.query.validate()) << c.name;
    EXPECT_EQ(ids(c.query.apply(fixture())), c.expected) << c.name;
    // matches() agrees with apply() on membership.
    std::size_t matching = 0;
    // Adds one for each true. matches() must take the order into account too: for the order across
    // kinds it has to refuse m7, which has no v, to reach the expected six.
    for (const auto& d : fixture()) matching += c.query.matches(d);
    // matches() sees a single document and cannot apply a limit. In the case with "bob", n >= 1
    // and limit 1, both m1 and m5 match but only m5 is returned, so the counts would differ.
    if (!c.query.limit) {
      EXPECT_EQ(matching, c.expected.size()) << c.name;
    }
  }
}

// A collection query covers only documents directly inside it: not those of deeper collections,
// not a collection of the same name under another parent, and not its own path. A group goes by
// the id of the document's immediate collection, so msgs/a/replies/b is outside the group msgs
// even though msgs occurs in its path.
TEST(Query, ScopeIsTheDirectCollectionOrTheGroupId) {
  const Query q = Query::of(Path::parse("rooms/r1/msgs"));
  EXPECT_TRUE(q.inScope(Path::parse("rooms/r1/msgs/a")));
  EXPECT_FALSE(q.inScope(Path::parse("rooms/r1/msgs/a/replies/b")));
  EXPECT_FALSE(q.inScope(Path::parse("rooms/r2/msgs/a")));
  EXPECT_FALSE(q.inScope(Path::parse("rooms/r1/msgs")));
  const Query g = Query::group("msgs");
  EXPECT_TRUE(g.inScope(Path::parse("x/y/msgs/a")));
  EXPECT_FALSE(g.inScope(Path::parse("msgs/a/replies/b")));
}

TEST(Query, ValidateRefusesUnsupportedForms) {
  const Path msgs = Path::parse("rooms/r1/msgs");
  struct Case {
    const char* name;
    Query query;
  };
  const auto with = [&](std::vector<Filter> filters, std::optional<OrderBy> orderBy = std::nullopt,
                        std::optional<std::int64_t> limit = std::nullopt) {
    Query q = Query::of(msgs);
    q.filters = std::move(filters);
    q.orderBy = std::move(orderBy);
    q.limit = limit;
    return q;
  };
  // Each entry breaks one rule. Together with the accepted query at the end they mark the limits:
  // two equalities, ranges on a single field, an order on that same field, one array-contains, one
  // array-lacks and a limit of at least 1. Sentinels such as ServerTime are instructions for
  // writes and cannot be compared with.
  const std::vector<Case> refused = {
      {"three equalities", with({where("a", kEq, 1), where("b", kEq, 1), where("c", kEq, 1)})},
      {"ranges on two fields", with({where("a", kGe, 1), where("b", kLe, 1)})},
      {"order differs from range", with({where("a", kGe, 1)}, OrderBy{"b", false})},
      {"zero limit", with({}, std::nullopt, 0)},
      {"negative limit", with({}, std::nullopt, -1)},
      {"empty field key", with({where("a..b", kEq, 1)})},
      {"sentinel filter value", with({where("a", kEq, ServerTime{})})},
      {"two array-contains", with({where("a", kHas, 1), where("b", kHas, 2)})},
      {"two array-contains on one field", with({where("a", kHas, 1), where("a", kHas, 2)})},
      {"array-contains a sentinel", with({where("a", kHas, ArrayUnion{{1}})})},
      {"two array-lacks", with({where("a", kLacks, 1), where("b", kLacks, 2)})},
      {"array-lacks a sentinel", with({where("a", kLacks, ServerTime{})})},
      {"document path", Query::of(Path::parse("rooms/r1"))},
      {"root", Query::of(Path())},
      {"bad group id", Query::group("a/b")},
      {"empty group id", Query::group("")},
  };
  for (const auto& c : refused) {
    // Written as try and catch because EXPECT_THROW would show the type of the error but not its
    // code.
    try {
      c.query.validate();
      ADD_FAILURE() << "accepted: " << c.name;
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), code::kInvalidArgument) << c.name;
    }
  }
  // Uses the allowed parts together: two equalities, both bounds and the order on c, and one
  // filter of each array kind, both on d. A refusal rule that grows too broad fails here.
  EXPECT_NO_THROW(with({where("a", kEq, 1), where("b", kEq, 2), where("c", kGe, 1), where("c", kLe, 5),
                        where("d", kHas, "x"), where("d", kLacks, "y")},
                       OrderBy{"c", true}, 5)
                      .validate());
}

}  // namespace
}  // namespace kovrel::cloud
