// The operators' commands, run as the program runs them: an argument vector and an exit status.

#include <gtest/gtest.h>

#include <fstream>

#include "accounts/sqlite_account_store.h"
#include "kovrel/cloud/wire.h"
#include "operators/operators.h"
#include "storage/file_storage.h"
#include "store/sqlite_store.h"
#include "store_test_support.h"

namespace kovrel::server {
namespace {

int run(int (*command)(int, char**), std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return command(static_cast<int>(arguments.size()), argv.data());
}

class SetKeyTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  const std::string user = "acme.com/users/uids/u1";

  void SetUp() override {
    SqliteStore store(dir.path());
    testing::commitNow(store, {testing::setWrite(user, {{"email", "ann@acme.com"}, {"profile", cloud::Map{{"a", 1}}}})});
  }
  std::optional<cloud::Document> stored() {
    SqliteStore store(dir.path());
    return store.get(cloud::Path::parse(user));
  }
};

TEST_F(SetKeyTest, MergesOneKeyAndPrintsTheDocument) {
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(run(operators::runSetKey, {"set-key", "--data", dir.path(), user, "isMaster", "true"}), 0);
  const auto printed = cloud::wire::decodeDocument(nlohmann::json::parse(::testing::internal::GetCapturedStdout()));
  EXPECT_EQ(printed.fields.at("isMaster"), cloud::Value(true));
  EXPECT_EQ(printed.fields.at("email"), cloud::Value("ann@acme.com"));

  // A dotted key sets a key inside a map and keeps the map's others; a created document works too.
  ASSERT_EQ(run(operators::runSetKey, {"set-key", "--data=" + dir.path(), user, "profile.b", "2.5"}), 0);
  ASSERT_EQ(run(operators::runSetKey, {"set-key", "--data", dir.path(), "acme.com/settings", "n", "-3"}), 0);

  const auto document = stored();
  ASSERT_TRUE(document);
  EXPECT_EQ(document->fields.at("isMaster"), cloud::Value(true));
  EXPECT_EQ(document->fields.at("profile"), cloud::Value(cloud::Map{{"a", 1}, {"b", 2.5}}));
  SqliteStore store(dir.path());
  auto created = store.get(cloud::Path::parse("acme.com/settings"));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->fields.at("n"), cloud::Value(-3));
}

// Bad input is refused with a message and changes nothing.
TEST_F(SetKeyTest, RefusesBadInput) {
  const auto before = stored();
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"set-key", "--data", dir.path(), user, "isMaster"}, 2},
      {{"set-key", "--data", dir.path(), user, "k", "true", "extra"}, 2},
      {{"set-key", "--bogus", dir.path(), user, "k", "true"}, 2},
      {{"set-key", user, "k", "true"}, 1},  // no --data
      {{"set-key", "--data", dir.path() + "/nope", user, "k", "true"}, 1},
      {{"set-key", "--data", dir.path(), "acme.com/users/uids", "k", "true"}, 1},  // a collection
      {{"set-key", "--data", dir.path(), "acme.com/../x/y", "k", "true"}, 1},
      {{"set-key", "--data", dir.path(), user, "k", "yes"}, 1},  // not JSON
      {{"set-key", "--data", dir.path(), user, "k", R"({"$nope": 1})"}, 1},
      {{"set-key", "--data", dir.path(), user, "a..b", "1"}, 1},
      {{"set-key", "--data", dir.path(), user, "", "1"}, 1},
  };
  for (const auto& [arguments, status] : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(operators::runSetKey, arguments), status) << ::testing::PrintToString(arguments);
    EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  }
  EXPECT_EQ(stored(), before);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/nope"));
}

TEST(ListAccountsTest, PrintsOneLinePerAccountOldestFirst) {
  testing::TempDir dir;
  EXPECT_EQ(run(operators::runListAccounts, {"list-accounts", "--data", dir.path()}), 1);  // no accounts.db yet
  {
    accounts::SqliteAccountStore store(std::filesystem::path(dir.path()) / "accounts.db");
    accounts::AccountRecord bob;
    bob.uid = "uidBob";
    bob.email = "bob@acme.com";
    bob.emailKey = "bob@acme.com";
    bob.passwordHash = "not printed";
    bob.disabled = true;
    bob.created = 2'000'000;
    accounts::AccountRecord ann = bob;
    ann.uid = "uidAnn";
    ann.email = "Ann@acme.com";
    ann.emailKey = "ann@acme.com";
    ann.disabled = false;
    ann.created = 1'000'000;
    store.insertAccount(bob);
    store.insertAccount(ann);
  }
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(run(operators::runListAccounts, {"list-accounts", "--data", dir.path()}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "uidAnn\tAnn@acme.com\tfalse\t1970-01-01T00:00:01.000000Z\n"
            "uidBob\tbob@acme.com\ttrue\t1970-01-01T00:00:02.000000Z\n");
  EXPECT_EQ(run(operators::runListAccounts, {"list-accounts", "--data", dir.path(), "extra"}), 2);
}

}  // namespace
}  // namespace kovrel::server

namespace kovrel::server {
namespace {

TEST(PutSlidesTest, StoresPicturesUnderTheirNamesAndRefusesAnythingElse) {
  testing::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& bytes) {
    const std::string file = dir.path() + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  };
  const auto png = write("2-change.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  const auto jpeg = write("1-create.jpg", "\xFF\xD8\xFF\xE0 rest");
  const auto text = write("notes.png", "not a picture");

  ::testing::internal::CaptureStdout();
  ASSERT_EQ(run(operators::runPutSlides, {"put-slides", "--data", dir.path(), png, jpeg}), 0);
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(operators::runPutSlides, {"put-slides", "--data", dir.path(), text}), 1);
  EXPECT_EQ(run(operators::runPutSlides, {"put-slides", "--data", dir.path() + "/missing", png}), 1);
  EXPECT_EQ(run(operators::runPutSlides, {"put-slides", "--data", dir.path()}), 2);
  ::testing::internal::GetCapturedStderr();

  FileStorage storage(dir.path());
  const auto listing = storage.list(cloud::Path::parse("Kovrel_App"));
  ASSERT_EQ(listing.items.size(), 2u);
  EXPECT_EQ(listing.items[0].path.str(), "Kovrel_App/1-create.jpg");
  EXPECT_EQ(listing.items[0].contentType, "image/jpeg");
  EXPECT_EQ(listing.items[1].path.str(), "Kovrel_App/2-change.png");
  EXPECT_EQ(listing.items[1].contentType, "image/png");
}

}  // namespace
}  // namespace kovrel::server
