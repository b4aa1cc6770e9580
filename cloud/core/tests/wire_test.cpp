/*
 * Fixes the JSON form of what client and server exchange: values, timestamps, documents, queries,
 * writes and error bodies. The round-trip tests send an object through encode(), dump(), parse()
 * and its decoder and expect an equal one back, with the exact text compared where spelling
 * carries meaning. The refusal tests feed in bad input through refusal(), which checks the error
 * code and hands back the message, and then look for the piece that names the place or the cause.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"

namespace kovrel::cloud {
namespace {

using wire::Json;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Encodes, prints, parses and decodes: the whole trip a value makes between client and server.
Value roundTrip(const Value& value) { return wire::decodeValue(wire::parse(wire::encode(value).dump())); }

// Runs the callable and returns the message of the Error it throws. If nothing is thrown, it
// records a failure and returns an empty text, so the caller's search for a piece of the message
// fails too. An exception of another type is not caught here.
std::string refusal(const auto& decode) {
  try {
    decode();
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), code::kInvalidArgument);
    return error.what();
  }
  ADD_FAILURE() << "accepted";
  return {};
}

TEST(Wire, ValuesRoundTripWithTheirKindsAndSpelling) {
  struct Case {
    Value value;
    // Spelling alone tells an integer from a double: 1 is an integer and 1.0 a double, so a whole
    // double must keep its ".0" or it would come back as another kind.
    const char* json;  // the exact text on the wire
  };
  // JSON has no number for NaN or the infinities, so these travel under a $double tag. A map with
  // a key that starts with $ could be taken for a tag and is wrapped in $map; an inner map whose
  // key is itself $map is wrapped once more. The literal 9007199254740993.0 is 2^53 + 1, which a
  // double cannot hold, so it is already 9007199254740992 before encoding. Timestamp{-1} is one
  // microsecond before 1970 and must borrow from the date, not print a negative fraction.
  const std::vector<Case> cases = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(0), "0"},
      {Value(42), "42"},
      {Value(kMax), "9223372036854775807"},
      {Value(kMin), "-9223372036854775808"},
      {Value(1.0), "1.0"},
      {Value(-0.0), "-0.0"},
      {Value(0.1), "0.1"},
      {Value(1e300), "1e+300"},
      {Value(9007199254740993.0), "9.007199254740992e+15"},
      {Value(std::numeric_limits<double>::quiet_NaN()), R"({"$double":"NaN"})"},
      {Value(std::numeric_limits<double>::infinity()), R"({"$double":"Infinity"})"},
      {Value(-std::numeric_limits<double>::infinity()), R"({"$double":"-Infinity"})"},
      {Value("h\xc3\xa9llo \xf0\x9f\x98\x80 \"q\""), "\"h\xc3\xa9llo \xf0\x9f\x98\x80 \\\"q\\\"\""},
      {Value(Timestamp{1'798'052'016'123'456}), R"({"$timestamp":"2026-12-23T18:53:36.123456Z"})"},
      {Value(Timestamp{-1}), R"({"$timestamp":"1969-12-31T23:59:59.999999Z"})"},
      {Value(GeoPoint{59.91, -10.75}), R"({"$geo":[59.91,-10.75]})"},
      {Value(List{1, 1.0, "1", List{}}), R"([1,1.0,"1",[]])"},
      {Value(Map{}), "{}"},
      {Value(Map{{"a", Map{{"b", 2.5}}}}), R"({"a":{"b":2.5}})"},
      {Value(Map{{"$x", 1}, {"y", Map{{"$map", true}}}}), R"({"$map":{"$x":1,"y":{"$map":{"$map":true}}}})"},
      {Value(ServerTime{}), R"({"$serverTime":true})"},
      {Value(ArrayUnion{{1, "a"}}), R"({"$arrayUnion":[1,"a"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire::encode(c.value).dump(), c.json);
    const Value back = roundTrip(c.value);
    // Compared on its own, so a 1.0 that comes back as the integer 1 is caught whatever == makes
    // of mixed numbers.
    EXPECT_EQ(back.kind(), c.value.kind()) << c.json;
    // For the NaN case to pass, == on Value has to count NaN as equal to itself, unlike == on
    // double.
    EXPECT_EQ(back, c.value) << c.json;
  }
  // -0.0 and 0.0 are equal as doubles, so only the sign bit proves that the sign survived.
  EXPECT_TRUE(std::signbit(roundTrip(Value(-0.0)).asDouble()));
}

TEST(Wire, TimestampText) {
  // Six fraction digits are written even when all are zero.
  EXPECT_EQ(wire::formatTimestamp(Timestamp{0}), "1970-01-01T00:00:00.000000Z");
  // 951'782'400 seconds are 11'016 days: 10'957 up to 2000-01-01 and 59 more to February 29. The
  // day exists because 2000 is divisible by 400.
  EXPECT_EQ(wire::formatTimestamp(Timestamp{951'782'400'000'000}), "2000-02-29T00:00:00.000000Z");
  // The fraction may be missing or have up to nine digits. Digits past the microsecond are cut,
  // not rounded: .123456789 gives 123'456, where rounding would give 123'457. The last two entries
  // are the ends of the accepted years, 1 and 9999.
  const std::vector<std::pair<const char*, std::int64_t>> accepted = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.5Z", 500'000},
      {"1970-01-01T00:00:00.123456789Z", 123'456},
      {"2000-02-29T00:00:00.000000Z", 951'782'400'000'000},
      {"0001-01-01T00:00:00Z", -62'135'596'800'000'000},
      {"9999-12-31T23:59:59.999999Z", 253'402'300'799'999'999},
  };
  for (const auto& [text, micros] : accepted) EXPECT_EQ(wire::parseTimestamp(text).micros, micros) << text;
  // Each text breaks one rule: a final Z and no offset, a T between date and time, one to nine
  // digits after a dot, two-digit months, a date that exists (1999 has no February 29), hours to
  // 23, seconds to 59, a year from 1, and nothing after the Z.
  for (const char* text : {"1970-01-01T00:00:00", "1970-01-01 00:00:00Z", "1970-01-01T00:00:00+01:00",
                           "1970-01-01T00:00:00.Z", "1970-01-01T00:00:00.1234567890Z", "1970-13-01T00:00:00Z",
                           "1999-02-29T00:00:00Z", "1970-01-01T24:00:00Z", "1970-01-01T00:00:60Z",
                           "0000-01-01T00:00:00Z", "1970-1-01T00:00:00Z", "1970-01-01T00:00:00Zx", ""}) {
    EXPECT_THROW(wire::parseTimestamp(text), Error) << text;
  }
  // This many microseconds reach some 292'000 years past 1970, which a four-digit year cannot
  // show, so formatting throws.
  EXPECT_THROW(wire::formatTimestamp(Timestamp{std::numeric_limits<std::int64_t>::max()}), Error);
}

TEST(Wire, DecoderRefusals) {
  std::string deep = "1";
  // Builds exactly kMaxDepth lists around a number. That is still accepted, and the first case
  // below adds one list more to cross the limit.
  for (int i = 0; i < wire::kMaxDepth; ++i) deep = "[" + deep + "]";
  EXPECT_NO_THROW(wire::decodeValue(wire::parse(deep)));

  struct Case {
    std::string json;
    const char* message;  // a piece the message must hold
  };
  // Messages lead to the bad spot, with keys joined by dots and list positions counted from zero
  // in brackets: the $nope in {"a": {"b": [0, {"$nope": 1}]}} is at a.b[1].$nope. A $ key beside
  // other keys is refused, since a tag stands alone in its object. Integers past the 64-bit range
  // are refused and not turned into doubles, which would lose digits.
  const std::vector<Case> cases = {
      {"[" + deep + "]", "nested deeper than 64"},
      {R"({"$bogus": 1})", "unknown tag \"$bogus\""},
      {R"({"$x": 1, "y": 2})", "unexpected key \"$x\""},
      {R"({"$double": 1.5})", "$double"},
      {R"({"$double": "nan"})", "$double"},
      {R"({"$timestamp": "yesterday"})", "$timestamp: Invalid timestamp"},
      {R"({"$timestamp": 5})", "expected a string"},
      {R"({"$geo": [1]})", "$geo"},
      {R"({"$geo": [91, 0]})", "latitude"},
      {R"({"$geo": [0, "e"]})", "$geo[1]: expected a number"},
      {R"({"$serverTime": false})", "$serverTime"},
      {R"({"$map": [1]})", "expected an object"},
      {R"({"a": {"b": [0, {"$nope": 1}]}})", "a.b[1].$nope: unknown tag"},
      {"9223372036854775808", "outside the 64-bit range"},
      {"-9223372036854775809", "outside the 64-bit range"},
      {"123456789012345678901234567890", "outside the 64-bit range"},
      {"1e400", "Malformed JSON"},
  };
  for (const auto& c : cases) {
    // Parsing and decoding both run inside the callable, because some texts, such as 1e400,
    // already fail in the parser and others only in the decoder.
    const std::string message = refusal([&] { wire::decodeValue(wire::parse(c.json)); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.json << " -> " << message;
  }
  // A JSON value built in memory can hold a uint64 beyond int64; the decoder refuses it too.
  EXPECT_NE(refusal([] { wire::decodeValue(Json(std::uint64_t{1} << 63)); }).find("64-bit"), std::string::npos);
}

TEST(Wire, ParseReportsWhereTheJsonBreaks) {
  // Besides broken syntax, the list has an empty text, a byte that is not valid UTF-8 and a second
  // value after the first.
  for (const char* text : {"", "{", R"({"a": tru})", "[1,]", "{\"a\" 1}", "\"\xff\"", "1 2"}) {
    const std::string message = refusal([&] { wire::parse(text); });
    EXPECT_NE(message.find("Malformed JSON"), std::string::npos) << message;
  }
  // Columns count from 1. The text breaks at its tenth character, the closing brace that stands
  // where the e of true should be.
  EXPECT_NE(refusal([] { wire::parse(R"({"a": tru})"); }).find("column 10"), std::string::npos);
  // These brackets are never closed, yet the message must speak of nesting: the depth has to be
  // refused while parsing, before the end of the text is reached.
  std::string tooDeep(1000, '[');
  EXPECT_NE(refusal([&] { wire::parse(tooDeep); }).find("nested"), std::string::npos);
}

TEST(Wire, DocumentsRoundTrip) {
  Document doc;
  doc.path = Path::parse("acme.com/users/uids/u1");
  // age and score hold the same number in two kinds, and the $ keys at two levels force the $map
  // wrapping.
  doc.fields = {{"name", "Ann"}, {"age", 30}, {"score", 30.0}, {"$weird", Map{{"$deeper", 1}}}};
  doc.createTime = Timestamp{1'700'000'000'000'001};
  doc.updateTime = Timestamp{1'700'000'000'500'000};
  doc.version = 17;
  const Json json = wire::encode(doc);
  EXPECT_EQ(json["path"], "acme.com/users/uids/u1");
  EXPECT_EQ(json["version"], 17);
  EXPECT_EQ(json["createTime"], "2023-11-14T22:13:20.000001Z");
  EXPECT_TRUE(json["fields"].contains("$map"));
  EXPECT_EQ(wire::decodeDocument(wire::parse(json.dump())), doc);

  Json bad = json;
  // 18446744073709551615 fits the JSON library's unsigned integer but not int64. The message must
  // give the path from the top of the document, including the leading fields.
  bad["fields"] = Json::parse(R"({"profile": {"age": 18446744073709551615}})");
  EXPECT_NE(refusal([&] { wire::decodeDocument(bad); }).find("fields.profile.age: integer"), std::string::npos);
  bad = json;
  // Three segments name a collection, not a document.
  bad["path"] = "acme.com/users/uids";
  EXPECT_NE(refusal([&] { wire::decodeDocument(bad); }).find("path:"), std::string::npos);
  bad = json;
  // A missing version is an error and does not become 0.
  bad.erase("version");
  EXPECT_NE(refusal([&] { wire::decodeDocument(bad); }).find("missing \"version\""), std::string::npos);
}

// The text the live hub sends for a document must be the one the JSON tree would print.
TEST(Wire, DocumentTextIsWhatTheTreePrints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each set aims at a place where two printers could differ: the ends of the integer range, the
  // spelling of doubles, empty lists and maps, tags, escapes in values and in keys, control
  // characters and invalid UTF-8.
  const std::vector<Map> fieldSets = {
      {},
      {{"null", nullptr}, {"yes", true}, {"no", false}, {"max", kMax}, {"min", kMin}, {"zero", 0}},
      {{"d", 1.0}, {"tiny", 1e-7}, {"big", 1e300}, {"neg", -0.5}, {"nan", nan}, {"inf", inf}, {"-inf", -inf}},
      {{"at", Timestamp{1'798'052'016'123'456}}, {"where", GeoPoint{59.91, -10.75}}},
      {{"list", List{1, "two", List{}, Map{}, Map{{"k", List{nullptr}}}}}},
      {{"$tag", 1}, {"inner", Map{{"$deeper", Map{{"plain", 2}}}}}},
      {{"escapes", std::string("quote\" backslash\\ slash/ \b\f\n\r\t \x01\x1f \x7f")}},
      {{"key \"with\" quotes\n", "v"}},
      {{"text", "Grüße, 你好, emoji 😀"}, {"invalid", std::string("a\xff\xfe b \xc3")}},
      {{"sentinels", List{Value(ServerTime{}), Value(ArrayUnion{{1, "a"}})}}},
  };
  for (const auto& fields : fieldSets) {
    Document doc;
    // The quote in the id, the update time before 1970 and the largest version test the members
    // outside the fields in the same way.
    doc.path = Path::parse("acme.com/rooms/r1/messages/m\"1");
    doc.fields = fields;
    doc.createTime = Timestamp{1'700'000'000'000'001};
    doc.updateTime = Timestamp{-1};
    doc.version = kMax;
    // The replace handler puts U+FFFD in place of invalid UTF-8. With the default handler dump()
    // would throw on the set with broken bytes.
    EXPECT_EQ(wire::encodeText(doc), wire::encode(doc).dump(-1, ' ', false, Json::error_handler_t::replace))
        << wire::encode(doc).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

TEST(Wire, QueriesRoundTripAndRefuseUnsupportedShapes) {
  Query query = Query::of(Path::parse("acme.com/chats/room1"));
  query.filters = {Filter{"isRead", Filter::Op::Equal, false}, Filter{"email", Filter::Op::GreaterOrEqual, "a"},
                   Filter{"email", Filter::Op::LessOrEqual, "a\xef\xa3\xbf"}, Filter{"members", Filter::Op::ArrayContains, "u1"},
                   Filter{"readBy", Filter::Op::ArrayLacks, "u1@acme.com"}};
  query.orderBy = OrderBy{"email", true};
  query.limit = 20;
  Query group = Query::group("uids");
  for (const auto& q : {query, group}) EXPECT_EQ(wire::decodeQuery(wire::parse(wire::encode(q).dump())), q);
  // Parts that are not set leave no key, so a bare group query is a single entry.
  EXPECT_EQ(wire::encode(group).dump(), R"({"collectionGroup":"uids"})");
  EXPECT_EQ(wire::encode(query)["filters"][3].dump(), R"({"field":"members","op":"array-contains","value":"u1"})");
  EXPECT_EQ(wire::encode(query)["filters"][4].dump(), R"({"field":"readBy","op":"array-lacks","value":"u1@acme.com"})");

  // Exactly one of collection and collectionGroup must be present. Unknown keys are refused and
  // not skipped; otherwise order, written for orderBy, would quietly lose the sorting. A limit of
  // 2.0 fails because its spelling makes it a double. The query rules apply while decoding too, as
  // the zero limit and the second array-contains show.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"({"filters": []})", "collection"},
      {R"({"collection": "a", "collectionGroup": "b"})", "collection"},
      {R"({"collection": "a/b"})", "not a collection"},
      {R"({"collection": "a", "limit": 2.0})", "limit: expected an integer"},
      {R"({"collection": "a", "limit": 0})", "limit"},
      {R"({"collection": "a", "filters": [{"field": "x", "op": "<", "value": 1}]})", "filters[0].op: unknown operator"},
      {R"({"collection": "a", "filters": [{"field": "x", "op": "=="}]})", "filters[0]: missing \"value\""},
      {R"({"collection": "a", "filters": [{"field": "x", "op": "array-contains", "value": 1},
                                          {"field": "y", "op": "array-contains", "value": 2}]})",
       "more than one array-contains"},
      {R"({"collection": "a", "filters": [{"field": "x", "op": "==", "value": {"$q": 1}}]})", "filters[0].value.$q"},
      {R"({"collection": "a", "orderBy": {"field": "x", "descending": "yes"}})", "orderBy.descending"},
      {R"({"collection": "a", "order": {"field": "x"}})", "unknown key \"order\""},
  };
  for (const auto& [text, piece] : refused) {
    const std::string message = refusal([&] { wire::decodeQuery(wire::parse(text)); });
    EXPECT_NE(message.find(piece), std::string::npos) << text << " -> " << message;
  }
}

TEST(Wire, WritesRoundTripAndRefuseMalformedOnes) {
  const Path path = Path::parse("users/u1");
  // Between them the writes cover every kind and every shape of precondition: exists alone, none,
  // version alone, and both.
  const std::vector<Write> writes = {
      Write{Write::Kind::Set, path, {{"a", 1}, {"at", ServerTime{}}}, {false, std::nullopt}},
      Write{Write::Kind::Merge, path, {{"tags", ArrayUnion{{"x"}}}}, {}},
      Write{Write::Kind::Update, path, {{"profile.age", 31}}, {std::nullopt, 17}},
      Write{Write::Kind::Delete, path, {}, {true, 3}},
  };
  for (const auto& w : writes) EXPECT_EQ(wire::decodeWrite(wire::parse(wire::encode(w).dump())), w);
  // The decoder's depth limit and validateWrite() agree: the deepest valid field travels.
  Value deep = 1;
  // Starts at 1 because the fields map is itself a level: kMaxDepth - 1 lists inside it reach the
  // limit exactly.
  for (int i = 1; i < wire::kMaxDepth; ++i) deep = Value(List{deep});
  const Write deepest{Write::Kind::Set, path, {{"a", deep}}, {}};
  EXPECT_EQ(wire::decodeWrite(wire::parse(wire::encode(deepest).dump())), deepest);
  Json tooDeep = wire::encode(deepest);
  // Adds one list to the tree in memory and skips parse(), so the refusal must come from
  // decodeWrite() itself.
  tooDeep["fields"]["a"] = Json::array({tooDeep["fields"]["a"]});
  EXPECT_THROW(wire::decodeWrite(tooDeep), Error);
  // A delete is written without a fields key.
  EXPECT_EQ(wire::encode(writes[3]).dump(),
            R"({"kind":"delete","path":"users/u1","precondition":{"exists":true,"version":3}})");

  // The rules for writes hold here as well, such as no server time inside a list and no update
  // without fields. A set that lacks fields is refused and not read as an empty document. The
  // misspelled exist must fail, because skipping it would turn a conditional write into an
  // unconditional one.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"({"kind": "upsert", "path": "a/b", "fields": {}})", "kind: unknown kind"},
      {R"({"kind": "set", "path": "a", "fields": {}})", "not a document path"},
      {R"({"kind": "set", "path": "a//b", "fields": {}})", "path: Invalid path"},
      {R"({"kind": "set", "path": "a/b"})", "missing \"fields\""},
      {R"({"kind": "update", "path": "a/b", "fields": {}})", "at least one field"},
      {R"({"kind": "set", "path": "a/b", "fields": {"l": [{"$serverTime": true}]}})", "inside a list"},
      {R"({"kind": "set", "path": "a/b", "fields": {}, "precondition": {"version": -1}})", "precondition.version"},
      {R"({"kind": "set", "path": "a/b", "fields": {}, "precondition": {"exist": true}})", "precondition: unknown key"},
      {R"({"kind": "set", "path": "a/b", "fields": {"a": {"$x": 1}}})", "fields.a.$x: unknown tag"},
  };
  for (const auto& [text, piece] : refused) {
    const std::string message = refusal([&] { wire::decodeWrite(wire::parse(text)); });
    EXPECT_NE(message.find(piece), std::string::npos) << text << " -> " << message;
  }
}

TEST(Wire, ErrorBody) {
  // The code travels as text, next to the message and under a single error key.
  EXPECT_EQ(wire::errorBody(code::kNotFound, "No such document").dump(),
            R"({"error":{"code":"not-found","message":"No such document"}})");
}

}  // namespace
}  // namespace kovrel::cloud
