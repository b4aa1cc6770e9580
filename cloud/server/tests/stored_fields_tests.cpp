// The store's direct reading of stored fields against the long way (MessagePack to a JSON tree,
// then the wire decoder), on fields of every kind.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "kovrel/cloud/wire.h"
#include "store/stored_fields.h"

namespace kovrel::server {
namespace {

using cloud::List;
using cloud::Map;
using cloud::Value;

std::vector<std::uint8_t> stored(const Map& fields) { return nlohmann::json::to_msgpack(cloud::wire::encodeFields(fields)); }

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
  for (int i = 0; i < 20; ++i) wide["k" + std::to_string(i)] = i;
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
  auto truncated = stored({{"text", "some text"}});
  truncated.pop_back();
  auto extra = stored({{"a", 1}});
  extra.push_back(0xC0);
  const std::vector<std::vector<std::uint8_t>> unread = {
      stored({{"at", cloud::ServerTime{}}}),
      stored({{"tags", cloud::ArrayUnion{{1}}}}),
      truncated,
      extra,
      nlohmann::json::to_msgpack(nlohmann::json{{"big", std::numeric_limits<std::uint64_t>::max()}}),
      nlohmann::json::to_msgpack(nlohmann::json{{"x", nlohmann::json::binary({1, 2})}}),
      nlohmann::json::to_msgpack(nlohmann::json::array({1})),
      nlohmann::json::to_msgpack(nlohmann::json{{"x", {{"$q", 1}}}}),
      nlohmann::json::to_msgpack(nlohmann::json{{"x", {{"$geo", {91, 0}}}}}),
      nlohmann::json::to_msgpack(nlohmann::json{{"x", {{"$timestamp", "not a time"}}}}),
      {},
  };
  for (std::size_t i = 0; i < unread.size(); ++i) EXPECT_FALSE(readStoredFields(unread[i])) << i;
}

}  // namespace
}  // namespace kovrel::server
