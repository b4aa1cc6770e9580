// The usage figures over a real store and file storage: the stored size of documents, each
// company's figures as commits and uploads go, and the same figures from the start-up scan.

#include <gtest/gtest.h>

#include <string>

#include "functions/portal_functions.h"
#include "functions/usage.h"
#include "storage/file_storage.h"
#include "store/sqlite_store.h"
#include "store_test_support.h"

namespace kovrel::server {
namespace {

using testing::commitNow;
using testing::deleteWrite;
using testing::mergeWrite;
using testing::setWrite;

cloud::Document documentOf(const std::string& path, cloud::Map fields) {
  cloud::Document document;
  document.path = cloud::Path::parse(path);
  document.fields = std::move(fields);
  return document;
}

TEST(StoredSize, CountsThePathTheKeysAndEachKindOfValue) {
  // The path acme.com/notes: 9 + 6 + 16; the document: 32.
  constexpr std::int64_t kEmpty = 31 + 32;
  struct Case {
    const char* what;
    cloud::Map fields;
    std::int64_t fieldBytes;  // keys "k" count 2 each
  };
  const Case cases[] = {
      {"nothing", {}, 0},
      {"a text counts its bytes and one", {{"k", "abc"}}, 2 + 4},
      {"UTF-8 bytes, not characters", {{"k", "äö"}}, 2 + 5},
      {"null and bool", {{"k", nullptr}, {"l", true}}, 2 + 1 + 2 + 1},
      {"integer, double and timestamp", {{"a", 1}, {"b", 2.5}, {"c", cloud::Timestamp{7}}}, 3 * (2 + 8)},
      {"a geographic point", {{"k", cloud::GeoPoint{1.0, 2.0}}}, 2 + 16},
      {"a list sums its elements", {{"k", cloud::List{1, "ab"}}}, 2 + 8 + 3},
      {"a map counts its keys too", {{"k", cloud::Map{{"inner", 1}}}}, 2 + 6 + 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storedSize(documentOf("acme.com/notes", c.fields)), kEmpty + c.fieldBytes) << c.what;
  }
}

TEST(Figures, MegabytesAndGigabytesWithTwoDigits) {
  EXPECT_EQ(megabytes(0), "0.00");
  EXPECT_EQ(megabytes(3 << 20), "3.00");
  EXPECT_EQ(megabytes((1536LL << 20) + (1 << 19)), "1536.50");
  EXPECT_EQ(gigabytes((1536LL << 20) + (1 << 19)), "1.50");
  EXPECT_EQ(megabytes(5243), "0.01");  // rounded, not cut
}

class UsageMeterTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  SqliteStore store{dir.path()};
  FileStorage files{dir.path()};

  static std::int64_t size(const std::string& path, cloud::Map fields) {
    return storedSize(documentOf(path, std::move(fields)));
  }
};

TEST_F(UsageMeterTest, FollowsCommitsAndUploadsPerCompanyAndStartsFromAScan) {
  const cloud::Map ann = {{"email", "ann@acme.com"}, {"firstName", "Ann"}};
  const cloud::Map note = {{"text", std::string(1000, 'x')}};
  commitNow(store, {setWrite("acme.com/users/uids/ann", ann)});  // before the meter starts

  UsageMeter meter;
  meter.start(store, files);
  EXPECT_EQ(meter.company("acme.com").documentBytes, size("acme.com/users/uids/ann", ann));

  commitNow(store, {setWrite("acme.com/notes", note), setWrite("other.org/notes", note),
                    setWrite("master_admin_control/acme.com", {{"max_user_allowed", 10}})});
  const auto acme = size("acme.com/users/uids/ann", ann) + size("acme.com/notes", note);
  EXPECT_EQ(meter.company("acme.com").documentBytes, acme);
  EXPECT_EQ(meter.company("other.org").documentBytes, size("other.org/notes", note));
  EXPECT_EQ(meter.total().documentBytes, acme + size("other.org/notes", note) +
                                             size("master_admin_control/acme.com", {{"max_user_allowed", 10}}));

  // A merge grows the document by what it adds; a delete takes all of it away.
  commitNow(store, {mergeWrite("acme.com/users/uids/ann", {{"lastName", "Lee"}})});
  EXPECT_EQ(meter.company("acme.com").documentBytes, acme + 9 + 4);
  commitNow(store, {deleteWrite("acme.com/notes")});
  EXPECT_EQ(meter.company("acme.com").documentBytes, acme + 13 - size("acme.com/notes", note));

  // Files: a company's group attachments and pictures; a replaced object counts its new size.
  files.putBytes(cloud::Path::parse("profile_images/acme.com/ann.jpg"), std::string(3 << 20, 'p'), "image/jpeg");
  files.putBytes(cloud::Path::parse("group_chats/acme.com/Team/g1/uploads/a.txt"), std::string(100, 'a'), "text/plain");
  files.putBytes(cloud::Path::parse("Kovrel_App/1.png"), std::string(50, 's'), "image/png");  // no company's
  EXPECT_EQ(meter.company("acme.com").fileBytes, (3 << 20) + 100);
  files.putBytes(cloud::Path::parse("group_chats/acme.com/Team/g1/uploads/a.txt"), std::string(40, 'a'), "text/plain");
  EXPECT_EQ(meter.company("acme.com").fileBytes, (3 << 20) + 40);
  EXPECT_TRUE(files.remove(cloud::Path::parse("profile_images/acme.com/ann.jpg")));
  EXPECT_FALSE(files.remove(cloud::Path::parse("profile_images/acme.com/ann.jpg")));
  EXPECT_EQ(meter.company("acme.com").fileBytes, 40);
  EXPECT_EQ(meter.total().fileBytes, 40);
  EXPECT_EQ(meter.company("nobody.net").documentBytes, 0);

  // A meter started afresh over the same stores finds the same figures.
  FileStorage reopened{dir.path()};
  UsageMeter again;
  again.start(store, reopened);
  EXPECT_EQ(again.company("acme.com").documentBytes, meter.company("acme.com").documentBytes);
  EXPECT_EQ(again.company("acme.com").fileBytes, 40);
  EXPECT_EQ(again.total().documentBytes, meter.total().documentBytes);
}

}  // namespace
}  // namespace kovrel::server
