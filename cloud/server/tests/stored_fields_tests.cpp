// The store's direct reading of stored fields, and its writing of their wire text, against the
// long way (MessagePack to a JSON tree, then the wire decoder and the wire's text), on fields of
// every kind.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kovrel/cloud/wire.h"
#include "store/stored_fields.h"

namespace kovrel::server {
namespace {

using cloud::List;
using cloud::Map;
using cloud::Value;

std::vector<std::uint8_t> stored(const Map& fields) { return nlohmann::json::to_msgpack(cloud::wire::encodeFields(fields)); }
std::vector<std::uint8_t> bytesOf(const nlohmann::json& json) { return nlohmann::json::to_msgpack(json); }

// Bytes the store never writes and neither fast reader takes: sentinels, a cut or overlong
// encoding, kinds the wire has not, tags the wire refuses, and nothing at all.
std::vector<std::vector<std::uint8_t>> neverWritten() {
  auto truncated = stored({{"text", "some text"}});
  truncated.pop_back();
  auto extra = stored({{"a", 1}});
  extra.push_back(0xC0);
  return {
      stored({{"at", cloud::ServerTime{}}}),
      stored({{"tags", cloud::ArrayUnion{{1}}}}),
      truncated,
      extra,
      bytesOf({{"big", std::numeric_limits<std::uint64_t>::max()}}),
      bytesOf({{"x", nlohmann::json::binary({1, 2})}}),
      bytesOf(nlohmann::json::array({1})),
      bytesOf({{"x", {{"$q", 1}}}}),
      bytesOf({{"x", {{"$geo", {91, 0}}}}}),
      bytesOf({{"x", {{"$timestamp", "not a time"}}}}),
      {},
  };
}

Value nested(int levels) {
  Value value("leaf");
  for (int i = 0; i < levels; ++i) value = i % 2 ? Value(List{value}) : Value(Map{{"k", value}});
  return value;
}

TEST(StoredFields, ReadsWhatTheStoreWritesAsTheLongWayDoes) {
  std::string longText(70'000, 'x');
  List longList;
  for (int i = 0; i < 70'000; ++i) longList.emplace_back(i);
  Map wide;
  for (int i = 0; i < 20; ++i) {
    std::string key(1, 'k');  // built in steps: GCC 12 misreports `"k" + std::to_string(i)`
    key += std::to_string(i);
    wide[key] = i;
  }
  const std::vector<Map> cases = {
      {},
      {{"one", 1}},
      {{"text", "plain"}, {"unicode", "Grüße \xF0\x9F\x98\x80"}, {"empty", ""}, {"long", longText}},
      {{"small", 5}, {"byte", 200}, {"short", 40'000}, {"word", std::int64_t{3'000'000'000}},
       {"max", std::numeric_limits<std::int64_t>::max()}, {"negative", -5}, {"int8", -100}, {"int16", -30'000},
       {"int32", std::int64_t{-2'000'000'000}}, {"min", std::numeric_limits<std::int64_t>::min()}},
      {{"double", 2.5}, {"whole", 3.0}, {"float-exact", 0.5}, {"tiny", 1e-300},
       {"inf", std::numeric_limits<double>::infinity()}, {"-inf", -std::numeric_limits<double>::infinity()}},
      {{"bool", true}, {"false", false}, {"null", Value()}, {"at", cloud::Timestamp{1'700'000'000'123'456}},
       {"where", cloud::GeoPoint{51.5, -0.12}}, {"whole point", cloud::GeoPoint{10, 20}}},
      {{"list", List{1, "two", List{}, Map{{"a", List{Value()}}}}}, {"long list", longList}, {"wide", wide}},
      {{"$tag-like", 1}},
      {{"$a", 1}, {"b", Map{{"$timestamp", "a text"}}}, {"c", Map{{"$map", Map{{"$x", cloud::Timestamp{0}}}}}}},
      {{"deep", nested(cloud::wire::kMaxDepth - 2)}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto bytes = stored(cases[i]);
    const auto read = readStoredFields(bytes);
    ASSERT_TRUE(read) << i;
    EXPECT_EQ(*read, cases[i]) << i;
    EXPECT_EQ(*read, cloud::wire::decodeFields(nlohmann::json::from_msgpack(bytes))) << i;
  }
  const auto nan = readStoredFields(stored({{"nan", std::numeric_limits<double>::quiet_NaN()}}));
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->at("nan").asDouble()));
}

// What the store never writes is left to the long way, which reads it or says what is wrong.
TEST(StoredFields, LeavesWhatTheStoreNeverWritesToTheLongWay) {
  const auto unread = neverWritten();
  for (std::size_t i = 0; i < unread.size(); ++i) EXPECT_FALSE(readStoredFields(unread[i])) << i;
}

// The wire text of a document with `fields`, as appendText() writes it, and the same document's
// text with `fieldsText` in place of its fields'.
struct DocumentTexts {
  std::string expected;
  std::string written;
};
DocumentTexts documentTexts(const Map& fields, const std::string& fieldsText) {
  cloud::Document doc;
  doc.path = cloud::Path::parse("rooms/r1/messages/m1");
  doc.createTime = cloud::Timestamp{1'700'000'000'000'001};
  doc.updateTime = cloud::Timestamp{1'700'000'000'000'002};
  doc.version = 42;
  doc.fields = fields;
  DocumentTexts texts{cloud::wire::encodeText(doc), {}};
  doc.fields = {};
  const std::string empty = cloud::wire::encodeText(doc);
  const auto at = empty.find(R"("fields":{})") + 9;
  texts.written = empty.substr(0, at) + fieldsText + empty.substr(at + 2);
  return texts;
}

// Whatever the store wrote, the text made from its bytes is the one the wire writes for the fields
// the long way reads from them, byte for byte.
TEST(StoredFields, WritesTheWiresTextOfWhatItReads) {
  using Limits = std::numeric_limits<std::int64_t>;
  std::string controls;
  for (char c = 1; c < 0x20; ++c) controls += c;
  Map deepMap{{"k", nested(cloud::wire::kMaxDepth - 2)}};
  const std::vector<Map> fields = {
      {},
      {{"min", Limits::min()}, {"max", Limits::max()}, {"min+1", Limits::min() + 1}, {"max-1", Limits::max() - 1},
       {"127", 127}, {"128", 128}, {"-32", -32}, {"-33", -33}, {"255", 255}, {"256", 256}, {"-128", -128},
       {"-129", -129}, {"65535", 65535}, {"65536", 65536}, {"2^32-1", std::int64_t{4'294'967'295}},
       {"2^32", std::int64_t{4'294'967'296}}, {"-2^31", std::int64_t{-2'147'483'648}},
       {"-2^31-1", std::int64_t{-2'147'483'649}}, {"zero", 0}},
      {{"half", 0.5}, {"whole", 3.0}, {"tenth", 0.1}, {"third", 1.0 / 3}, {"big", 1e21}, {"bigger", 1.5e300},
       {"small", 1e-7}, {"tiny", 5e-324}, {"negative zero", -0.0}, {"negative", -2.75}, {"float", 16777216.0},
       {"max", std::numeric_limits<double>::max()}, {"lowest", std::numeric_limits<double>::lowest()},
       {"nan", std::numeric_limits<double>::quiet_NaN()}, {"inf", std::numeric_limits<double>::infinity()},
       {"-inf", -std::numeric_limits<double>::infinity()}},
      {{"quotes", "say \"hi\" \\ back/slash"}, {"controls", controls}, {"del", "a\x7f" "b"},
       {"unicode", "Grüße \xF0\x9F\x98\x80 日本語"}, {"invalid", "ok \xFF\xFE then \xC3"}, {"empty", ""},
       {"long", std::string(70'000, 'x')}, {"ключ", "значение"}, {"key \"quoted\"\n", 1}},
      {{"first", cloud::Timestamp{cloud::wire::parseTimestamp("0001-01-01T00:00:00.000000Z")}},
       {"last", cloud::Timestamp{cloud::wire::parseTimestamp("9999-12-31T23:59:59.999999Z")}},
       {"epoch", cloud::Timestamp{0}}, {"before", cloud::Timestamp{-1}}},
      {{"where", cloud::GeoPoint{51.5, -0.12}}, {"whole point", cloud::GeoPoint{10, 20}},
       {"corner", cloud::GeoPoint{-90, 180}}, {"bool", true}, {"false", false}, {"null", Value()}},
      {{"list", List{1, "two", List{}, Map{}, Map{{"a", List{Value(), 2.5, cloud::Timestamp{7}}}}}},
       {"nested", Map{{"b", Map{{"c", List{Map{{"d", "e"}}}}}}}}, {"empty map", Map{}}, {"empty list", List{}}},
      {{"$tag-like", 1}},
      {{"$a", 1}, {"b", Map{{"$timestamp", "a text"}}}, {"c", Map{{"$map", Map{{"$x", cloud::Timestamp{0}}}}}},
       {"d", Map{{"$geo", List{1, 2}}, {"plain", 3}}}},
      {{"deep", nested(cloud::wire::kMaxDepth - 2)}},
      deepMap,
  };
  std::vector<std::vector<std::uint8_t>> cases;
  for (const auto& f : fields) cases.push_back(stored(f));
  // Forms the store never writes but the long way reads: they are written as it reads them.
  cases.push_back(bytesOf({{"at", {{"$timestamp", "2026-01-02T03:04:05Z"}}}}));
  cases.push_back(bytesOf({{"at", {{"$timestamp", "2026-01-02T03:04:05.123456789Z"}}}}));
  cases.push_back(bytesOf({{"where", {{"$geo", {1, -2}}}}, {"n", std::uint64_t{5}}}));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Map read = cloud::wire::decodeFields(nlohmann::json::from_msgpack(cases[i]));
    std::string text = "kept";
    ASSERT_TRUE(appendStoredFieldsText(text, cases[i])) << i;
    ASSERT_EQ(text.substr(0, 4), "kept") << i;
    const auto texts = documentTexts(read, text.substr(4));
    EXPECT_EQ(texts.written, texts.expected) << i;
  }
}

// Bytes whose text the store would write otherwise, or that the long way reads otherwise or not
// at all, are left to the long way, and the text is left as it was.
TEST(StoredFields, LeavesToTheLongWayWhatItsTextWouldNotShowAsRead) {
  auto unread = neverWritten();
  const std::vector<std::vector<std::uint8_t>> textOnly = {
      bytesOf({{"$timestamp", "2026-01-02T03:04:05Z"}}),
      bytesOf({{"x", {{"$double", "1.5"}}}}),
      bytesOf({{"$a", 1}, {"b", 2}}),                  // "$" keys outside "$map"
      bytesOf({{"$map", {{"a", 1}}}}),                 // "$map" around keys that need none
      bytesOf({{"x", {{"$map", nlohmann::json::object()}}}}),
      {0x82, 0xA1, 'b', 0x01, 0xA1, 'a', 0x02},       // keys out of order
      {0x82, 0xA1, 'a', 0x01, 0xA1, 'a', 0x02},       // a key twice
      {0x81, 0xA1, 'x', 0x82, 0xA1, 'b', 0x01, 0xA1, 'a', 0x02},
      {0x81, 0xA1, 'x', 0x92, 0x01},                  // a list shorter than it says
  };
  unread.insert(unread.end(), textOnly.begin(), textOnly.end());
  for (std::size_t i = 0; i < unread.size(); ++i) {
    std::string text = "kept";
    EXPECT_FALSE(appendStoredFieldsText(text, unread[i])) << i;
    EXPECT_EQ(text, "kept") << i;
    EXPECT_FALSE(readStoredFields(unread[i], std::vector<std::string>{"x"})) << i;
  }
}

// A query's own fields read alone: what the whole read gives for them, nothing else; what either
// reader leaves to the long way is left to it.
TEST(StoredFields, ReadsOnlyTheFieldsNamed) {
  const Map fields = {{"timestamp", cloud::Timestamp{1'700'000'000'000'000}},
                      {"readBy", List{"a@x.com", "b@x.com"}},
                      {"meta", Map{{"rank", 3}, {"tags", List{"t"}}}},
                      {"text", "hello"},
                      {"where", cloud::GeoPoint{1, 2}}};
  const std::vector<std::string> names = {"readBy", "timestamp", "meta", "missing"};
  const auto some = readStoredFields(stored(fields), names);
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, (Map{{"timestamp", fields.at("timestamp")}, {"readBy", fields.at("readBy")}, {"meta", fields.at("meta")}}));
  EXPECT_EQ(readStoredFields(stored(fields), std::vector<std::string>{}), Map{});

  const Map tagged = {{"$kind", "x"}, {"order", 5}, {"other", List{1}}};
  EXPECT_EQ(readStoredFields(stored(tagged), std::vector<std::string>{"order", "$kind"}),
            (Map{{"$kind", "x"}, {"order", 5}}));
  // A field not asked for is still read through: its faults are the document's.
  EXPECT_FALSE(readStoredFields(bytesOf({{"order", 1}, {"x", {{"$q", 1}}}}), std::vector<std::string>{"order"}));
}

}  // namespace
}  // namespace kovrel::server
