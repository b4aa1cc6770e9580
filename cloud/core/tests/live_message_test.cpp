/*
 * Holds wire::parseLiveMessage against the longer route of wire::parse followed by
 * wire::decodeDocument. The first test encodes sample documents into snapshot messages and expects
 * both routes to give the same documents back. The second puts one faulty document at a time
 * through both routes and expects both to refuse it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/live_message.h"
#include "kovrel/cloud/wire.h"

namespace kovrel::cloud {
namespace {

using wire::Json;

// The two times differ and end in non-zero digits, so that swapped or rounded times can show up in
// a comparison.
Document document(const std::string& path, Map fields) {
  Document doc;
  doc.path = Path::parse(path);
  doc.fields = std::move(fields);
  doc.createTime = Timestamp{1'700'000'000'000'001};
  doc.updateTime = Timestamp{1'700'000'123'456'789};
  doc.version = 42;
  return doc;
}

// Wraps the number 1 in the given count of containers, a map first and then lists and maps in
// turn: nested(2) is [{"k": 1}]. documents() asks for kMaxValueDepth - 2, which together with the
// fields map is one level below the limit that validateWrite applies.
Value nested(int levels) {
  Value value(1);
  for (int i = 0; i < levels; ++i) value = Value(i % 2 ? Value(List{value}) : Value(Map{{"k", value}}));
  return value;
}

// Fields of every kind, in every spelling the wire has for them.
std::vector<Document> documents() {
  // Keys that start with "$" look like the wire's own tags, so they stand here beside plain keys,
  // alone in a map, nested, and at the top of the fields. The integers are the two ends of the
  // int64 range, and 3.0 must come back as a double although it is whole. The second document has
  // no fields at all.
  return {
      document("acme.com/chats/room1/m1",
               {{"text", "plain"},
                {"unicode", "Grüße, 世界 \xF0\x9F\x98\x80"},
                {"escapes", "quote \" backslash \\ newline \n tab \t bell \x07"},
                {"int", std::numeric_limits<std::int64_t>::max()},
                {"negative", std::numeric_limits<std::int64_t>::min()},
                {"double", 2.5},
                {"whole double", 3.0},
                {"infinite", std::numeric_limits<double>::infinity()},
                {"minus infinite", -std::numeric_limits<double>::infinity()},
                {"bool", true},
                {"null", Value()},
                {"at", Timestamp{-62'135'596'800'000'000}},
                {"where", GeoPoint{-90, 180}},
                {"list", List{1, "two", List{3.5, Map{}}, Map{{"a", List{}}}}},
                {"map", Map{{"$tag-like", 1}, {"plain", Map{{"$timestamp", "not a time"}}}}},
                {"one tag-like key", Map{{"$map", Map{{"$x", Timestamp{5}}}}}},
                {"deep", nested(kMaxValueDepth - 2)}}),
      document("acme.com/chats/room1/m2", {}),
      document("acme.com/chats/room1/m3", {{"$top", "tag-like keys at the top"}, {"b", 1}}),
      document("acme.com/chats/room1/m4", {{"$only", List{Timestamp{0}}}}),
  };
}

// The id and version follow the documents, so the reader has to carry on after the array. The
// "future" member is one the reader does not know, with a list and an object inside that it must
// skip.
std::string fullSnapshot(const std::vector<Document>& docs) {
  std::string text = R"({"type":"snapshot","full":true,"documents":[)";
  for (std::size_t i = 0; i < docs.size(); ++i) text += (i ? "," : "") + wire::encodeText(docs[i]);
  return text + R"(],"id":7,"version":99,"future":{"nested":[1,{"a":2}]}})";
}

TEST(LiveMessage, ReadsSnapshotsAsTheTreeAndDecoderDo) {
  const auto docs = documents();
  const std::string full = fullSnapshot(docs);
  const auto read = wire::parseLiveMessage(full);
  ASSERT_TRUE(read.documents);
  ASSERT_EQ(read.documents->size(), docs.size());
  const Json tree = wire::parse(full);
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // Equality with the original proves the round trip, and the next check proves that the direct
    // reader agrees with the decoder.
    EXPECT_EQ((*read.documents)[i], docs[i]) << i;
    EXPECT_EQ((*read.documents)[i], wire::decodeDocument(tree["documents"][i])) << i;
  }
  // The head holds exactly these four members: neither the documents nor the unknown "future" may
  // end up in it.
  EXPECT_EQ(read.head, (Json{{"type", "snapshot"}, {"full", true}, {"id", 7}, {"version", 99}}));
  EXPECT_FALSE(read.changes);

  // Here id and version come before the array, the other way round from fullSnapshot. The removed
  // entry carries a path in place of a document.
  const std::string changes = R"({"type":"snapshot","id":3,"version":5,"full":false,"changes":[)"
                              R"({"type":"added","document":)" + wire::encodeText(docs[0]) +
                              R"(,"oldIndex":-1,"newIndex":0},{"type":"removed","path":"acme.com/chats/room1/m9",)"
                              R"("oldIndex":2,"newIndex":-1},{"type":"modified","document":)" + wire::encodeText(docs[1]) +
                              R"(,"oldIndex":1,"newIndex":1}]})";
  const auto changed = wire::parseLiveMessage(changes);
  ASSERT_TRUE(changed.changes);
  ASSERT_EQ(changed.changes->size(), 3u);
  EXPECT_EQ((*changed.changes)[0].type, "added");
  EXPECT_EQ((*changed.changes)[0].document, docs[0]);
  EXPECT_EQ((*changed.changes)[1].type, "removed");
  EXPECT_EQ((*changed.changes)[1].path, "acme.com/chats/room1/m9");
  EXPECT_FALSE((*changed.changes)[1].document);
  EXPECT_EQ((*changed.changes)[2].document, docs[1]);
  EXPECT_EQ(changed.head["full"], false);

  const auto error = wire::parseLiveMessage(R"({"type":"error","id":null,"code":"invalid-token","message":"no"})");
  EXPECT_EQ(error.head["code"], "invalid-token");
  EXPECT_FALSE(error.documents);
}

// What decodeDocument() refuses, the direct reader refuses too (its callers then take the long way).
TEST(LiveMessage, RefusesWhatTheDecoderRefuses) {
  // A valid document goes ahead of the faulty one in the array, so the reader has to refuse the
  // message even after a first document that it could read.
  const std::string good = wire::encodeText(documents()[1]);
  // Everything around the fields is valid, so only the fields can cause the refusal. Cases with a
  // bad path or version spell out the whole document instead.
  const auto with = [](const std::string& fields) {
    return R"({"path":"a/b","fields":)" + fields +
           R"(,"createTime":"2024-01-01T00:00:00.000000Z","updateTime":"2024-01-01T00:00:00.000000Z","version":1})";
  };
  std::string tooDeep = "1";
  // Puts kMaxValueDepth + 1 lists around the number; a limit of 3 would give [[[[1]]]]. That is
  // too deep even before the fields map is counted.
  for (int i = 0; i < kMaxValueDepth + 1; ++i) tooDeep = "[" + tooDeep + "]";
  // The two large integers fail at different sizes: 9223372036854775808 is 2^63, one past int64
  // but within an unsigned 64-bit number, while 18446744073709551616 is 2^64 and fits neither.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"a bad time", with(R"({"at":{"$timestamp":"2024-13-01T00:00:00Z"}})")},
      {"an unknown tag", with(R"({"x":{"$q":1}})")},
      {"a \"$\" key beside others", with(R"({"x":{"$a":1,"b":2}})")},
      {"fields that are a tag", with(R"({"$timestamp":"2024-01-01T00:00:00Z"})")},
      {"fields with \"$\" keys not wrapped", with(R"({"$a":1,"b":2})")},
      {"a \"$map\" of a list", with(R"({"x":{"$map":[1]}})")},
      {"a \"$double\" of a number", with(R"({"x":{"$double":1.5}})")},
      {"a point out of range", with(R"({"x":{"$geo":[91,0]}})")},
      {"a point of three numbers", with(R"({"x":{"$geo":[1,2,3]}})")},
      {"an integer beyond 64 bits", with(R"({"x":18446744073709551616})")},
      {"an unsigned beyond int64", with(R"({"x":9223372036854775808})")},
      {"nesting too deep", with(R"({"x":)" + tooDeep + "}")},
      {"fields that are a list", with("[1]")},
      {"a collection path", R"({"path":"a","fields":{},"createTime":"2024-01-01T00:00:00.000000Z","updateTime":"2024-01-01T00:00:00.000000Z","version":1})"},
      {"no version", R"({"path":"a/b","fields":{},"createTime":"2024-01-01T00:00:00.000000Z","updateTime":"2024-01-01T00:00:00.000000Z"})"},
      {"a text version", R"({"path":"a/b","fields":{},"createTime":"2024-01-01T00:00:00.000000Z","updateTime":"2024-01-01T00:00:00.000000Z","version":"1"})"},
  };
  for (const auto& [name, doc] : refused) {
    // The decoder is checked first, so that each row is known to be something the longer route
    // refuses. A throw from wire::parse counts as well.
    EXPECT_THROW(wire::decodeDocument(wire::parse(doc)), Error) << name;
    const std::string text = R"({"type":"snapshot","full":true,"documents":[)" + good + "," + doc + "]}";
    // A try block instead of EXPECT_THROW, because the error code is checked too. ADD_FAILURE does
    // not end the test, so the remaining rows still run.
    try {
      wire::parseLiveMessage(text);
      ADD_FAILURE() << "accepted: " << name;
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), code::kInvalidArgument) << name;
    }
  }
  // Faults of the message itself: a list at the top, documents that are an object or hold a
  // number, and text that breaks off.
  for (const char* text : {"[1]", "{\"documents\":{}}", "{\"documents\":[1]}", "{\"type\":\"snapshot\"", "nul"}) {
    EXPECT_THROW(wire::parseLiveMessage(text), Error) << text;
  }
}

}  // namespace
}  // namespace kovrel::cloud
