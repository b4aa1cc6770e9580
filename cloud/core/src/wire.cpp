/*
 * Translates values, documents, queries and writes to and from JSON, and parses JSON text under
 * limits on integers and nesting. Kinds that JSON lacks travel as an object with a single "$" key,
 * and a map with "$" keys of its own is wrapped in "$map" so that the two can't be confused.
 * Decoders report failure by throwing a Refusal, which collects its location on the way up until
 * located() turns it into an Error. There are two encoders: encode() builds a Json tree, while
 * TextWriter appends text directly, and their output has to stay the same. Decoded queries and
 * writes are validated before they are returned.
 */
#include "kovrel/cloud/wire.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "kovrel/cloud/error.h"

namespace kovrel::cloud::wire {

namespace {

// The tags are shared by encode(), TextWriter and decodeTagged(). Each must begin with "$",
// because isTagKey() looks at the first character alone.
constexpr const char* kTagDouble = "$double";
constexpr const char* kTagTimestamp = "$timestamp";
constexpr const char* kTagGeo = "$geo";
constexpr const char* kTagMap = "$map";
constexpr const char* kTagServerTime = "$serverTime";
constexpr const char* kTagArrayUnion = "$arrayUnion";

// Whole request bodies may nest deeper than one value: envelopes add a few levels and every
// "$map" or "$arrayUnion" wrapper adds one per value level.
constexpr int kMaxJsonDepth = 2 * kMaxDepth + 16;

// A decoding failure on its way out of nested decoders: each level adds its key or index on the
// way up, so the happy path builds no location strings. The public entry points turn it into a
// cloud::Error whose message starts with the location ("fields.profile.age: ...").
struct Refusal {
  std::vector<std::string> where;  // innermost first
  std::string message;
};

// Starts with an empty location; the enclosing at() calls fill it in.
[[noreturn]] void refuse(std::string message) { throw Refusal{{}, std::move(message)}; }

// Reads the parts from outermost to innermost, with a dot before keys but not before indexes:
// {"[2]", "tags", "fields"} becomes "fields.tags[2]: " and the message.
std::string locate(const Refusal& refusal) {
  std::string where;
  for (auto it = refusal.where.rbegin(); it != refusal.where.rend(); ++it) {
    if (!where.empty() && it->front() != '[') where += '.';
    where += *it;
  }
  return where.empty() ? refusal.message : where + ": " + refusal.message;
}

// Runs `decode`, turning refusals (and cloud::Errors of helpers such as Path::parse) into one
// cloud::Error located under `prefix`.
template <typename Decode>
auto located(const char* prefix, Decode&& decode) {
  try {
    // The inner try is needed because a Refusal thrown from a catch block isn't seen by the other
    // handlers of the same try; the outer one catches it.
    try {
      return decode();
    } catch (const Error& error) {
      // Errors with other codes aren't about the input's form, so they pass through unchanged and
      // without a location.
      if (error.code() != code::kInvalidArgument) throw;
      refuse(error.what());
    }
  } catch (Refusal& refusal) {
    if (*prefix) refusal.where.emplace_back(prefix);
    throw Error(code::kInvalidArgument, locate(refusal));
  }
}

// Runs `decode` and, if it fails, adds `key` to the location. An invalid-argument Error from a
// helper becomes a Refusal first, so it gains a location as well. The Refusal is caught by
// reference and rethrown with a bare `throw`, so the key added here travels on with it.
template <typename Decode>
auto at(std::string key, Decode&& decode) {
  try {
    try {
      return decode();
    } catch (const Error& error) {
      if (error.code() != code::kInvalidArgument) throw;
      refuse(error.what());
    }
  } catch (Refusal& refusal) {
    refusal.where.push_back(std::move(key));
    throw;
  }
}

// Gives the "[3]" form, whose opening bracket tells locate() to leave out the dot.
std::string index(std::size_t i) {
  std::string text(1, '[');  // built up in steps: GCC 12 misreports `"[" + std::to_string(i)`
  text += std::to_string(i);
  text += ']';
  return text;
}

// The names carry their article so that they fit expected()'s "expected ..., got ...".
const char* typeName(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a double";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unsupported JSON value";
  }
}

[[noreturn]] void expected(const char* what, const Json& json) {
  refuse(std::string("expected ") + what + ", got " + typeName(json));
}

bool isTagKey(const std::string& key) { return !key.empty() && key.front() == '$'; }

// nlohmann's is_number_integer() is true for unsigned numbers too, hence the second test on the
// first line. Unsigned values up to 9223372036854775807 convert; 9223372036854775808 is refused
// rather than wrapped to a negative number. Doubles are refused, even 1.0.
std::int64_t integerOf(const Json& json) {
  if (json.is_number_integer() && !json.is_number_unsigned()) return json.get<std::int64_t>();
  if (json.is_number_unsigned()) {
    const auto u = json.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      refuse("integer " + std::to_string(u) + " is outside the 64-bit range");
    }
    return static_cast<std::int64_t>(u);
  }
  expected("an integer", json);
}

// Integers count as numbers here, so "$geo" may hold [52, 13.4]. They go through integerOf() and
// so keep its range check.
double numberOf(const Json& json) {
  if (json.is_number_float()) return json.get<double>();
  if (json.is_number()) return static_cast<double>(integerOf(json));
  expected("a number", json);
}

// The reference points into `json` and is valid only as long as that is; the same goes for
// objectOf() and arrayOf().
const std::string& textOf(const Json& json) {
  if (!json.is_string()) expected("a string", json);
  return json.get_ref<const std::string&>();
}

const Json::object_t& objectOf(const Json& json) {
  if (!json.is_object()) expected("an object", json);
  return json.get_ref<const Json::object_t&>();
}

const Json::array_t& arrayOf(const Json& json) {
  if (!json.is_array()) expected("an array", json);
  return json.get_ref<const Json::array_t&>();
}

// Request objects have a fixed shape; an unknown key is more likely a mistake than an extension.
void onlyKeys(const Json::object_t& object, std::initializer_list<std::string_view> keys) {
  for (const auto& [key, value] : object) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) refuse("unknown key \"" + key + "\"");
  }
}

// Null means that the key is absent. A key whose value is JSON null gives a pointer, so `"limit":
// null` reaches integerOf() and is refused instead of counting as no limit.
const Json* find(const Json::object_t& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

const Json& require(const Json::object_t& object, const char* key) {
  const Json* json = find(object, key);
  if (!json) refuse(std::string("missing \"") + key + "\"");
  return *json;
}

// Decodes the member `key` of `object`, which must be there; a refusal inside it is located at key.
template <typename Decode>
auto member(const Json::object_t& object, const char* key, Decode&& decode) {
  // Looked up outside at(), so a missing key is reported at the object that lacks it, not at the
  // key.
  const Json& json = require(object, key);
  return at(key, [&] { return decode(json); });
}

// Declared ahead because decode() and the container decoders below call each other.
Value decode(const Json& json, int depth);

// Lists, maps and array unions call this before they decode their elements. `depth` is the number
// of containers around the value, so at kMaxDepth a plain number still decodes but another list is
// refused. This bounds the recursion.
void enter(int depth) {
  if (depth >= kMaxDepth) refuse("nested deeper than " + std::to_string(kMaxDepth) + " levels");
}

// Takes keys as they are, "$" or not: the caller has already decided that the object is a map. The
// hint makes insertion cheap when keys arrive in sorted order, and a wrong hint would cost time
// but not change the result.
Map decodeMapBody(const Json::object_t& object, int depth) {
  Map map;
  for (const auto& [key, element] : object) {
    map.emplace_hint(map.end(), key, at(key, [&] { return decode(element, depth + 1); }));
  }
  return map;
}

List decodeList(const Json::array_t& array, int depth) {
  List list;
  list.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    list.push_back(at(index(i), [&] { return decode(array[i], depth + 1); }));
  }
  return list;
}

// Decodes the body of an object whose single key starts with "$". An unknown tag is refused
// instead of being read as a map, since real maps with such keys arrive inside "$map".
Value decodeTagged(const std::string& tag, const Json& body, int depth) {
  if (tag == kTagDouble) {
    if (body.is_string()) {
      const auto& text = body.get_ref<const std::string&>();
      if (text == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
      if (text == "Infinity") return Value(std::numeric_limits<double>::infinity());
      if (text == "-Infinity") return Value(-std::numeric_limits<double>::infinity());
    }
    // Also reached by finite numbers: {"$double": 1.5} is refused because 1.5 has a plain JSON
    // form.
    refuse("\"$double\" must be \"NaN\", \"Infinity\" or \"-Infinity\"");
  }
  if (tag == kTagTimestamp) return Value(parseTimestamp(textOf(body)));
  if (tag == kTagGeo) {
    if (!body.is_array() || body.size() != 2) refuse("\"$geo\" must be [latitude, longitude]");
    const double latitude = at(index(0), [&] { return numberOf(body[0]); });
    const double longitude = at(index(1), [&] { return numberOf(body[1]); });
    // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
    // refused too. Testing for "below or above" would let it through.
    if (!(latitude >= -90 && latitude <= 90)) refuse("latitude must lie in [-90, 90]");
    if (!(longitude >= -180 && longitude <= 180)) refuse("longitude must lie in [-180, 180]");
    return Value(GeoPoint{latitude, longitude});
  }
  if (tag == kTagMap) {
    // The wrapper adds no value level: the body gets the same depth that a plain map would have
    // here, although the JSON itself nests one level deeper.
    enter(depth);
    return Value(decodeMapBody(objectOf(body), depth));
  }
  if (tag == kTagServerTime) {
    // The comparison includes the type, so 1 and "true" are refused.
    if (body != Json(true)) refuse("\"$serverTime\" must be true");
    return Value(ServerTime{});
  }
  if (tag == kTagArrayUnion) {
    enter(depth);
    return Value(ArrayUnion{decodeList(arrayOf(body), depth)});
  }
  refuse("unknown tag \"" + tag + "\"");
}

// Turns one JSON value into a Value, with `depth` containers around it. Objects need the most
// care: a single "$" key makes a tag, "$" keys in any other object are an error, and the rest are
// plain maps.
Value decode(const Json& json, int depth) {
  switch (json.type()) {
    case Json::value_t::null:
      return Value();
    case Json::value_t::boolean:
      return Value(json.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return Value(integerOf(json));
    case Json::value_t::number_float:
      return Value(json.get<double>());
    case Json::value_t::string:
      return Value(json.get<std::string>());
    case Json::value_t::array:
      enter(depth);
      return Value(decodeList(json.get_ref<const Json::array_t&>(), depth));
    case Json::value_t::object: {
      const auto& object = json.get_ref<const Json::object_t&>();
      // The size test also keeps begin() from being dereferenced on an empty object, which decodes
      // as an empty map.
      if (object.size() == 1 && isTagKey(object.begin()->first)) {
        const auto& [tag, body] = *object.begin();
        return at(tag, [&] { return decodeTagged(tag, body, depth); });
      }
      // Checks all keys before decoding any element, so an object of the wrong shape is reported
      // as such and not by some failure inside it.
      for (const auto& [key, element] : object) {
        if (isTagKey(key)) refuse("unexpected key \"" + key + "\" (a map with \"$\" keys is sent as \"$map\")");
      }
      enter(depth);
      return Value(decodeMapBody(object, depth));
    }
    default:
      // Left for nlohmann's binary and discarded types, which have no counterpart among values.
      expected("a value", json);
  }
}

// A document's fields are a map and never a tagged value, so {"$timestamp": ...} is refused here
// though decode() would accept it; "$map" is the one tag allowed. Starting at depth 0 gives nested
// values the same limit as inside a map decoded by decodeValue().
Map decodeFieldsAt(const Json& json) {
  const auto& object = objectOf(json);
  for (const auto& [key, element] : object) {
    if (isTagKey(key)) {
      // Fields with "$" keys arrive wrapped like any other such map.
      if (object.size() == 1 && key == kTagMap) return decodeMapBody(objectOf(element), 0);
      refuse("unexpected key \"" + key + "\" (fields with \"$\" keys are sent as \"$map\")");
    }
  }
  return decodeMapBody(object, 0);
}

// One "$" key anywhere wraps the whole map: {"$a": 1} becomes {"$map": {"$a": 1}}, which
// decodeTagged() unwraps. Without that, decode() would take "$a" for a tag.
Json encodeMap(const Map& map) {
  Json object = Json::object();
  bool tagLike = false;
  for (const auto& [key, element] : map) {
    tagLike = tagLike || isTagKey(key);
    object.emplace(key, encode(element));
  }
  if (!tagLike) return object;
  Json wrapped = Json::object();
  wrapped.emplace(kTagMap, std::move(object));
  return wrapped;
}

Json tagged(const char* tag, Json body) {
  Json object = Json::object();
  object.emplace(tag, std::move(body));
  return object;
}

Timestamp timestampAt(const Json& json) { return parseTimestamp(textOf(json)); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end of a year. January and
  // February therefore belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first: -1 has to land in era -1,
  // not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Undoes daysFromCivil(). For day -1, z becomes 719467, era 4, doe 135079, yoe 369, doy 305 and
  // mp 9, which gives 1969-12-31.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365: for doe 135079 that is (135079 - 92 + 3 - 0) /
  // 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 9 is December and 10 is January. For January and February
  // the next line adds the year that daysFromCivil() took away.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// `month` must lie in 1 to 12, as it indexes the table. Century years are leap only when divisible
// by 400: February has 29 days in 2000 but 28 in 1900.
unsigned daysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// What formatTimestamp() returns, appended to `out`.
void appendTimestamp(std::string& out, Timestamp t) {
  // The range runs from the first microsecond of year 1 to the last of year 9999. The fixed-width
  // text below relies on it, as it has room for four year digits.
  static const std::int64_t kMin = daysFromCivil(1, 1, 1) * kMicrosPerDay;
  static const std::int64_t kMax = daysFromCivil(10000, 1, 1) * kMicrosPerDay - 1;
  if (t.micros < kMin || t.micros > kMax) {
    throw Error(code::kInvalidArgument, "Timestamp " + std::to_string(t.micros) + " µs lies outside years 1 to 9999");
  }
  std::int64_t days = t.micros / kMicrosPerDay;
  std::int64_t rest = t.micros % kMicrosPerDay;
  // Before 1970 the remainder is negative, so a day is borrowed: -1 µs gives day 0 and rest -1,
  // which becomes day -1 and rest 86399999999, that is 1969-12-31T23:59:59.999999Z.
  if (rest < 0) rest += kMicrosPerDay, --days;
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civilFromDays(days, year, month, day);
  const std::int64_t seconds = rest / 1'000'000;
  // Every part has its fixed width (the year, 1 to 9999, four digits): written in place.
  char text[] = "0000-00-00T00:00:00.000000Z";
  // Fills `width` places from the last digit backwards, so short numbers get leading zeros: 1500
  // in six places is "001500". `value` must not be negative, and digits beyond the width would be
  // lost.
  const auto put = [&text](std::size_t at, std::int64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0; value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  put(5, month, 2);
  put(8, day, 2);
  put(11, seconds / 3600, 2);
  put(14, seconds / 60 % 60, 2);
  put(17, seconds % 60, 2);
  put(20, rest % 1'000'000, 6);
  // Leaves out the terminating NUL, so exactly 27 characters are appended.
  out.append(text, sizeof text - 1);
}

// Builds the SAX-parsed value like nlohmann's DOM parser, and refuses what the DOM parser would
// let through: integers beyond 64 bits (which it silently turns into doubles) and nesting deep
// enough to threaten the stack of recursive consumers. (Doubles that overflow it refuses itself.)
class Parser {
 public:
  explicit Parser(Json& result) : _dom(result) {}

  bool null() { return _dom.null(); }
  bool boolean(bool b) { return _dom.boolean(b); }
  bool number_integer(Json::number_integer_t i) { return _dom.number_integer(i); }
  bool number_unsigned(Json::number_unsigned_t u) { return _dom.number_unsigned(u); }
  bool number_float(Json::number_float_t d, const std::string& lexeme) {
    // An integer that fits neither 64-bit type arrives here as a double together with its original
    // text, so a text without ".", "e" or "E" gives it away. 18446744073709551616 is refused here;
    // 9223372036854775808 still fits the unsigned type and is refused later by integerOf().
    if (lexeme.find_first_of(".eE") == std::string::npos) {
      throw Error(code::kInvalidArgument, "Malformed JSON: integer " + lexeme + " is outside the 64-bit range");
    }
    return _dom.number_float(d, lexeme);
  }
  bool string(std::string& s) { return _dom.string(s); }
  bool binary(Json::binary_t& b) { return _dom.binary(b); }
  bool start_object(std::size_t n) {
    // Counted before the event is passed on, so no container beyond the limit is added to the
    // tree.
    deeper();
    return _dom.start_object(n);
  }
  bool key(std::string& k) { return _dom.key(k); }
  bool end_object() {
    --_depth;
    return _dom.end_object();
  }
  bool start_array(std::size_t n) {
    deeper();
    return _dom.start_array(n);
  }
  bool end_array() {
    --_depth;
    return _dom.end_array();
  }
  // Throws instead of returning false, so parse() doesn't have to look at the result of
  // sax_parse().
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    std::string what = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix; keep the position it reports.
    if (const auto close = what.find("] "); !what.empty() && what.front() == '[' && close != std::string::npos) {
      what.erase(0, close + 2);
    }
    throw Error(code::kInvalidArgument, "Malformed JSON: " + what);
  }

 private:
  void deeper() {
    if (++_depth > kMaxJsonDepth) {
      throw Error(code::kInvalidArgument, "Malformed JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
  }

  // Builds the tree in the caller's `result`. The class belongs to nlohmann's internal namespace,
  // so check its interface when upgrading the library.
  nlohmann::detail::json_sax_dom_parser<Json> _dom;
  // Number of objects and arrays open at this point: both kinds share the one counter.
  int _depth = 0;
};

}  // namespace

// Builds the tree form that decode() reads back. TextWriter::value() writes the same forms as
// text, so a new kind needs a case in both as well as in the decoder. A timestamp outside years 1
// to 9999 makes this throw.
Json encode(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return Json(nullptr);
    case Value::Kind::Bool:
      return Json(value.asBool());
    case Value::Kind::Integer:
      return Json(value.asInteger());
    case Value::Kind::Double: {
      const double d = value.asDouble();
      // nlohmann writes finite doubles with a fraction or exponent ("1.0"), so they parse back as
      // doubles; JSON has no spelling for the others.
      if (std::isnan(d)) return tagged(kTagDouble, "NaN");
      if (std::isinf(d)) return tagged(kTagDouble, d > 0 ? "Infinity" : "-Infinity");
      return Json(d);
    }
    case Value::Kind::Text:
      return Json(value.asText());
    case Value::Kind::Timestamp:
      return tagged(kTagTimestamp, formatTimestamp(value.asTimestamp()));
    case Value::Kind::GeoPoint: {
      const auto point = value.asGeoPoint();
      return tagged(kTagGeo, Json::array({point.latitude, point.longitude}));
    }
    case Value::Kind::List: {
      Json array = Json::array();
      for (const auto& element : value.asList()) array.push_back(encode(element));
      return array;
    }
    case Value::Kind::Map:
      return encodeMap(value.asMap());
    case Value::Kind::ServerTime:
      return tagged(kTagServerTime, true);
    case Value::Kind::ArrayUnion: {
      Json array = Json::array();
      for (const auto& element : value.asArrayUnion().elements) array.push_back(encode(element));
      return tagged(kTagArrayUnion, std::move(array));
    }
  }
  return Json(nullptr);
}

// Tags such as "$serverTime" decode like any other value. Where they don't belong, a later check
// has to refuse them, as Query::validate() does for filters.
Value decodeValue(const Json& json) {
  return located("", [&] { return decode(json, 0); });
}

Json encodeFields(const Map& fields) { return encodeMap(fields); }

Map decodeFields(const Json& json) {
  return located("", [&] { return decodeFieldsAt(json); });
}

// Keys and formats here must match appendText(), which writes the same object by hand, and
// decodeDocument(), which requires all five keys.
Json encode(const Document& doc) {
  Json json = Json::object();
  json.emplace("path", doc.path.str());
  json.emplace("fields", encodeFields(doc.fields));
  json.emplace("createTime", formatTimestamp(doc.createTime));
  json.emplace("updateTime", formatTimestamp(doc.updateTime));
  json.emplace("version", doc.version);
  return json;
}

namespace {

// Writes JSON text as encode() and Json::dump() together would: keys in the same (sorted) order,
// the same escapes. Where that is not plain ASCII work (texts beyond ASCII, whose invalid bytes
// dump() replaces, and finite doubles, whose shortest form it picks), it asks dump() itself.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : _out(out) {}

  // Mirrors encode(const Value&) case by case and recurses through map() and list(). Text goes
  // straight to the output, so if a timestamp out of range throws, whatever was written before it
  // stays there.
  void value(const Value& value) {
    switch (value.kind()) {
      case Value::Kind::Null:
        _out += "null";
        return;
      case Value::Kind::Bool:
        _out += value.asBool() ? "true" : "false";
        return;
      case Value::Kind::Integer:
        integer(value.asInteger());
        return;
      case Value::Kind::Double:
        number(value.asDouble());
        return;
      case Value::Kind::Text:
        text(value.asText());
        return;
      case Value::Kind::Timestamp:
        openTag(kTagTimestamp);
        timestamp(value.asTimestamp());
        _out += '}';
        return;
      case Value::Kind::GeoPoint: {
        const auto point = value.asGeoPoint();
        openTag(kTagGeo);
        _out += '[';
        number(point.latitude);
        _out += ',';
        number(point.longitude);
        _out += "]}";
        return;
      }
      case Value::Kind::List:
        list(value.asList());
        return;
      case Value::Kind::Map:
        map(value.asMap());
        return;
      case Value::Kind::ServerTime:
        openTag(kTagServerTime);
        _out += "true}";
        return;
      case Value::Kind::ArrayUnion:
        openTag(kTagArrayUnion);
        list(value.asArrayUnion().elements);
        _out += '}';
        return;
    }
    _out += "null";
  }

  void map(const Map& map) {
    // Text can't be wrapped afterwards as encodeMap() does with a tree, so "$" keys are searched
    // for before the first brace is written.
    const bool tagLike = std::any_of(map.begin(), map.end(), [](const auto& entry) { return isTagKey(entry.first); });
    if (tagLike) openTag(kTagMap);
    _out += '{';
    bool first = true;
    for (const auto& [key, element] : map) {
      if (!first) _out += ',';
      first = false;
      name(key);
      value(element);
    }
    _out += '}';
    if (tagLike) _out += '}';
  }

  void name(std::string_view key) {
    text(key);
    _out += ':';
  }

  void text(std::string_view text) {
    // Plain ASCII is copied in runs between the characters that need an escape.
    const std::size_t mark = _out.size();
    _out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // At the first byte beyond ASCII, everything written since `mark` is dropped, opening quote
      // included, and dump() writes the whole text with its own quotes. The `replace` handler puts
      // U+FFFD in place of invalid UTF-8, where the default handler would throw.
      if (c >= 0x80) {
        _out.resize(mark);
        _out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
      }
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      // For a"b, the quote at index 1 first flushes "a", then moves `run` to 2 and writes the
      // escape; the "b" is appended after the loop.
      _out.append(text.data() + run, i - run);
      run = i + 1;
      escape(static_cast<char>(c));
    }
    _out.append(text.data() + run, text.size() - run);
    _out += '"';
  }

  void escape(char c) {
    switch (c) {
      case '"':
        _out += "\\\"";
        return;
      case '\\':
        _out += "\\\\";
        return;
      case '\b':
        _out += "\\b";
        return;
      case '\f':
        _out += "\\f";
        return;
      case '\n':
        _out += "\\n";
        return;
      case '\r':
        _out += "\\r";
        return;
      case '\t':
        _out += "\\t";
        return;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        _out += "\\u00";
        _out += kHex[(c >> 4) & 0xF];
        _out += kHex[c & 0xF];
      }
    }
  }

  // Its text needs no escapes.
  void timestamp(Timestamp t) {
    _out += '"';
    appendTimestamp(_out, t);
    _out += '"';
  }

  void integer(std::int64_t n) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars() can't run out of
    // room and its error code needs no check.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    _out.append(digits, end);
  }

  // NaN and the infinities become tagged objects, for instance {"$double":"-Infinity"}. They must
  // not reach dump(), which writes them as null and so would lose the value.
  void number(double d) {
    if (std::isnan(d)) {
      openTag(kTagDouble);
      _out += "\"NaN\"}";
    } else if (std::isinf(d)) {
      openTag(kTagDouble);
      _out += d > 0 ? "\"Infinity\"}" : "\"-Infinity\"}";
    } else {
      _out += Json(d).dump();
    }
  }

 private:
  void list(const List& list) {
    _out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) _out += ',';
      value(list[i]);
    }
    _out += ']';
  }

  // Writes the start of a tagged object, such as {"$geo": and leaves the brace open. The caller
  // writes the body and then the closing brace.
  void openTag(const char* tag) {
    _out += '{';
    name(tag);
  }

  // The caller's string, which must outlive the writer. Since the writer keeps no other state,
  // appendText() can add to the same string between its calls.
  std::string& _out;
};

}  // namespace

void appendQuoted(std::string& out, std::string_view text) { TextWriter(out).text(text); }

void appendDouble(std::string& out, double d) { TextWriter(out).number(d); }

void appendQuotedTimestamp(std::string& out, Timestamp t) { TextWriter(out).timestamp(t); }

// The keys stand in alphabetical order, as dump() would write those of encode(doc). A new member
// has to go in its sorted place here and be added there too.
void appendText(std::string& out, const Document& doc) {
  TextWriter writer(out);
  out += '{';
  writer.name("createTime");
  writer.timestamp(doc.createTime);
  out += ',';
  writer.name("fields");
  writer.map(doc.fields);
  out += ',';
  writer.name("path");
  writer.text(doc.path.str());
  out += ',';
  writer.name("updateTime");
  writer.timestamp(doc.updateTime);
  out += ',';
  writer.name("version");
  writer.integer(doc.version);
  out += '}';
}

std::string encodeText(const Document& doc) {
  std::string out;
  appendText(out, doc);
  return out;
}

Document decodeDocument(const Json& json) {
  return located("", [&] {
    // Unknown keys are ignored here: documents flow from the server to clients, which should
    // read answers of a newer server.
    const auto& object = objectOf(json);
    Document doc;
    // The document check runs inside member(), so its refusal, like an invalid-argument Error from
    // Path::parse(), is reported at "path".
    doc.path = member(object, "path", [&](const Json& j) {
      Path path = Path::parse(textOf(j));
      if (!path.isDocument()) refuse("\"" + path.str() + "\" is not a document path");
      return path;
    });
    doc.fields = member(object, "fields", [&](const Json& j) { return decodeFieldsAt(j); });
    doc.createTime = member(object, "createTime", [&](const Json& j) { return timestampAt(j); });
    doc.updateTime = member(object, "updateTime", [&](const Json& j) { return timestampAt(j); });
    doc.version = member(object, "version", [&](const Json& j) { return integerOf(j); });
    return doc;
  });
}

namespace {

// decodeQuery() compares against these same texts, so an operator has to be added in both places.
const char* opName(Filter::Op op) {
  switch (op) {
    case Filter::Op::Equal:
      return "==";
    case Filter::Op::GreaterOrEqual:
      return ">=";
    case Filter::Op::LessOrEqual:
      return "<=";
    case Filter::Op::ArrayContains:
      return "array-contains";
    case Filter::Op::ArrayLacks:
      return "array-lacks";
  }
  return "==";
}

}  // namespace

// Parts that aren't set are left out instead of being written as null, which decodeQuery() would
// refuse. The query isn't validated here.
Json encode(const Query& query) {
  Json json = Json::object();
  if (query.collectionGroup) {
    json.emplace("collectionGroup", *query.collectionGroup);
  } else {
    json.emplace("collection", query.collection.str());
  }
  if (!query.filters.empty()) {
    Json filters = Json::array();
    for (const auto& filter : query.filters) {
      filters.push_back(Json{{"field", filter.field}, {"op", opName(filter.op)}, {"value", encode(filter.value)}});
    }
    json.emplace("filters", std::move(filters));
  }
  if (query.orderBy) {
    json.emplace("orderBy", Json{{"field", query.orderBy->field}, {"descending", query.orderBy->descending}});
  }
  if (query.limit) json.emplace("limit", *query.limit);
  return json;
}

// Builds the query piece by piece, each piece located under its key, and returns it only if
// validate() accepts the whole.
Query decodeQuery(const Json& json) {
  return located("", [&] {
    const auto& object = objectOf(json);
    onlyKeys(object, {"collection", "collectionGroup", "filters", "orderBy", "limit"});
    Query query;
    const Json* collection = find(object, "collection");
    const Json* group = find(object, "collectionGroup");
    // Equal results mean that both keys are there or both are missing; either way it would be
    // unclear what to query.
    if ((collection != nullptr) == (group != nullptr)) refuse("expected one of \"collection\" and \"collectionGroup\"");
    if (collection) {
      query.collection = at("collection", [&] { return Path::parse(textOf(*collection)); });
    } else {
      query.collectionGroup = at("collectionGroup", [&] { return textOf(*group); });
    }
    if (const Json* filters = find(object, "filters")) {
      at("filters", [&] {
        const auto& array = arrayOf(*filters);
        for (std::size_t i = 0; i < array.size(); ++i) {
          // The nested at() calls give locations such as "filters[1].op".
          query.filters.push_back(at(index(i), [&] {
            const auto& item = objectOf(array[i]);
            onlyKeys(item, {"field", "op", "value"});
            Filter filter;
            filter.field = member(item, "field", [&](const Json& j) { return textOf(j); });
            filter.op = member(item, "op", [&](const Json& j) {
              const auto& op = textOf(j);
              if (op == "==") return Filter::Op::Equal;
              if (op == ">=") return Filter::Op::GreaterOrEqual;
              if (op == "<=") return Filter::Op::LessOrEqual;
              if (op == "array-contains") return Filter::Op::ArrayContains;
              if (op == "array-lacks") return Filter::Op::ArrayLacks;
              refuse("unknown operator \"" + op +
                     "\" (expected \"==\", \">=\", \"<=\", \"array-contains\" or \"array-lacks\")");
            });
            // Every filter value starts at depth 0, as the envelope around it doesn't count toward
            // the value's nesting.
            filter.value = member(item, "value", [&](const Json& j) { return decode(j, 0); });
            return filter;
          }));
        }
        return 0;
      });
    }
    if (const Json* orderBy = find(object, "orderBy")) {
      query.orderBy = at("orderBy", [&] {
        const auto& item = objectOf(*orderBy);
        onlyKeys(item, {"field", "descending"});
        OrderBy order;
        order.field = member(item, "field", [&](const Json& j) { return textOf(j); });
        // Optional: without the key, the direction stays as OrderBy sets it by default.
        if (const Json* descending = find(item, "descending")) {
          order.descending = at("descending", [&] {
            if (!descending->is_boolean()) expected("a bool", *descending);
            return descending->get<bool>();
          });
        }
        return order;
      });
    }
    if (const Json* limit = find(object, "limit")) {
      // Checks only that it is an integer in range; 0 and negative limits are refused by
      // validate() below.
      query.limit = at("limit", [&] { return integerOf(*limit); });
    }
    // Comes last because the rules on filters, order and limit need the complete query. It runs
    // outside any at(), so its message carries no location.
    query.validate();
    return query;
  });
}

Json encode(const Write& write) {
  static constexpr const char* kKinds[] = {"set", "merge", "update", "delete"};
  Json json = Json::object();
  // Indexed by the enum's numeric value, so the names must stay in the order of Write::Kind. The
  // texts are the ones decodeWrite() accepts.
  json.emplace("kind", kKinds[static_cast<int>(write.kind)]);
  json.emplace("path", write.path.str());
  // Written even when empty, since decodeWrite() requires the key for every kind but delete.
  if (write.kind != Write::Kind::Delete) json.emplace("fields", encodeFields(write.fields));
  if (write.precondition.exists || write.precondition.version) {
    Json precondition = Json::object();
    // Tests whether the condition is set, not its value: `exists` set to false is still sent, as
    // "exists": false.
    if (write.precondition.exists) precondition.emplace("exists", *write.precondition.exists);
    if (write.precondition.version) precondition.emplace("version", *write.precondition.version);
    json.emplace("precondition", std::move(precondition));
  }
  return json;
}

// Reads the kind before the fields, because the kind decides whether "fields" may be missing. As
// in decodeQuery(), the check of the whole comes last and its message has no location.
Write decodeWrite(const Json& json) {
  return located("", [&] {
    const auto& object = objectOf(json);
    onlyKeys(object, {"kind", "path", "fields", "precondition"});
    Write write;
    write.kind = member(object, "kind", [&](const Json& j) {
      const auto& kind = textOf(j);
      if (kind == "set") return Write::Kind::Set;
      if (kind == "merge") return Write::Kind::Merge;
      if (kind == "update") return Write::Kind::Update;
      if (kind == "delete") return Write::Kind::Delete;
      refuse("unknown kind \"" + kind + "\" (expected \"set\", \"merge\", \"update\" or \"delete\")");
    });
    write.path = member(object, "path", [&](const Json& j) { return Path::parse(textOf(j)); });
    if (const Json* fields = find(object, "fields")) {
      write.fields = at("fields", [&] { return decodeFieldsAt(*fields); });
    } else if (write.kind != Write::Kind::Delete) {
      refuse("missing \"fields\"");
    }
    if (const Json* precondition = find(object, "precondition")) {
      write.precondition = at("precondition", [&] {
        const auto& item = objectOf(*precondition);
        onlyKeys(item, {"exists", "version"});
        Precondition pre;
        if (const Json* exists = find(item, "exists")) {
          pre.exists = at("exists", [&] {
            if (!exists->is_boolean()) expected("a bool", *exists);
            return exists->get<bool>();
          });
        }
        if (const Json* version = find(item, "version")) {
          pre.version = at("version", [&] {
            const std::int64_t v = integerOf(*version);
            if (v < 0) refuse("a version is never negative");
            return v;
          });
        }
        return pre;
      });
    }
    validateWrite(write);
    return write;
  });
}

std::string formatTimestamp(Timestamp t) {
  std::string out;
  out.reserve(27);
  appendTimestamp(out, t);
  return out;
}

// Reads what formatTimestamp() writes, and also a shorter, longer or absent fraction. Only UTC
// with a capital "T" and "Z" is accepted. It throws an Error directly; called from a decoder, at()
// turns that into a located Refusal.
Timestamp parseTimestamp(std::string_view text) {
  const auto fail = [&](const char* why) -> Timestamp {
    throw Error(code::kInvalidArgument, "Invalid timestamp \"" + std::string(text) + "\": " + why);
  };
  // Reads exactly `width` digits, with no sign or spaces. It returns false if the text ends early
  // or another character turns up, and `value` may then hold a partial number.
  const auto number = [&](std::size_t at, std::size_t width, std::int64_t& value) {
    if (text.size() < at + width) return false;
    value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  const auto separator = [&](std::size_t at, char ch) { return text.size() > at && text[at] == ch; };

  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!number(0, 4, year) || !separator(4, '-') || !number(5, 2, month) || !separator(7, '-') ||
      !number(8, 2, day) || !separator(10, 'T') || !number(11, 2, hour) || !separator(13, ':') ||
      !number(14, 2, minute) || !separator(16, ':') || !number(17, 2, second)) {
    return fail("expected YYYY-MM-DDTHH:MM:SS[.ffffff]Z");
  }
  // The length of YYYY-MM-DDTHH:MM:SS, which the test above has just found complete.
  std::size_t pos = 19;
  std::int64_t micros = 0;
  if (separator(pos, '.')) {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++digits > 9) return fail("more than nine fractional digits");
      // Digits seven to nine are accepted but cut off, not rounded: ".1234567" gives 123456 µs.
      if (digits <= 6) micros = micros * 10 + (text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return fail("no digits after \".\"");
    // Scales short fractions up to microseconds: ".5" has one digit, so 5 is multiplied by ten
    // five times and gives 500000.
    for (std::size_t i = digits; i < 6; ++i) micros *= 10;
  }
  // The length test comes first, so text[pos] is read only when it exists. It also refuses
  // anything after the "Z".
  if (pos + 1 != text.size() || text[pos] != 'Z') return fail("expected \"Z\" (UTC) at the end");
  if (year < 1) return fail("year 0000");
  if (month < 1 || month > 12) return fail("month out of range");
  // Needs the month check before it, as daysInMonth() uses the month as an index. 2023-02-29 fails
  // here, 2024-02-29 passes.
  if (day < 1 || day > daysInMonth(year, static_cast<unsigned>(month))) return fail("day out of range");
  // A leap second written as 60 is refused, and so is 24:00:00.
  if (hour > 23 || minute > 59 || second > 59) return fail("time of day out of range");

  const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // 1970-01-02T00:00:01.5Z has one day, one second and 500000 µs, which makes 86401500000. Years
  // up to 9999 stay far below the 64-bit limit.
  return Timestamp{days * kMicrosPerDay + ((hour * 60 + minute) * 60 + second) * 1'000'000 + micros};
}

// Parses through Parser, whose checks throw an Error, so a returned value is always complete.
// Anything but whitespace after the first JSON value is an error too.
Json parse(std::string_view text) {
  Json result;
  Parser parser(result);
  Json::sax_parse(text, &parser);
  return result;
}

// nlohmann reads a braced list of pairs that start with a string as an object, so this gives
// {"error": {"code": ..., "message": ...}}.
Json errorBody(const std::string& code, const std::string& message) {
  return Json{{"error", Json{{"code", code}, {"message", message}}}};
}

}  // namespace kovrel::cloud::wire
