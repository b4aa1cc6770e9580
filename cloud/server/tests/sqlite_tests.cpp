// The SQLite wrapper that every database of the server uses: values come back as they were bound,
// and failures carry a code that says whether trying again may help.

#include "common/sqlite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/sqlite_page_cache.h"

#include "kovrel/cloud/error.h"
#include "store_test_support.h"

namespace kovrel::server::sqlite {
namespace {

using kovrel::server::testing::TempDir;

TEST(SqliteTest, ValuesComeBackAsBound) {
  TempDir dir;
  Database db(dir.path() + "/values.db", Options{.name = "Test database"});
  db.useDurableWal();
  db.exec("CREATE TABLE t(k INTEGER PRIMARY KEY, i INTEGER, s TEXT, b BLOB)");
  Statement insert(db, "INSERT INTO t(k, i, s, b) VALUES(?1, ?2, ?3, ?4)");
  Statement select(db, "SELECT i, s, b, s IS NULL, b IS NULL FROM t WHERE k = ?1");

  const std::vector<std::uint8_t> bytes = {0, 1, 0xff, 0};
  const std::string withNul("a\0b", 3);
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  sqlite::Run(insert).bind(1, std::int64_t{1}).bind(2, kMin).bind(3, withNul).bind(4, bytes).execute();
  sqlite::Run(insert).bind(1, std::int64_t{2}).bind(2, kMax).bindNull(3).bindNull(4).execute();
  EXPECT_EQ(sqlite::Run(insert)
                .bind(1, std::int64_t{3})
                .bind(3, std::string_view())
                .bind(4, std::span<const std::uint8_t>())
                .execute(),
            1);

  {
    sqlite::Run row(select);
    row.bind(1, std::int64_t{1});
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.integer(0), kMin);
    EXPECT_EQ(row.text(1), withNul);
    EXPECT_EQ(std::vector<std::uint8_t>(row.blob(2).begin(), row.blob(2).end()), bytes);
    EXPECT_FALSE(row.next());
  }
  {
    sqlite::Run row(select);
    row.bind(1, std::int64_t{2});
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.integer(0), kMax);
    EXPECT_EQ(row.integer(3), 1);  // NULL reads as empty, and stays NULL in the file
    EXPECT_EQ(row.integer(4), 1);
    EXPECT_TRUE(row.text(1).empty());
    EXPECT_TRUE(row.blob(2).empty());
  }
  {
    // Empty text and blobs are values, not NULL; the statement left mid-way by the Run before is
    // reusable.
    sqlite::Run row(select);
    row.bind(1, std::int64_t{3});
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.integer(3), 0);
    EXPECT_EQ(row.integer(4), 0);
  }
  EXPECT_FALSE(db.inTransaction());
}

TEST(SqliteTest, FailuresNameTheDatabaseAndSayWhetherTheyMayPass) {
  TempDir dir;
  const std::string file = dir.path() + "/locked.db";
  Database holder(file, Options{.name = "Holder"});
  holder.useDurableWal();
  holder.exec("CREATE TABLE t(k INTEGER PRIMARY KEY)");
  Database waiter(file, Options{.name = "Waiter", .busyTimeoutMs = 0});

  auto codeOf = [](auto action) -> std::string {
    try {
      action();
    } catch (const cloud::Error& error) {
      EXPECT_NE(std::string(error.what()).find("Waiter"), std::string::npos) << error.what();
      return error.code();
    }
    return "none";
  };
  {
    Transaction held(holder);
    // Another connection's write lock: busy, which passes once the holder is done.
    EXPECT_EQ(codeOf([&] { Transaction(waiter).commit(); }), cloud::code::kUnavailable);
    Statement insert(waiter, "INSERT INTO t(k) VALUES(1)");
    EXPECT_EQ(codeOf([&] { sqlite::Run(insert).execute(); }), cloud::code::kUnavailable);
  }
  // Faults of the program or the file do not pass by waiting.
  EXPECT_EQ(codeOf([&] { Statement(waiter, "SELEKT 1"); }), cloud::code::kInternal);
  Statement insert(waiter, "INSERT INTO t(k) VALUES(?1)");
  sqlite::Run(insert).bind(1, std::int64_t{7}).execute();
  EXPECT_EQ(codeOf([&] { sqlite::Run(insert).bind(1, std::int64_t{7}).execute(); }), cloud::code::kInternal);
  EXPECT_EQ(codeOf([&] { Database(dir.path() + "/missing/x.db", Options{.name = "Waiter", .create = false}); }),
            cloud::code::kUnavailable);
}

// The page cache that keeps the B-tree's temporary page number aside: page splits and merges
// (which renumber pages through it) keep every row, on small pages that split often and a cache
// too small to hold them all, with savepoints rolled back among the commits.
TEST(SqliteTest, PageCacheKeepsEveryRowThroughSplitsAndMerges) {
  TempDir dir;
  const std::string file = dir.path() + "/splits.db";
  Database db(file, Options{.name = "Test database"});
  EXPECT_TRUE(installPageCache());  // installed before the first open
  db.exec("PRAGMA page_size=512");
  db.useDurableWal();
  db.exec("PRAGMA cache_size=40");
  db.exec("CREATE TABLE t(k TEXT NOT NULL, v TEXT NOT NULL)");
  db.exec("CREATE UNIQUE INDEX t_by_k ON t(k)");
  Statement put(db, "INSERT INTO t(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v");
  Statement drop(db, "DELETE FROM t WHERE k = ?1");

  std::map<std::string, std::string> model;
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    Transaction transaction(db);
    for (int i = 0; i < 200; ++i) {
      const std::string key = "room" + std::to_string(random() % 8) + "/" + std::to_string(random() % 5000);
      if (random() % 4 == 0) {
        sqlite::Run(drop).bind(1, key).execute();
        model.erase(key);
      } else {
        const std::string value(20 + random() % 60, static_cast<char>('a' + random() % 26));
        sqlite::Run(put).bind(1, key).bind(2, value).execute();
        model[key] = value;
      }
    }
    if (round % 10 == 9) {  // writes rolled back leave the file as it was
      db.exec("SAVEPOINT undone");
      for (int i = 0; i < 300; ++i) sqlite::Run(put).bind(1, "undone" + std::to_string(i)).bind(2, "x").execute();
      db.exec("ROLLBACK TO undone");
      db.exec("RELEASE undone");
    }
    transaction.commit();
  }

  Database reader(file, Options{.name = "Reader"});
  EXPECT_EQ(reader.firstText("PRAGMA integrity_check"), "ok");
  Statement all(reader, "SELECT k, v FROM t ORDER BY k");
  std::map<std::string, std::string> stored;
  for (sqlite::Run row(all); row.next();) stored.emplace(row.text(0), row.text(1));
  EXPECT_EQ(stored, model);
}

}  // namespace
}  // namespace kovrel::server::sqlite
