/*
 * Tests how Path accepts, refuses and takes apart slash-separated text, and what newDocumentId
 * returns. A table pairs each text with a word that the error must contain, further tests pin the
 * message format and the moves between parents and children, and the last draws many ids and looks
 * for repeats.
 */
#include <gtest/gtest.h>

#include <set>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/path.h"

namespace kovrel::cloud {
namespace {

TEST(Path, ValidityTable) {
  struct Case {
    std::string text;
    const char* problem;  // nullptr: valid; else a word the message must contain
  };
  // Exactly at the byte limit; the table adds one more "x" for the case just over it.
  const std::string longest(Path::kMaxSegmentBytes, 'x');
  std::string hundred = "s";
  // Starts from one segment and adds 99, which makes the 100 that are still accepted. The table
  // adds "/s" for the 101st.
  for (int i = 1; i < 100; ++i) hundred += "/s";
  const std::vector<Case> cases = {
      {"users", nullptr},
      {"users/u1", nullptr},
      {"acme.com/users/uids/u1", nullptr},
      {"r\xc3\xa4ume/\xe2\x82\xac/\xf0\x9f\x98\x80", nullptr},  // 2-, 3- and 4-byte characters
      {"a/.x/..y", nullptr},
      {longest, nullptr},
      {hundred, nullptr},
      {"a//b", "empty segment"},
      {"/a", "empty segment"},
      {"a/", "empty segment"},
      {"a/./b", "\".\""},
      {"a/..", "\"..\""},
      {longest + "x", "1500"},
      {hundred + "/s", "100"},
      {"a/b\tc", "control"},
      {"a/b\x7f", "control"},
      {std::string("a/b\0c", 5), "control"},
      {"a/\xc0\xaf", "overlong"},          // "/" in two bytes
      {"a/\xe0\x80\xaf", "overlong"},
      {"a/\xed\xa0\x80", "surrogate"},     // U+D800
      {"a/\xf4\x90\x80\x80", "U+10FFFF"},  // U+110000
      {"a/\xe2\x82", "UTF-8"},             // truncated
      {"a/\x80x", "UTF-8"},                // stray continuation byte
      {"a/\xff", "UTF-8"},
  };
  for (const auto& c : cases) {
    if (!c.problem) {
      // Valid text must come back byte for byte, so parsing may not normalize it.
      EXPECT_EQ(Path::parse(c.text).str(), c.text);
      continue;
    }
    try {
      Path::parse(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), code::kInvalidArgument);
      // Looks only for the telling word, so the rest of the message can change without breaking
      // the table.
      EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
    }
  }
}

TEST(Path, MessageNamesThePathAndTheReason) {
  try {
    Path::parse("a//b");
    FAIL();
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "Invalid path \"a//b\": empty segment");
  }
  try {
    Path::parse("a/b/..");
    FAIL();
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("\"a/b/..\""), std::string::npos) << error.what();
  }
}

// An odd number of segments is a collection and an even number a document, while the empty path is
// the root and not a collection. The last check tells segment order from text order: "-" is a
// smaller byte than "/", so comparing plain text would put "a-c/b" first.
TEST(Path, Structure) {
  const Path doc = Path::parse("acme.com/users/uids/u1");
  EXPECT_TRUE(doc.isDocument());
  EXPECT_EQ(doc.id(), "u1");
  EXPECT_EQ(doc.collectionId(), "uids");
  EXPECT_EQ(doc.parent(), Path::parse("acme.com/users/uids"));
  EXPECT_EQ(doc.parentText(), "acme.com/users/uids");
  EXPECT_EQ(Path::parse("acme.com/users").parentText(), "acme.com");
  EXPECT_EQ(Path::parse("acme.com").parentText(), "");
  EXPECT_TRUE(doc.parent().isCollection());
  // Each parent() drops one segment: four become one after three calls, and a fourth call on the
  // next line reaches the root.
  EXPECT_EQ(doc.parent().parent().parent(), Path::parse("acme.com"));
  EXPECT_TRUE(doc.parent().parent().parent().parent().isRoot());
  EXPECT_TRUE(Path::parse("").isRoot());
  EXPECT_FALSE(Path().isCollection());
  EXPECT_EQ(doc.parent().child("u2").str(), "acme.com/users/uids/u2");
  // child() takes a single segment, so a slash in it is refused instead of adding two levels.
  EXPECT_THROW(doc.child("a/b"), Error);
  EXPECT_THROW(Path::fromSegments({"a", ""}), Error);
  EXPECT_EQ(Path::fromSegments({"a", "b"}), Path::parse("a/b"));
  EXPECT_TRUE(Path::parse("a/b").isPrefixOf(doc.parent()) == false);
  EXPECT_TRUE(Path::parse("acme.com/users").isPrefixOf(doc));
  EXPECT_FALSE(doc.isPrefixOf(doc.parent()));
  // Ordering is by segment, so a child sorts right after its parent.
  EXPECT_LT(Path::parse("a/b"), Path::parse("a-c/b"));
}

TEST(Path, NewDocumentIdsAreTwentyAlphanumericsAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = newDocumentId();
    ASSERT_EQ(id.size(), 20u);
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char c : id) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
    seen.insert(id);
  }
  // The set drops repeats, so it reaches 1000 only if no id came twice.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace kovrel::cloud
