/*
 * Gives a variant-backed value its checked accessors, its equality and its total order. Accessors
 * throw through wrongKind() instead of converting. Equality and order are different relations:
 * operator== needs the same kind on both sides, while compare() puts integers and doubles on one
 * number line, so integer 1 and double 1.0 are unequal yet compare as equal. The sentinels
 * ServerTime and ArrayUnion can be tested with operator==, but compare() throws on them.
 */
#include "kovrel/cloud/value.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "kovrel/cloud/error.h"

namespace kovrel::cloud {

namespace {

[[noreturn]] void wrongKind(Value::Kind wanted, Value::Kind actual) {
  throw Error(code::kInvalidArgument,
              std::string("Expected a value of kind ") + Value::kindName(wanted) + ", got " + Value::kindName(actual));
}

// Structural equality of doubles: NaN equals NaN so that a value equals its own copy (and its
// round trip through the wire); otherwise IEEE equality.
bool sameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// NaN sorts below every other double, even -infinity, and two NaNs are equal. The built-in <=> on
// doubles has an unordered result, which a total order cannot contain.
std::strong_ordering compareDoubles(double a, double b) {
  const bool aNan = std::isnan(a);
  const bool bNan = std::isnan(b);
  if (aNan || bNan) {
    if (aNan && bNan) return std::strong_ordering::equal;
    return aNan ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (a < b) return std::strong_ordering::less;
  if (a > b) return std::strong_ordering::greater;
  return std::strong_ordering::equal;  // also -0.0 against 0.0
}

// Exact comparison of an int64 with a double: converting either to the other's type would round
// (2^53 + 1 has no double), so the double is split into its integral part and its fraction.
std::strong_ordering compareIntegerDouble(std::int64_t i, double d) {
  if (std::isnan(d)) return std::strong_ordering::greater;
  constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, exactly representable
  // Both range checks must precede the cast below, because converting an out-of-range double to
  // int64 is undefined. They also settle the infinities. The lower one is strict since -2^63 is
  // itself an int64.
  if (d >= kTwo63) return std::strong_ordering::less;
  if (d < -kTwo63) return std::strong_ordering::greater;
  const double integral = std::trunc(d);
  const auto t = static_cast<std::int64_t>(integral);  // exact: |integral| <= 2^63 and integral > -2^63 - 1
  // Different whole parts decide alone. Otherwise the fraction does, and it carries the sign of d:
  // 3 against 3.5 leaves 0.5, so less; -3 against -3.5 leaves -0.5, so greater.
  if (i != t) return i <=> t;
  const double fraction = d - integral;  // exact
  if (fraction > 0) return std::strong_ordering::less;
  if (fraction < 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

std::strong_ordering compareTexts(const std::string& a, const std::string& b) {
  // std::char_traits<char>::compare orders as unsigned char, which is UTF-8 byte order.
  const int c = a.compare(b);
  if (c < 0) return std::strong_ordering::less;
  if (c > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace

Timestamp Timestamp::now() {
  // This is the wall clock, so a later call can return an earlier time after a clock adjustment.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return Timestamp{std::chrono::duration_cast<std::chrono::microseconds>(since).count()};
}

bool ArrayUnion::operator==(const ArrayUnion& other) const { return elements == other.elements; }

bool Value::asBool() const {
  if (!isBool()) wrongKind(Kind::Bool, kind());
  return std::get<bool>(_v);
}

// No numeric conversion: a Double holding 2.0 throws here, and asDouble() throws on an Integer.
std::int64_t Value::asInteger() const {
  if (!isInteger()) wrongKind(Kind::Integer, kind());
  return std::get<std::int64_t>(_v);
}

double Value::asDouble() const {
  if (!isDouble()) wrongKind(Kind::Double, kind());
  return std::get<double>(_v);
}

// The reference points into this value and dangles once the value is destroyed or takes another
// kind; the list and map accessors behave alike.
const std::string& Value::asText() const {
  if (!isText()) wrongKind(Kind::Text, kind());
  return std::get<std::string>(_v);
}

Timestamp Value::asTimestamp() const {
  if (!isTimestamp()) wrongKind(Kind::Timestamp, kind());
  return std::get<Timestamp>(_v);
}

GeoPoint Value::asGeoPoint() const {
  if (!isGeoPoint()) wrongKind(Kind::GeoPoint, kind());
  return std::get<GeoPoint>(_v);
}

const List& Value::asList() const {
  if (!isList()) wrongKind(Kind::List, kind());
  return std::get<List>(_v);
}

List& Value::asList() {
  if (!isList()) wrongKind(Kind::List, kind());
  return std::get<List>(_v);
}

const Map& Value::asMap() const {
  if (!isMap()) wrongKind(Kind::Map, kind());
  return std::get<Map>(_v);
}

Map& Value::asMap() {
  if (!isMap()) wrongKind(Kind::Map, kind());
  return std::get<Map>(_v);
}

const ArrayUnion& Value::asArrayUnion() const {
  if (kind() != Kind::ArrayUnion) wrongKind(Kind::ArrayUnion, kind());
  return std::get<ArrayUnion>(_v);
}

bool Value::operator==(const Value& other) const {
  // Once the kinds match, std::get on `other` below finds the alternative it asks for.
  if (_v.index() != other._v.index()) return false;
  switch (kind()) {
    case Kind::Double:
      return sameDouble(std::get<double>(_v), std::get<double>(other._v));
    case Kind::GeoPoint: {
      const auto& a = std::get<GeoPoint>(_v);
      const auto& b = std::get<GeoPoint>(other._v);
      return sameDouble(a.latitude, b.latitude) && sameDouble(a.longitude, b.longitude);
    }
    default:
      return _v == other._v;  // lists and maps recurse through this operator
  }
}

// Depth-first search that stops at the first hit. An ArrayUnion counts by itself, so its elements
// are not visited.
bool Value::containsSentinel() const {
  switch (kind()) {
    case Kind::ServerTime:
    case Kind::ArrayUnion:
      return true;
    case Kind::List:
      for (const auto& element : std::get<List>(_v)) {
        if (element.containsSentinel()) return true;
      }
      return false;
    case Kind::Map:
      for (const auto& [key, element] : std::get<Map>(_v)) {
        if (element.containsSentinel()) return true;
      }
      return false;
    default:
      return false;
  }
}

const char* Value::kindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Integer: return "integer";
    case Kind::Double: return "double";
    case Kind::Text: return "text";
    case Kind::Timestamp: return "timestamp";
    case Kind::GeoPoint: return "geo point";
    case Kind::List: return "list";
    case Kind::Map: return "map";
    case Kind::ServerTime: return "server time";
    case Kind::ArrayUnion: return "array union";
  }
  return "unknown";
}

// Integer and Double share a rank, which sends mixed numbers on to a numeric comparison instead of
// separating them by kind.
int kindRank(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null: return 0;
    case Value::Kind::Bool: return 1;
    case Value::Kind::Integer:
    case Value::Kind::Double: return 2;
    case Value::Kind::Timestamp: return 3;
    case Value::Kind::Text: return 4;
    case Value::Kind::GeoPoint: return 5;
    case Value::Kind::List: return 6;
    case Value::Kind::Map: return 7;
    case Value::Kind::ServerTime:
    case Value::Kind::ArrayUnion: break;
  }
  throw Error(code::kInvalidArgument, std::string("A ") + Value::kindName(kind) + " sentinel has no place in the order");
}

std::strong_ordering compare(const Value& a, const Value& b) {
  // Both ranks are computed first, so a sentinel on either side throws whatever the other side is.
  // A nested sentinel throws only if the walk reaches it: [1, sentinel] against [2] is settled by
  // the first elements.
  const int rankA = kindRank(a.kind());
  const int rankB = kindRank(b.kind());
  if (rankA != rankB) return rankA <=> rankB;

  // Equal ranks mean equal kinds except for Integer and Double, so just those two cases check the
  // kind of b.
  switch (a.kind()) {
    case Value::Kind::Null:
      return std::strong_ordering::equal;
    case Value::Kind::Bool:
      return a.asBool() <=> b.asBool();
    case Value::Kind::Integer:
      if (b.isInteger()) return a.asInteger() <=> b.asInteger();
      return compareIntegerDouble(a.asInteger(), b.asDouble());
    case Value::Kind::Double:
      if (b.isDouble()) return compareDoubles(a.asDouble(), b.asDouble());
      // The helper takes the integer first, so 0 <=> reverses its answer: for 2.5 against 2 it
      // reports 2 as less, which becomes greater.
      return 0 <=> compareIntegerDouble(b.asInteger(), a.asDouble());
    case Value::Kind::Timestamp:
      return a.asTimestamp() <=> b.asTimestamp();
    case Value::Kind::Text:
      return compareTexts(a.asText(), b.asText());
    case Value::Kind::GeoPoint: {
      const auto ga = a.asGeoPoint();
      const auto gb = b.asGeoPoint();
      if (auto c = compareDoubles(ga.latitude, gb.latitude); c != 0) return c;
      return compareDoubles(ga.longitude, gb.longitude);
    }
    case Value::Kind::List: {
      const auto& la = a.asList();
      const auto& lb = b.asList();
      // The first differing pair decides, and length only after a common prefix: [1, 9] comes
      // before [2], and [1] before [1, 0].
      const std::size_t n = std::min(la.size(), lb.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare(la[i], lb[i]); c != 0) return c;
      }
      return la.size() <=> lb.size();
    }
    case Value::Kind::Map: {
      const auto& ma = a.asMap();
      const auto& mb = b.asMap();
      auto ia = ma.begin();
      auto ib = mb.begin();
      // Entries pair up in iteration order, key before value: {a: 2} is greater than {a: 1, b: 0}
      // although it has fewer entries.
      for (; ia != ma.end() && ib != mb.end(); ++ia, ++ib) {
        if (auto c = compareTexts(ia->first, ib->first); c != 0) return c;
        if (auto c = compare(ia->second, ib->second); c != 0) return c;
      }
      return ma.size() <=> mb.size();
    }
    case Value::Kind::ServerTime:
    case Value::Kind::ArrayUnion:
      break;
  }
  return std::strong_ordering::equal;  // not reached: kindRank refused the sentinels
}

}  // namespace kovrel::cloud
