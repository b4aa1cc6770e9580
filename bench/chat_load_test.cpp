/*
 * Checks the two text readers that the chat load bench relies on: the one that takes arrivals out
 * of a listen message, and the one that recovers writer and sequence from a message id. The listen
 * tests feed JSON text to readListenMessage and compare the ListenMessage it fills in. The id test
 * goes the other way round: it makes ids with makeMessageId and expects messageKeyOf to return the
 * same key that messageKey computes directly.
 */
#include <gtest/gtest.h>

#include <set>

#include "chat_load_message.h"

namespace kovrel::bench {
namespace {

// One message and what reading it must yield. There is no id member because each text carries id
// 1, which the loop checks as a constant.
struct ListenCase {
  const char* name;
  const char* text;
  std::string type;
  bool full;
  // In the order the text lists them, since vectors compare element by element; empty when nothing
  // was added.
  std::vector<std::string> addedPaths;
};

// Only added documents count, wherever "type" sits in the change and whatever the fields hold.
TEST(ChatLoadListenMessage, FindsTheAddedDocuments) {
  // For example, the third case holds m3 modified, m4 removed and m5 added, so only m5 is
  // expected. In a full snapshot each entry of "documents" counts as added.
  const std::vector<ListenCase> cases = {
      {"type before document",
       R"({"type":"snapshot","id":1,"version":5,"full":false,"changes":[
           {"type":"added","document":{"path":"d/chats/r/m1","fields":{}},"oldIndex":-1,"newIndex":0}]})",
       "snapshot", false, {"d/chats/r/m1"}},
      {"type after document, keys of the message in another order",
       R"({"changes":[{"document":{"fields":{"a":1},"path":"d/chats/r/m2"},"newIndex":0,"type":"added"}],
           "full":false,"type":"snapshot","id":1})",
       "snapshot", false, {"d/chats/r/m2"}},
      {"modified and removed changes are not arrivals",
       R"({"type":"snapshot","id":1,"full":false,"changes":[
           {"type":"modified","document":{"path":"d/chats/r/m3","fields":{}},"oldIndex":0,"newIndex":0},
           {"type":"removed","path":"d/chats/r/m4","oldIndex":1,"newIndex":-1},
           {"type":"added","document":{"path":"d/chats/r/m5","fields":{}},"oldIndex":-1,"newIndex":0}]})",
       "snapshot", false, {"d/chats/r/m5"}},
      {"fields that look like the message itself are skipped",
       R"({"type":"snapshot","id":1,"full":false,"changes":[{"type":"added","document":{
           "fields":{"path":"x/y","type":"error","changes":[{"type":"added","document":{"path":"fake"}}],
                     "documents":[{"path":"fake2"}],"full":true,
                     "nested":{"$map":{"path":"z"}}},
           "path":"d/chats/r/m6","createTime":"2026-01-01T00:00:00.000000Z","version":3}}]})",
       "snapshot", false, {"d/chats/r/m6"}},
      {"full snapshot lists every document",
       R"({"type":"snapshot","id":1,"version":9,"full":true,"documents":[
           {"path":"d/chats/r/a","fields":{"path":"no"}},{"fields":{},"path":"d/chats/r/b"}]})",
       "snapshot", true, {"d/chats/r/a", "d/chats/r/b"}},
      {"empty full snapshot", R"({"type":"snapshot","id":1,"version":0,"full":true,"documents":[]})", "snapshot", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListenMessage message;
    ASSERT_TRUE(readListenMessage(c.text, message));
    EXPECT_EQ(message.type, c.type);
    EXPECT_EQ(message.full, c.full);
    EXPECT_EQ(message.id, 1);
    EXPECT_EQ(message.addedPaths, c.addedPaths);
  }
}

TEST(ChatLoadListenMessage, ReadsErrorsAndRefusesBrokenText) {
  // Shared by both reads below on purpose, so that the second one meets the values left by the
  // first.
  ListenMessage message;
  ASSERT_TRUE(readListenMessage(R"({"type":"error","id":4,"code":"permission-denied","message":"no"})", message));
  EXPECT_EQ(message.type, "error");
  EXPECT_EQ(message.errorCode, "permission-denied");
  EXPECT_EQ(message.id, 4);

  // A reused message starts clean, and a truncated one is refused.
  EXPECT_FALSE(readListenMessage(R"({"type":"snapshot","full":true,"documents":[{"path":"a/b")", message));
  // The first read left "permission-denied" here. The cut-off text has no code of its own, so an
  // empty value shows that the reset happens even when the read fails.
  EXPECT_TRUE(message.errorCode.empty());
}

TEST(ChatLoadMessageId, NamesItsWriterAndSequence) {
  // A fixed seed makes the ids the same on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  std::set<std::uint64_t> keys;
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> samples = {
      {0, 0}, {1, 0}, {0, 1}, {61, 61}, {62, 62}, {kMaxWriters - 1, kMaxSequence - 1}, {4711, 123456789}};
  for (auto [writer, sequence] : samples) {
    std::string id = makeMessageId(writer, sequence, random);
    ASSERT_EQ(id.size(), kMessageIdLength);
    // The cast matters because std::isalnum is undefined for a negative char.
    for (char c : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
    EXPECT_EQ(messageKeyOf(id), messageKey(writer, sequence));
    // A full document path must give the same key as its last segment alone.
    EXPECT_EQ(messageKeyOf("loadtest.example/chats/a_b/" + id), messageKey(writer, sequence));
    keys.insert(messageKey(writer, sequence));
  }
  // The set drops duplicates, so equal sizes mean distinct keys. A key that merely added its parts
  // would give {1, 0} and {0, 1} the same value and fail here.
  EXPECT_EQ(keys.size(), samples.size());

  // Empty, too short, 19 characters, 21 characters, and 20 characters with a hyphen among them.
  for (std::string_view foreign : {"", "short", "0123456789abcdefghi", "0123456789abcdefghij0", "0123456789abcdefgh-j"}) {
    EXPECT_EQ(messageKeyOf(foreign), std::nullopt) << foreign;
  }
}

}  // namespace
}  // namespace kovrel::bench
