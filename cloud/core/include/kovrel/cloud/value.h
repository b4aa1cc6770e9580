#pragma once

// The document model's values. Every kind is distinct: an integer never becomes a double or the
// other way round, whether in memory, on the wire or in the store.
//
// ServerTime and ArrayUnion are write-only sentinels: they may appear in the fields of a write
// and are replaced by the store when the write commits; a stored or read value never holds them.

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kovrel::cloud {

class Value;

// Microseconds since the Unix epoch, UTC.
struct Timestamp {
  std::int64_t micros = 0;

  static Timestamp now();
  auto operator<=>(const Timestamp&) const = default;
};

struct GeoPoint {
  double latitude = 0;
  double longitude = 0;

  bool operator==(const GeoPoint&) const = default;
};

struct ServerTime {
  bool operator==(const ServerTime&) const = default;
};

using List = std::vector<Value>;
using Map = std::map<std::string, Value>;

struct ArrayUnion {
  List elements;
  bool operator==(const ArrayUnion&) const;
};

class Value {
 public:
  // The enumerators share names with the kinds' types; GCC's -Wshadow flags that although the
  // scoped enumerators cannot be confused with them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class Kind { Null, Bool, Integer, Double, Text, Timestamp, GeoPoint, List, Map, ServerTime, ArrayUnion };
#pragma GCC diagnostic pop

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : _v(b) {}
  Value(int i) : _v(std::int64_t{i}) {}
  Value(std::int64_t i) : _v(i) {}
  Value(double d) : _v(d) {}
  Value(const char* s) : _v(std::string(s)) {}
  Value(std::string s) : _v(std::move(s)) {}
  Value(Timestamp t) : _v(t) {}
  Value(GeoPoint g) : _v(g) {}
  Value(List l) : _v(std::move(l)) {}
  Value(Map m) : _v(std::move(m)) {}
  Value(ServerTime s) : _v(s) {}
  Value(ArrayUnion a) : _v(std::move(a)) {}

  Kind kind() const { return static_cast<Kind>(_v.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInteger() const { return kind() == Kind::Integer; }
  bool isDouble() const { return kind() == Kind::Double; }
  bool isNumber() const { return isInteger() || isDouble(); }
  bool isText() const { return kind() == Kind::Text; }
  bool isTimestamp() const { return kind() == Kind::Timestamp; }
  bool isGeoPoint() const { return kind() == Kind::GeoPoint; }
  bool isList() const { return kind() == Kind::List; }
  bool isMap() const { return kind() == Kind::Map; }
  bool isSentinel() const { return kind() == Kind::ServerTime || kind() == Kind::ArrayUnion; }

  // Accessors throw cloud::Error(invalid-argument) when the kind differs.
  bool asBool() const;
  std::int64_t asInteger() const;
  double asDouble() const;
  const std::string& asText() const;
  Timestamp asTimestamp() const;
  GeoPoint asGeoPoint() const;
  const List& asList() const;
  List& asList();
  const Map& asMap() const;
  Map& asMap();
  const ArrayUnion& asArrayUnion() const;

  // Structural equality: same kind and same contents (1 and 1.0 are different values here;
  // queries use compare() instead, where numbers compare by value).
  bool operator==(const Value& other) const;

  // True when the value or anything nested in it is a sentinel.
  bool containsSentinel() const;

  static const char* kindName(Kind kind);

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Timestamp, GeoPoint, List, Map, ServerTime,
               ArrayUnion>
      _v;
};

// The total order across kinds used by queries and ordering:
// null < bool < numbers < timestamps < texts < geographic points < lists < maps.
// Integers and doubles compare by numeric value (NaN below every other number); texts by their
// UTF-8 bytes; geographic points by latitude then longitude; lists element by element; maps by
// their sorted keys and values. Sentinels are not ordered values: comparing one throws.
std::strong_ordering compare(const Value& a, const Value& b);

// The rank of a kind in the order above; integers and doubles share one rank.
int kindRank(Value::Kind kind);

// How many lists and maps a value may nest (a document's fields map counts as one), so that
// every stored value can travel the wire and recursive code never runs out of stack.
inline constexpr int kMaxValueDepth = 64;

}  // namespace kovrel::cloud
