/*
 * Checks how a write turns the current document, or the lack of one, into the next state, and
 * which writes are refused. applyWrite() is handed the current document, the time and the new
 * version, so results can be compared exactly without a clock or a store. validateWrites() judges
 * a whole commit by its shape alone, with no document at hand. The tests go through the field
 * rules of each kind, creation and deletion, preconditions and the limits on a commit.
 */
#include <gtest/gtest.h>

#include <utility>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/write.h"

namespace kovrel::cloud {
namespace {

const Path kPath = Path::parse("users/u1");
// Differs from kNow, so a creation time that is wrongly overwritten shows up.
constexpr Timestamp kCreated{1'000'000};
constexpr Timestamp kNow{2'000'000};

Document existing(Map fields) {
  Document d;
  d.path = kPath;
  d.fields = std::move(fields);
  d.createTime = kCreated;
  d.updateTime = kCreated;
  // The table of preconditions counts on this version: 4 passes on an existing document, while 3
  // and 0 fail.
  d.version = 4;
  return d;
}

Write write(Write::Kind kind, Map fields, Precondition precondition = {}) {
  return Write{kind, kPath, std::move(fields), precondition};
}

TEST(ApplyWrite, FieldSemanticsTable) {
  using K = Write::Kind;
  // Holds a text, a map, a list and a number, so each rule can meet a value of the fitting kind
  // and of a wrong one. The union of b, c, a, d, c with tags runs in order: b is there, c is
  // added, a is there, d is added, and the second c is now there, which gives a, b, c, d.
  const Map current = {{"name", "Ann"},
                       {"profile", Map{{"age", 30}, {"city", "Oslo"}}},
                       {"tags", List{"a", "b"}},
                       {"count", 1}};
  struct Case {
    const char* name;
    Write write;
    Map expected;
  };
  // Merge and update differ on nested maps: merging {age: 31} into profile keeps city, while an
  // update of profile replaces the whole map and loses it. An update reaches a single nested key
  // through a dotted path and puts a map wherever the path meets something else, so count.deep
  // turns the 1 into {deep: true}. For unions 1 and 1.0 are two different elements, unlike in
  // query filters, where they are equal.
  const std::vector<Case> cases = {
      {"set replaces", write(K::Set, {{"x", 1}}), {{"x", 1}}},
      {"merge keeps other keys and merges nested maps",
       write(K::Merge, {{"profile", Map{{"age", 31}}}, {"x", 1.0}}),
       {{"name", "Ann"}, {"profile", Map{{"age", 31}, {"city", "Oslo"}}}, {"tags", List{"a", "b"}}, {"count", 1},
        {"x", 1.0}}},
      {"merge of a non-map replaces a map", write(K::Merge, {{"profile", "none"}}),
       {{"name", "Ann"}, {"profile", "none"}, {"tags", List{"a", "b"}}, {"count", 1}}},
      {"merge of a map replaces a non-map", write(K::Merge, {{"name", Map{{"first", "Ann"}}}}),
       {{"name", Map{{"first", "Ann"}}}, {"profile", Map{{"age", 30}, {"city", "Oslo"}}}, {"tags", List{"a", "b"}},
        {"count", 1}}},
      {"update replaces at dotted paths and creates maps",
       write(K::Update, {{"profile.age", 31}, {"count.deep", true}, {"new.a.b", "c"}}),
       {{"name", "Ann"}, {"profile", Map{{"age", 31}, {"city", "Oslo"}}}, {"tags", List{"a", "b"}},
        {"count", Map{{"deep", true}}}, {"new", Map{{"a", Map{{"b", "c"}}}}}}},
      {"update of a whole map replaces it", write(K::Update, {{"profile", Map{{"age", 1}}}}),
       {{"name", "Ann"}, {"profile", Map{{"age", 1}}}, {"tags", List{"a", "b"}}, {"count", 1}}},
      {"server time at any depth", write(K::Set, {{"at", ServerTime{}}, {"m", Map{{"at", ServerTime{}}}}}),
       {{"at", kNow}, {"m", Map{{"at", kNow}}}}},
      {"array union appends the missing elements in order",
       write(K::Merge, {{"tags", ArrayUnion{{"b", "c", "a", "d", "c"}}}}),
       {{"name", "Ann"}, {"profile", Map{{"age", 30}, {"city", "Oslo"}}}, {"tags", List{"a", "b", "c", "d"}},
        {"count", 1}}},
      {"array union compares structurally", write(K::Update, {{"tags", ArrayUnion{{1, 1.0, 1, "a"}}}}),
       {{"name", "Ann"}, {"profile", Map{{"age", 30}, {"city", "Oslo"}}}, {"tags", List{"a", "b", 1, 1.0}},
        {"count", 1}}},
      {"array union on a non-list gives the distinct elements",
       write(K::Update, {{"count", ArrayUnion{{2, 2, 3}}}, {"profile.langs", ArrayUnion{{"no"}}}}),
       {{"name", "Ann"}, {"profile", Map{{"age", 30}, {"city", "Oslo"}, {"langs", List{"no"}}}},
        {"tags", List{"a", "b"}}, {"count", List{2, 3}}}},
      {"array union in a set ignores the old list", write(K::Set, {{"tags", ArrayUnion{{"z", "z"}}}}),
       {{"tags", List{"z"}}}},
  };
  for (const auto& c : cases) {
    // The overload that takes the write's fields gives the same document.
    Write taken = c.write;
    // The second call may empty the fields of the write it is given, so it gets the copy and
    // leaves the case itself whole.
    for (const auto& after : {applyWrite(c.write, existing(current), kNow, 9),
                              applyWrite(std::move(taken), existing(current), kNow, 9)}) {
      // ASSERT and not EXPECT, because the lines below dereference the optional.
      ASSERT_TRUE(after) << c.name;
      EXPECT_EQ(after->fields, c.expected) << c.name;
      EXPECT_EQ(after->path, kPath);
      EXPECT_EQ(after->createTime, kCreated) << c.name;
      EXPECT_EQ(after->updateTime, kNow) << c.name;
      // The version is the one passed in, not the current 4 plus one.
      EXPECT_EQ(after->version, 9) << c.name;
    }
  }
}

TEST(ApplyWrite, MissingDocuments) {
  using K = Write::Kind;
  // Set and merge both create a missing document. With no old list to extend, the nested union
  // becomes a plain list of its elements, and the creation time is the time of the write.
  for (auto kind : {K::Set, K::Merge}) {
    const auto created = applyWrite(write(kind, {{"a", Map{{"b", ArrayUnion{{1}}}}}}), std::nullopt, kNow, 3);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->fields, (Map{{"a", Map{{"b", List{1}}}}}));
    EXPECT_EQ(created->createTime, kNow);
    EXPECT_EQ(created->version, 3);
  }
  try {
    // An update needs a document to change, so a missing one is reported as not found and is not
    // created.
    applyWrite(write(K::Update, {{"a", 1}}), std::nullopt, kNow, 3);
    FAIL() << "update of a missing document";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), code::kNotFound);
  }
  // No document is the result of a delete whether or not there was one before; deleting twice is
  // no error.
  EXPECT_EQ(applyWrite(write(K::Delete, {}), std::nullopt, kNow, 3), std::nullopt);
  EXPECT_EQ(applyWrite(write(K::Delete, {}), existing({{"a", 1}}), kNow, 3), std::nullopt);
}

TEST(ApplyWrite, Preconditions) {
  using K = Write::Kind;
  struct Case {
    Precondition precondition;
    bool exists;
    bool passes;
  };
  // Each row holds the precondition (exists, version), whether the document exists, and the
  // outcome. Version 0 stands for a missing document: it passes when there is none and fails
  // against version 4. If both parts are given, both must hold.
  const std::vector<Case> cases = {
      {{true, std::nullopt}, true, true},   {{true, std::nullopt}, false, false},
      {{false, std::nullopt}, false, true}, {{false, std::nullopt}, true, false},
      {{std::nullopt, 4}, true, true},      {{std::nullopt, 3}, true, false},
      {{std::nullopt, 0}, false, true},     {{std::nullopt, 0}, true, false},
      {{std::nullopt, 4}, false, false},    {{true, 4}, true, true},
  };
  // Update is left out because it fails with not-found on a missing document, so the rows that
  // pass without one would not hold for it.
  for (auto kind : {K::Set, K::Merge, K::Delete}) {
    for (const auto& c : cases) {
      // A delete may carry no fields, so it gets an empty map.
      const Write w = write(kind, kind == K::Delete ? Map{} : Map{{"a", 1}}, c.precondition);
      const auto current = c.exists ? std::optional(existing({})) : std::nullopt;
      if (c.passes) {
        EXPECT_NO_THROW(applyWrite(w, current, kNow, 5));
        continue;
      }
      try {
        applyWrite(w, current, kNow, 5);
        ADD_FAILURE() << "precondition passed";
      } catch (const Error& error) {
        EXPECT_EQ(error.code(), code::kFailedPrecondition);
        // The message must name the document, which tells the caller which write of a commit
        // failed.
        EXPECT_NE(std::string(error.what()).find("users/u1"), std::string::npos) << error.what();
      }
    }
  }
}

TEST(ValidateWrites, RefusesMalformedCommits) {
  using K = Write::Kind;
  const Write good = write(K::Set, {{"a", 1}});
  // Not const, because the cases that need computed depths are added below. Overlapping paths are
  // refused because a.b lies inside a, and the two would compete for the same place. Sentinels may
  // sit in nested maps but nowhere within a list or an array union.
  std::vector<std::pair<const char*, std::vector<Write>>> refused = {
      {"empty commit", {}},
      {"too many writes", std::vector<Write>(kMaxWritesPerCommit + 1, good)},
      {"collection path", {Write{K::Set, Path::parse("users"), {}, {}}}},
      {"update without fields", {write(K::Update, {})}},
      {"update with an empty key", {write(K::Update, {{"a..b", 1}})}},
      {"update with overlapping paths", {write(K::Update, {{"a", 1}, {"a.b", 2}})}},
      {"delete with fields", {write(K::Delete, {{"a", 1}})}},
      {"server time in a list", {write(K::Set, {{"a", List{ServerTime{}}}})}},
      {"sentinel in a map in a list", {write(K::Merge, {{"a", List{Map{{"t", ServerTime{}}}}}})}},
      {"sentinel inside an array union", {write(K::Set, {{"a", ArrayUnion{{ServerTime{}}}}})}},
  };
  Value deep = 1;
  // The loop makes kMaxValueDepth - 1 lists, so one more list around them goes over the limit.
  for (int i = 1; i < kMaxValueDepth; ++i) deep = Value(List{deep});  // with the fields map: the limit
  std::string deepPath = "a";
  // Gives a path of kMaxValueDepth segments, each of which counts as a level. With the number 1 at
  // its end the write is just allowed; an empty list there is one level too many.
  for (int i = 1; i < kMaxValueDepth; ++i) deepPath += ".a";
  refused.push_back({"too deep", {write(K::Set, {{"a", List{deep}}})}});
  refused.push_back({"too deep through the path", {write(K::Update, {{deepPath, List{}}})}});
  EXPECT_NO_THROW(validateWrites({write(K::Set, {{"a", deep}}), write(K::Update, {{deepPath, 1}})}));
  for (const auto& [name, writes] : refused) {
    try {
      validateWrites(writes);
      ADD_FAILURE() << "accepted: " << name;
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), code::kInvalidArgument) << name;
    }
  }
  // The same write twice is a valid commit: the store applies them in order.
  EXPECT_NO_THROW(validateWrites({good, good, write(K::Update, {{"a.b", 1}, {"a.c", ServerTime{}}})}));
  // The limit itself is allowed; the refused case above has one write more.
  EXPECT_NO_THROW(validateWrites(std::vector<Write>(kMaxWritesPerCommit, good)));
  // applyWrite refuses the same shapes on its own.
  EXPECT_THROW(applyWrite(write(K::Set, {{"a", List{ServerTime{}}}}), std::nullopt, kNow, 1), Error);
}

}  // namespace
}  // namespace kovrel::cloud
