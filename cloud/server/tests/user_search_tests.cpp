// The user search's directory over a real store: what it lists after the start-up scan and after
// each commit, its cap and its order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "functions/user_search.h"
#include "store/sqlite_store.h"
#include "store_test_support.h"

namespace kovrel::server {
namespace {

using testing::commitNow;
using testing::deleteWrite;
using testing::mergeWrite;
using testing::setWrite;

std::string record(const std::string& uid) { return "acme.com/users/uids/" + uid; }

TEST(FoldCase, ComparesLetterCaseAside) {
  EXPECT_EQ(foldCase("Ann@ACME.com"), "ann@acme.com");
  EXPECT_EQ(foldCase("ÄRNI"), foldCase("ärni"));
  EXPECT_EQ(foldCase("Straße"), "strasse");
  EXPECT_EQ(foldCase(""), "");
}

class UserDirectoryTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  SqliteStore store{dir.path()};

  std::vector<std::string> find(const UserDirectory& directory, const std::string& term, std::size_t limit = 50) {
    return directory.findByPrefix("acme.com", foldCase(term), "me", limit);
  }
};

TEST_F(UserDirectoryTest, ListsTheRecordsAtStartAndFollowsEveryCommit) {
  commitNow(store, {setWrite(record("u1"), {{"email", "bob@acme.com"}, {"firstName", "Bob"}, {"lastName", "Stone"}}),
                    setWrite(record("u2"), {{"email", "Cat@acme.com"}, {"firstName", "Cat"}, {"lastName", "Bobson"}}),
                    setWrite(record("me"), {{"email", "bobbie@acme.com"}, {"firstName", "Bobbie"}}),
                    // Not user records, though under a collection named uids or beside one.
                    setWrite("acme.com/people/uids/u9", {{"email", "bob9@acme.com"}}),
                    setWrite("acme.com/users/uids/u1/addedUsers/u2", {{"email", "bob@acme.com"}, {"firstName", "Bob"}})});
  UserDirectory directory(store);

  // By address, first or last name; the caller left out; ordered by address.
  EXPECT_EQ(find(directory, "BOB"), (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(find(directory, "stone"), std::vector<std::string>{"u1"});
  EXPECT_EQ(find(directory, "bobbie"), std::vector<std::string>{});
  EXPECT_EQ(directory.findByAddress("acme.com", foldCase("CAT@ACME.COM")), "u2");
  EXPECT_EQ(directory.findByAddress("acme.com", foldCase("cat@acme")), std::nullopt);
  EXPECT_EQ(directory.findByAddress("other.org", foldCase("cat@acme.com")), std::nullopt);

  // A rename drops the old name; presence writes change nothing; a removed record is gone.
  commitNow(store, {mergeWrite(record("u1"), {{"firstName", "Robert"}, {"status", "online"}})});
  EXPECT_EQ(find(directory, "bob"), (std::vector<std::string>{"u1", "u2"}));  // still by address and last name
  EXPECT_EQ(find(directory, "rob"), std::vector<std::string>{"u1"});
  commitNow(store, {mergeWrite(record("u1"), {{"status", "away"}})});
  EXPECT_EQ(find(directory, "rob"), std::vector<std::string>{"u1"});
  commitNow(store, {deleteWrite(record("u2"))});
  EXPECT_EQ(find(directory, "cat"), std::vector<std::string>{});
  EXPECT_EQ(directory.findByAddress("acme.com", "cat@acme.com"), std::nullopt);
  commitNow(store, {setWrite(record("u3"), {{"email", "dee@acme.com"}, {"lastName", "Bobrow"}})});
  EXPECT_EQ(find(directory, "bob"), (std::vector<std::string>{"u1", "u3"}));

  // A directory made later finds the same from its scan.
  UserDirectory restarted(store);
  EXPECT_EQ(find(restarted, "bob"), (std::vector<std::string>{"u1", "u3"}));
}

TEST_F(UserDirectoryTest, FindsAtMostTheLimitInAddressOrder) {
  std::vector<cloud::Write> writes;
  for (int i = 59; i >= 0; --i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    writes.push_back(setWrite(record("u" + n), {{"email", "user" + n + "@acme.com"}, {"firstName", "User"}}));
  }
  commitNow(store, std::move(writes));
  UserDirectory directory(store);
  const auto found = find(directory, "user", 50);
  ASSERT_EQ(found.size(), 50u);
  EXPECT_EQ(found.front(), "u00");
  EXPECT_EQ(found.back(), "u49");
  EXPECT_EQ(find(directory, "user5").size(), 10u);
  EXPECT_EQ(find(directory, "u", 3), (std::vector<std::string>{"u00", "u01", "u02"}));
}

}  // namespace
}  // namespace kovrel::server
