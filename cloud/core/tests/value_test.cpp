/*
 * Tests the two ways values are compared: compare(), which orders values of all plain kinds in one
 * sequence, and ==, which also tells number kinds apart. It further checks that sentinels cannot
 * be ordered and that accessors refuse the wrong kind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/value.h"

namespace kovrel::cloud {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Every row must be strictly below the next one; the test checks all pairs, so the table also
// checks transitivity across kinds.
TEST(ValueOrder, AscendingTableIsATotalOrder) {
  // Some neighbours are chosen for precision. As a double, 2^53 + 1 rounds to 2^53 and kMax rounds
  // to 2^63, so a comparison that converted integers to double would call those rows equal. NaN
  // has a fixed place below all other numbers. Maps compare entry by entry in key order, so {"a":
  // 1, "b": 0} lies between {"a": 1} and {"a": 2}.
  const std::vector<Value> ascending = {
      Value(),
      Value(false),
      Value(true),
      Value(kNaN),
      Value(-kInf),
      Value(kMin),
      Value(-1.5),
      Value(-1),
      Value(0),
      Value(0.5),
      Value(1),
      Value(9007199254740992.0),           // 2^53
      Value(std::int64_t{9007199254740993}),  // 2^53 + 1: no double holds it
      Value(9007199254740994.0),
      Value(kMax),
      Value(9223372036854775808.0),        // 2^63, just above every integer
      Value(kInf),
      Value(Timestamp{-1}),
      Value(Timestamp{0}),
      Value(Timestamp{1}),
      Value(""),
      Value("A"),
      Value("a"),
      Value("a\xef\xa3\xbf"),  // "a" + U+F8FF sorts after every other "a..." in practice
      Value("b"),
      Value("\xc3\xa9"),        // é: bytes above ASCII sort after it (unsigned bytes)
      Value(GeoPoint{-10, 50}),
      Value(GeoPoint{0, -10}),
      Value(GeoPoint{0, 10}),
      Value(List{}),
      Value(List{1}),
      Value(List{1, "a"}),
      Value(List{2}),
      Value(Map{}),
      Value(Map{{"a", 1}}),
      Value(Map{{"a", 1}, {"b", 0}}),
      Value(Map{{"a", 2}}),
      Value(Map{{"b", 0}}),
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      // The row indices give the expected result for both directions and for a row against itself.
      const auto expected = i <=> j;
      EXPECT_EQ(compare(ascending[i], ascending[j]), expected) << "rows " << i << " and " << j;
    }
  }
}

TEST(ValueOrder, EqualNumbersOfDifferentKindsCompareEqualButDifferStructurally) {
  // The kMin row works because -2^63 is a power of two and has an exact double.
  const std::vector<std::pair<Value, Value>> pairs = {
      {Value(1), Value(1.0)},
      {Value(0), Value(-0.0)},
      {Value(-4), Value(-4.0)},
      {Value(kMin), Value(-9223372036854775808.0)},
      {Value(kNaN), Value(-kNaN)},
  };
  for (const auto& [a, b] : pairs) {
    EXPECT_EQ(compare(a, b), std::strong_ordering::equal);
    EXPECT_EQ(compare(b, a), std::strong_ordering::equal);
    // The NaN pair has the same kind on both sides, so the check for inequality does not apply to
    // it.
    if (a.kind() != b.kind()) {
      EXPECT_NE(a, b);
    }
  }
  EXPECT_NE(Value(List{1}), Value(List{1.0}));
  // Plain doubles would say NaN != NaN; structural equality has to differ here, or a value holding
  // NaN would never equal its copy.
  EXPECT_EQ(Value(kNaN), Value(kNaN));  // a value equals its own copy
  EXPECT_EQ(Value(Map{{"x", List{1, "y"}}}), Value(Map{{"x", List{1, "y"}}}));
}

TEST(ValueOrder, SentinelsRefuseComparisonAndAccessorsCheckTheKind) {
  const Value sentinels[] = {Value(ServerTime{}), Value(ArrayUnion{{1}})};
  for (const auto& sentinel : sentinels) {
    EXPECT_TRUE(sentinel.isSentinel());
    EXPECT_THROW(compare(sentinel, Value(1)), Error);
    // The sentinel is refused inside a list as well, once the comparison reaches the elements.
    EXPECT_THROW(compare(Value(List{1}), Value(List{sentinel})), Error);
  }
  // asDouble does not convert: an integer 1 is refused, though compare() puts it level with 1.0.
  try {
    (void)Value(1).asDouble();
    FAIL() << "asDouble on an integer";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), code::kInvalidArgument);
  }
  // The search goes through maps and lists alike, here map, list, map and then the sentinel.
  EXPECT_TRUE(Value(Map{{"a", List{Map{{"t", ServerTime{}}}}}}).containsSentinel());
  EXPECT_FALSE(Value(Map{{"a", List{1}}}).containsSentinel());
}

}  // namespace
}  // namespace kovrel::cloud
