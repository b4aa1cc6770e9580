// The SQLite document store through its public interface: commit semantics, group commit with
// per-commit savepoints, ordering, durability across reopen, concurrency and queries.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "kovrel/cloud/error.h"
#include "store/sqlite_store.h"
#include "store/stored_fields.h"
#include "store_test_support.h"

namespace kovrel::server {
namespace {

using namespace std::chrono_literals;
using cloud::ArrayUnion;
using cloud::List;
using cloud::Map;
using cloud::Path;
using cloud::Value;
using testing::commitNow;
using testing::deleteWrite;
using testing::mergeWrite;
using testing::refusalOf;
using testing::setWrite;
using testing::TempDir;
using testing::updateWrite;

// Limits each wait, so a callback that never comes fails the test instead of hanging it.
constexpr auto kDeadline = 15s;

// Counts finished commits and lets a test wait for a number of them.
class Completions {
 public:
  // The returned callback keeps a pointer to this object, which must therefore outlive the commits
  // it is passed to.
  CommitCallback callback(std::function<void(std::exception_ptr, const cloud::CommitResult&)> also = {}) {
    return [this, also](std::exception_ptr error, cloud::CommitResult result) {
      // Runs before the count goes up and outside the lock. Once waitFor succeeds, whatever `also`
      // recorded for the counted commits is in place, and `also` is free to take locks of its own.
      if (also) also(error, result);
      std::lock_guard lock(_mutex);
      ++_count;
      if (error) ++_failures;
      _changed.notify_all();
    };
  }
  // Returns false when the deadline passes first. The count is cumulative, so commits that
  // finished before the call are included.
  bool waitFor(int count) {
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, kDeadline, [&] { return _count >= count; });
  }
  int failures() {
    std::lock_guard lock(_mutex);
    return _failures;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  int _count = 0;
  int _failures = 0;
};

// Runs each test on a store in its own folder. The folder is declared first and so outlives the
// store.
class SqliteStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<SqliteStore> store = std::make_unique<SqliteStore>(dir.path());

  void reopen() {
    // Closes the old store before the new one opens. The assignment alone would construct the
    // second store while the first still held the folder.
    store.reset();
    store = std::make_unique<SqliteStore>(dir.path());
  }
};

TEST_F(SqliteStoreTest, WriteKindsFollowTheirRules) {
  const std::string path = "acme.com/users/uids/u1";
  auto created =
      commitNow(*store, {setWrite(path, {{"name", "Ann"}, {"age", 30}, {"profile", Map{{"city", "Oslo"}}}})});
  auto doc = store->get(Path::parse(path));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->version, created.version);
  EXPECT_EQ(doc->createTime, created.commitTime);
  EXPECT_EQ(doc->updateTime, created.commitTime);

  // Merge keeps what it does not name, nested maps included; the creation time stays.
  auto merged = commitNow(*store, {mergeWrite(path, {{"age", 31}, {"profile", Map{{"zip", "0150"}}}})});
  doc = store->get(Path::parse(path));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->fields, (Map{{"name", "Ann"}, {"age", 31}, {"profile", Map{{"city", "Oslo"}, {"zip", "0150"}}}}));
  EXPECT_EQ(doc->createTime, created.commitTime);
  EXPECT_EQ(doc->updateTime, merged.commitTime);
  EXPECT_EQ(doc->version, merged.version);

  // Writes to one path within a commit make one change, from before the commit to after the last.
  auto twice =
      commitNow(*store, {setWrite("acme.com/users/uids/u2", {{"n", 1}}),
                         updateWrite("acme.com/users/uids/u2", {{"m", 2}}), mergeWrite(path, {{"seen", true}})});
  // Three writes give two changes, because the set and the update of u2 are folded into one.
  ASSERT_EQ(twice.changes.size(), 2u);
  // u2 did not exist when the commit began, so there is no state before it, although the update
  // did find the document that the set had just made.
  EXPECT_FALSE(twice.changes[0].before);
  ASSERT_TRUE(twice.changes[0].after);
  EXPECT_EQ(twice.changes[0].after->fields, (Map{{"n", 1}, {"m", 2}}));
  EXPECT_EQ(twice.changes[1].path.str(), path);

  // Set replaces the whole document.
  commitNow(*store, {setWrite(path, {{"name", "Ann B."}})});
  EXPECT_EQ(store->get(Path::parse(path))->fields, (Map{{"name", "Ann B."}}));

  // Update of a missing document is refused and creates nothing.
  EXPECT_EQ(refusalOf(*store, {updateWrite("acme.com/users/uids/nobody", {{"age", 1}})}), cloud::code::kNotFound);
  EXPECT_FALSE(store->get(Path::parse("acme.com/users/uids/nobody")));

  // Add: a generated id set with exists=false; a second add on the same id is refused.
  auto id = cloud::newDocumentId();
  const std::string added = "chats/" + id;
  EXPECT_EQ(refusalOf(*store, {setWrite(added, {{"n", 1}}, testing::mustExist(false))}), "");
  EXPECT_EQ(refusalOf(*store, {setWrite(added, {{"n", 2}}, testing::mustExist(false))}),
            cloud::code::kFailedPrecondition);
  // The refused second add left the value of the first one untouched.
  EXPECT_EQ(store->get(Path::parse(added))->fields, (Map{{"n", 1}}));

  // Delete of a missing document succeeds; of an existing one removes it.
  EXPECT_EQ(refusalOf(*store, {deleteWrite("chats/missing")}), "");
  auto deleted = commitNow(*store, {deleteWrite(added)});
  EXPECT_FALSE(store->get(Path::parse(added)));
  // A delete is reported as a change that has a state before it and none after it.
  ASSERT_EQ(deleted.changes.size(), 1u);
  EXPECT_TRUE(deleted.changes[0].before);
  EXPECT_FALSE(deleted.changes[0].after);
}

TEST_F(SqliteStoreTest, EveryValueKindSurvivesTheStoreAndReopen) {
  // Pairs values that a careless encoding would mix up: 1 with 1.0 and "1", an empty list with an
  // empty map, and a user's own key "$timestamp" with a tag for a timestamp.
  Map fields{
      {"null", nullptr},
      {"bool", true},
      {"int", std::int64_t{9007199254740993}},  // not representable as a double
      {"intOne", 1},
      {"doubleOne", 1.0},
      {"negative", -2.5e-300},
      {"text", "Grüße, 世界"},
      {"timestamp", cloud::Timestamp{1766256816123456}},
      {"geo", cloud::GeoPoint{59.91, 10.75}},
      {"list", cloud::List{1, 1.0, "1", cloud::List{}, Map{}}},
      {"dollarKeys", Map{{"$timestamp", "not a tag"}, {"plain", 2}}},
      {"when", cloud::ServerTime{}},
  };
  auto result = commitNow(*store, {setWrite("kinds/k", fields)});
  fields["when"] = result.commitTime;  // the server time placeholder becomes the commit's time

  // The first pass reads from the store that made the commit, the second from one reopened on the
  // same folder.
  for (int pass = 0; pass < 2; ++pass) {
    auto doc = store->get(Path::parse("kinds/k"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->fields, fields) << "pass " << pass;
    // The number kinds are checked on their own, so the result does not depend on how equality
    // treats 1 and 1.0.
    EXPECT_TRUE(doc->fields.at("intOne").isInteger());
    EXPECT_TRUE(doc->fields.at("doubleOne").isDouble());
    reopen();
  }
}

TEST_F(SqliteStoreTest, AFailingCommitInABatchIsRolledBackAlone) {
  // Hold the writer inside a first commit so that the next ones queue up and form one batch.
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  Completions completions;
  std::mutex orderMutex;
  std::vector<std::string> order;
  std::map<std::string, std::string> outcome;
  std::map<std::string, std::int64_t> versionOf;
  // Makes a callback that records when the named commit finished and how. `name` is captured by
  // value because the callback runs long after this call has returned; the containers are shared
  // by reference.
  auto track = [&](std::string name) {
    return completions.callback([&, name](std::exception_ptr error, const cloud::CommitResult& result) {
      std::lock_guard lock(orderMutex);
      order.push_back(name);
      // Only cloud errors are caught here, so a commit that failed for another reason must arrive
      // already converted to one.
      try {
        if (error) std::rethrow_exception(error);
        outcome[name] = "";
        versionOf[name] = result.version;
      } catch (const cloud::Error& e) {
        outcome[name] = e.code();
      }
    });
  };

  const auto base = store->currentVersion();
  // A check runs as part of its commit, so waiting inside this one keeps the writer busy while the
  // commits below are queued.
  store->commit(
      {setWrite("x/blocker", {{"n", 0}})},
      [&](const std::vector<cloud::DocumentChange>&, ReadView&) {
        entered.set_value();
        releaseFuture.wait();
      },
      track("blocker"));
  // However this test ends, the writer must not stay blocked (the store's destructor waits for it).
  std::shared_ptr<void> releaseAtExit(nullptr, [&](void*) {
    try {
      release.set_value();
    } catch (const std::future_error&) {
    }
  });
  // Waits until the writer is inside the check. Commits queued earlier than that could be taken up
  // together with the blocker.
  ASSERT_EQ(entered.get_future().wait_for(kDeadline), std::future_status::ready);

  store->commit({setWrite("x/a", {{"n", 1}})}, {}, track("a"));
  // The second write fails, so the first must not stay either.
  store->commit({setWrite("x/b", {{"n", 2}}), updateWrite("x/missing", {{"n", 2}})}, {}, track("b"));
  // Refused by its check after its writes were applied.
  store->commit(
      {setWrite("x/c", {{"n", 3}}), deleteWrite("x/a")},
      [](const std::vector<cloud::DocumentChange>&, ReadView&) {
        throw cloud::Error(cloud::code::kPermissionDenied, "no");
      },
      track("c"));
  // Follows two refused commits and must be unaffected by either of them.
  store->commit({setWrite("x/d", {{"n", 4}})}, {}, track("d"));
  // A stale version precondition.
  store->commit({updateWrite("x/d", {{"n", 5}}, testing::atVersion(base + 1))}, {}, track("e"));
  // A check that fails with something other than a cloud error.
  store->commit(
      {setWrite("x/f", {{"n", 6}})},
      [](const std::vector<cloud::DocumentChange>&, ReadView&) { throw std::logic_error("bug"); }, track("f"));
  // Builds on x/a, which the refused commit "c" had deleted before its check threw.
  store->commit({mergeWrite("x/a", {{"m", 7}})}, {}, track("g"));

  releaseAtExit.reset();
  // Eight commits: the blocker and "a" to "g".
  ASSERT_TRUE(completions.waitFor(8));

  // Callbacks come in the order of the commits, and refused ones keep their place in it.
  EXPECT_EQ(order, (std::vector<std::string>{"blocker", "a", "b", "c", "d", "e", "f", "g"}));
  // Looking up a name that never finished would also give "", but the order check above shows that
  // each of them did.
  EXPECT_EQ(outcome["a"], "");
  EXPECT_EQ(outcome["b"], cloud::code::kNotFound);
  EXPECT_EQ(outcome["c"], cloud::code::kPermissionDenied);
  EXPECT_EQ(outcome["d"], "");
  // "d" wrote x/d at base + 3 just before, while "e" expected base + 1.
  EXPECT_EQ(outcome["e"], cloud::code::kFailedPrecondition);
  // The std::logic_error from the check reaches the callback as an internal error.
  EXPECT_EQ(outcome["f"], cloud::code::kInternal);
  EXPECT_EQ(outcome["g"], "");
  // Refused commits take no version.
  EXPECT_EQ(versionOf["blocker"], base + 1);
  EXPECT_EQ(versionOf["a"], base + 2);
  // "b" and "c" lie between "a" and "d" yet leave no gap: "a" has base + 2 and "d" has base + 3.
  EXPECT_EQ(versionOf["d"], base + 3);
  EXPECT_EQ(versionOf["g"], base + 4);
  EXPECT_EQ(store->currentVersion(), base + 4);

  // The value n = 1 shows that the delete in "c" was undone, and m = 7 that "g" merged into the
  // restored document.
  EXPECT_EQ(store->get(Path::parse("x/a"))->fields, (Map{{"n", 1}, {"m", 7}}));
  EXPECT_FALSE(store->get(Path::parse("x/b")));
  EXPECT_FALSE(store->get(Path::parse("x/c")));
  EXPECT_FALSE(store->get(Path::parse("x/f")));
  EXPECT_EQ(store->get(Path::parse("x/d"))->fields, (Map{{"n", 4}}));
}

TEST_F(SqliteStoreTest, VersionsAndCommitTimesFollowCommitOrder) {
  std::mutex mutex;
  std::vector<cloud::CommitResult> observed;
  std::atomic<bool> doneBeforeObserved{false};
  // Registered before the first commit, so the list covers the sequence from its start.
  store->addObserver([&](const cloud::CommitResult& result) {
    std::lock_guard lock(mutex);
    observed.push_back(result);
  });

  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  Completions completions;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Each commit has a path of its own, such as "seq/t3-17", and so produces exactly one
        // change.
        store->commit({setWrite("seq/t" + std::to_string(t) + "-" + std::to_string(i), {{"i", i}})}, {},
                      completions.callback([&](std::exception_ptr, const cloud::CommitResult& result) {
                        std::lock_guard lock(mutex);
                        // Observers append in version order, so a last entry older than this
                        // commit means that its observer has not run yet.
                        if (observed.empty() || observed.back().version < result.version) doneBeforeObserved = true;
                      }));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(completions.waitFor(kThreads * kPerThread));
  EXPECT_EQ(completions.failures(), 0);
  EXPECT_FALSE(doneBeforeObserved) << "a commit was acknowledged before its observers ran";

  std::lock_guard lock(mutex);
  ASSERT_EQ(observed.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (std::size_t i = 0; i < observed.size(); ++i) {
    const auto& result = observed[i];
    // A fresh store counts from 1 without gaps, so the entry at index i has version i + 1.
    EXPECT_EQ(result.version, static_cast<std::int64_t>(i + 1));
    if (i > 0) {
      // Strictly later, even for commits that follow each other faster than a clock may tick.
      EXPECT_GT(result.commitTime, observed[i - 1].commitTime);
    }
    ASSERT_EQ(result.changes.size(), 1u);
    ASSERT_TRUE(result.changes[0].after);
    EXPECT_EQ(result.changes[0].after->version, result.version);
    EXPECT_EQ(result.changes[0].after->updateTime, result.commitTime);
  }
  EXPECT_EQ(store->currentVersion(), kThreads * kPerThread);
}

TEST_F(SqliteStoreTest, ReopenKeepsDocumentsAndContinuesTheSequence) {
  commitNow(*store, {setWrite("r/a", {{"n", 1}})});
  commitNow(*store, {setWrite("r/b", {{"n", 2}})});
  // Both writes share one version, the third of this store, and r/b takes it as its own.
  auto last = commitNow(*store, {deleteWrite("r/a"), mergeWrite("r/b", {{"m", 3}})});

  reopen();
  EXPECT_EQ(store->currentVersion(), last.version);
  EXPECT_FALSE(store->get(Path::parse("r/a")));
  auto b = store->get(Path::parse("r/b"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->fields, (Map{{"n", 2}, {"m", 3}}));
  EXPECT_EQ(b->version, last.version);

  auto next = commitNow(*store, {setWrite("r/c", {})});
  // The sequence goes on at 4 after the reopen and does not start again.
  EXPECT_EQ(next.version, last.version + 1);
  // Commit times must keep rising across a reopen as well, not only within one run.
  EXPECT_GT(next.commitTime, last.commitTime);
}

TEST_F(SqliteStoreTest, LargeCommitsAndCheckpointsKeepEverything) {
  // Each commit writes far more WAL than one write call carries, and together they pass the
  // length at which checkpoints start several times, so pages move into the database file
  // meanwhile and the WAL starts over.
  constexpr int kCommits = 320;
  constexpr int kWrites = cloud::kMaxWritesPerCommit;
  const std::string filler(1500, 'x');
  const auto wal = (std::filesystem::path(dir.path()) / SqliteStore::kFileName).string() + "-wal";
  // Each time the WAL starts over, SQLite writes its header anew with the checkpoint sequence
  // number (bytes 12 to 15, big-endian) one higher.
  const auto walStarts = [&] {
    std::ifstream file(wal, std::ios::binary);
    unsigned char header[16] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    EXPECT_TRUE(file) << "no WAL header in " << wal;
    return (std::uint32_t{header[12]} << 24) | (std::uint32_t{header[13]} << 16) | (std::uint32_t{header[14]} << 8) |
           std::uint32_t{header[15]};
  };
  std::optional<std::uint32_t> startsAtFirst;
  for (int c = 0; c < kCommits; ++c) {
    std::vector<cloud::Write> writes;
    for (int w = 0; w + 1 < kWrites; ++w) {
      writes.push_back(setWrite("big/c" + std::to_string(c) + "w" + std::to_string(w),
                                {{"c", c}, {"w", w}, {"filler", filler + std::to_string(c)}}));
    }
    // The same path again: still one change, from before the commit to after its last write.
    writes.push_back(mergeWrite("big/c" + std::to_string(c) + "w0", {{"again", true}}));
    auto result = commitNow(*store, std::move(writes));
    ASSERT_EQ(result.changes.size(), static_cast<std::size_t>(kWrites - 1));
    EXPECT_FALSE(result.changes[0].before);
    EXPECT_TRUE(result.changes[0].after->fields.contains("again"));
    if (!startsAtFirst) startsAtFirst = walStarts();
  }
  // The WAL must have started over, or it would hold every page written. The writer starts it
  // over only between two batches after the checkpoint thread has copied it, and how far that
  // thread got during the commits above depends on the machine's load: small commits go on until
  // it has (each gives the writer its chance), within a generous deadline.
  int ticks = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (walStarts() == *startsAtFirst && std::chrono::steady_clock::now() < deadline) {
    commitNow(*store, {setWrite("tick/t" + std::to_string(ticks), {{"t", ticks}})});
    ++ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(walStarts(), *startsAtFirst) << "the WAL never started over";
  for (int pass = 0; pass < 2; ++pass) {
    auto docs = store->query(cloud::Query::of(Path::parse("big")));
    ASSERT_EQ(docs.size(), static_cast<std::size_t>(kCommits * (kWrites - 1))) << "pass " << pass;
    for (const auto& doc : docs) {
      auto c = doc.fields.at("c").asInteger();
      EXPECT_EQ(doc.version, c + 1);
      EXPECT_EQ(doc.fields.at("filler").asText(), filler + std::to_string(c));
      EXPECT_EQ(doc.fields.contains("again"), doc.fields.at("w").asInteger() == 0);
    }
    reopen();
  }
  EXPECT_EQ(store->currentVersion(), kCommits + ticks);
}

TEST_F(SqliteStoreTest, DestructionDrainsQueuedCommits) {
  constexpr int kCommits = 300;
  Completions completions;
  for (int i = 0; i < kCommits; ++i) {
    store->commit({setWrite("drain/d" + std::to_string(i), {{"i", i}})}, {}, completions.callback());
  }
  store.reset();  // returns only once every queued commit is done
  // The callbacks have run by now, so this returns without waiting; it would time out if the
  // destructor had dropped a commit.
  ASSERT_TRUE(completions.waitFor(kCommits));
  EXPECT_EQ(completions.failures(), 0);

  store = std::make_unique<SqliteStore>(dir.path());
  // Being acknowledged is not enough: the 300 commits must also be found by a store opened
  // afterwards.
  EXPECT_EQ(store->currentVersion(), kCommits);
  EXPECT_EQ(store->query(cloud::Query::of(Path::parse("drain"))).size(), static_cast<std::size_t>(kCommits));
}

TEST_F(SqliteStoreTest, ConcurrentArrayUnionsKeepEveryValueOnce) {
  const std::string path = "chats/room";
  commitNow(*store, {setWrite(path, {{"members", cloud::List{}}})});

  constexpr int kPerThread = 300;
  Completions completions;
  auto adder = [&](const std::string& prefix) {
    for (int i = 0; i < kPerThread; ++i) {
      // Every value goes in twice, by update and by merge; it must be kept once.
      Value value = prefix + std::to_string(i);
      // The update adds the value and the merge then names it twice in one union, so duplicates
      // are tried both across commits and within one.
      store->commit({updateWrite(path, {{"members", ArrayUnion{{value}}}})}, {}, completions.callback());
      store->commit({mergeWrite(path, {{"members", ArrayUnion{{value, value}}}})}, {}, completions.callback());
    }
  };
  std::thread first(adder, "a");
  std::thread second(adder, "b");
  first.join();
  second.join();
  // Two threads times 300 values times two commits each, 1200 in all.
  ASSERT_TRUE(completions.waitFor(4 * kPerThread));
  EXPECT_EQ(completions.failures(), 0);

  const auto members = store->get(Path::parse(path))->fields.at("members").asList();
  // 1200 commits leave 600 members, 300 from each writer.
  ASSERT_EQ(members.size(), static_cast<std::size_t>(2 * kPerThread));
  std::set<std::string> distinct;
  // Starts at -1 because the first number of each writer is 0.
  int lastA = -1, lastB = -1;
  for (const auto& member : members) {
    const auto& text = member.asText();
    distinct.insert(text);
    // A reference to the counter of the writer that added this member: "a17" is checked against
    // lastA and then stored there. The two writers may interleave freely.
    int& last = text[0] == 'a' ? lastA : lastB;
    int n = std::stoi(text.substr(1));
    EXPECT_GT(n, last) << "values of one writer keep their order";
    last = n;
  }
  EXPECT_EQ(distinct.size(), members.size());
}

TEST_F(SqliteStoreTest, ReadModifyWriteWithVersionPreconditionsIsExact) {
  const auto counter = Path::parse("counters/c");
  commitNow(*store, {setWrite(counter.str(), {{"n", 0}})});

  constexpr int kThreads = 4;
  constexpr int kIncrements = 50;
  std::atomic<int> retries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        // Repeats read and conditional write until the write is accepted, reading the document
        // afresh after each refusal.
        for (;;) {
          auto doc = store->get(counter);
          auto n = doc->fields.at("n").asInteger();
          // The precondition ties the write to the version that was read. If two threads both read
          // n = 5, the first commit moves the version on, and the second is refused and reads 6
          // instead of writing 6 again.
          auto code = refusalOf(*store, {updateWrite(counter.str(), {{"n", n + 1}}, testing::atVersion(doc->version))});
          if (code.empty()) break;
          // Inside the thread's lambda a failed ASSERT ends only that thread's work; the total
          // below then falls short as well.
          ASSERT_EQ(code, cloud::code::kFailedPrecondition);
          ++retries;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with 50 increments each must give 200; one lost update would leave less.
  EXPECT_EQ(store->get(counter)->fields.at("n").asInteger(), kThreads * kIncrements);
  // A missing document is version 0 for a precondition.
  EXPECT_EQ(refusalOf(*store, {setWrite("counters/new", {}, testing::atVersion(0))}), "");
  // The first write created the document, so it is no longer at version 0.
  EXPECT_EQ(refusalOf(*store, {setWrite("counters/new", {}, testing::atVersion(0))}), cloud::code::kFailedPrecondition);
}

TEST_F(SqliteStoreTest, CommitCheckSeesTheCommitsWritesAndItsRefusalWritesNothing) {
  commitNow(*store, {setWrite("accounts/first", {{"isAdmin", true}})});
  const auto before = store->currentVersion();

  std::optional<cloud::Document> seen;
  std::size_t seenInQuery = 0;
  // Keeps what the view showed, so the test can look at it after the commit. The query has no
  // filter and counts each document in accounts.
  auto refuseSecondAdmin = [&](const std::vector<cloud::DocumentChange>& changes, ReadView& view) {
    ASSERT_EQ(changes.size(), 1u);
    seen = view.get(changes[0].path);
    auto admins = view.query(cloud::Query::of(Path::parse("accounts")));
    seenInQuery = admins.size();
    if (admins.size() > 1) throw cloud::Error(cloud::code::kPermissionDenied, "one admin only");
  };
  // Together with accounts/first the view holds two documents, which is more than one, so the
  // check throws.
  EXPECT_EQ(refusalOf(*store, {setWrite("accounts/second", {{"isAdmin", true}})}, refuseSecondAdmin),
            cloud::code::kPermissionDenied);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->fields, (Map{{"isAdmin", true}}));
  // The query includes the document being added, although it was not yet committed.
  EXPECT_EQ(seenInQuery, 2u);
  EXPECT_FALSE(store->get(Path::parse("accounts/second")));
  EXPECT_EQ(store->currentVersion(), before);

  // The delete leaves no accounts in the view, so the same check accepts this commit.
  EXPECT_EQ(refusalOf(*store, {deleteWrite("accounts/first")}, refuseSecondAdmin), "");
  EXPECT_FALSE(seen);  // the view shows the commit's own delete
  // One more than before: the refused commit used no version.
  EXPECT_EQ(store->currentVersion(), before + 1);
}

TEST_F(SqliteStoreTest, QueriesFetchTheirCollectionOrGroup) {
  std::vector<cloud::Write> writes;
  auto message = [](int timestamp, bool isRead) { return Map{{"timestamp", timestamp}, {"isRead", isRead}}; };
  // Timestamps do not follow the ids (m2 has 30, m3 has 20), so path order and time order can be
  // told apart. "messagesx" begins like "messages" but is another collection.
  writes.push_back(setWrite("chats/r1", {{"title", "one"}}));
  writes.push_back(setWrite("chats/r1/messages/m1", message(10, false)));
  writes.push_back(setWrite("chats/r1/messages/m2", message(30, true)));
  writes.push_back(setWrite("chats/r1/messages/m3", message(20, false)));
  writes.push_back(setWrite("chats/r1/messages/m4", message(40, false)));
  writes.push_back(setWrite("chats/r2/messages/m5", message(50, false)));
  writes.push_back(setWrite("other/r1/messages/m6", message(60, false)));
  writes.push_back(setWrite("chats/r1/messagesx/m7", message(70, false)));
  commitNow(*store, writes);

  auto paths = [](const std::vector<cloud::Document>& docs) {
    std::vector<std::string> out;
    for (const auto& doc : docs) out.push_back(doc.path.str());
    return out;
  };

  auto room = cloud::Query::of(Path::parse("chats/r1/messages"));
  // Without an order the result comes by path, not by timestamp.
  EXPECT_EQ(paths(store->query(room)), (std::vector<std::string>{"chats/r1/messages/m1", "chats/r1/messages/m2",
                                                                 "chats/r1/messages/m3", "chats/r1/messages/m4"}));
  // chats/r2 has a message below it but was never written itself, so it is not a document of
  // chats.
  EXPECT_EQ(paths(store->query(cloud::Query::of(Path::parse("chats")))), (std::vector<std::string>{"chats/r1"}));
  EXPECT_TRUE(store->query(cloud::Query::of(Path::parse("nothing"))).empty());

  auto unread = room;
  unread.filters.push_back({"isRead", cloud::Filter::Op::Equal, false});
  unread.orderBy = cloud::OrderBy{"timestamp", true};
  unread.limit = 2;
  // m1, m3 and m4 are unread with times 10, 20 and 40. Latest first and limited to two, that
  // leaves m4 and m3.
  EXPECT_EQ(paths(store->query(unread)), (std::vector<std::string>{"chats/r1/messages/m4", "chats/r1/messages/m3"}));

  // A group takes in collections named "messages" under any parent, here chats/r1, chats/r2 and
  // other/r1.
  auto group = cloud::Query::group("messages");
  group.filters.push_back({"timestamp", cloud::Filter::Op::GreaterOrEqual, 30});
  // m2 is exactly at the bound of 30 and is included; m7 has 70 but belongs to "messagesx".
  EXPECT_EQ(paths(store->query(group)), (std::vector<std::string>{"chats/r1/messages/m2", "chats/r1/messages/m4",
                                                                  "chats/r2/messages/m5", "other/r1/messages/m6"}));
}

// A read that leaves the fields encoded finds the documents, and the order, that the whole read
// finds, each holding decoded only what its query filters and orders by.
TEST_F(SqliteStoreTest, StoredQueriesFindWhatWholeQueriesFind) {
  std::vector<cloud::Write> writes;
  for (int i = 0; i < 40; ++i) {
    Map fields{{"timestamp", cloud::Timestamp{1'000'000 * (i % 7)}},
               {"text", "message " + std::to_string(i)},
               {"meta", Map{{"rank", i % 5}, {"note", "n"}}}};
    if (i % 3 == 0) fields["readBy"] = List{"a@x.com"};
    if (i % 4 == 0) fields["readBy"] = List{"b@x.com", "a@x.com"};
    if (i % 10 == 0) fields["$kind"] = "tagged";  // stored inside "$map"
    if (i % 13 == 0) fields.erase("timestamp");
    writes.push_back(setWrite("rooms/r" + std::to_string(i % 2) + "/messages/m" + std::to_string(100 + i), fields));
  }
  commitNow(*store, writes);

  const auto room = cloud::Query::of(Path::parse("rooms/r0/messages"));
  auto newest = room;
  newest.orderBy = cloud::OrderBy{"timestamp", true};
  auto unread = newest;
  unread.filters.push_back({"readBy", cloud::Filter::Op::ArrayLacks, "a@x.com"});
  auto ranked = cloud::Query::group("messages");
  ranked.filters.push_back({"meta.rank", cloud::Filter::Op::GreaterOrEqual, 2});
  ranked.orderBy = cloud::OrderBy{"meta.rank", false};
  ranked.limit = 7;
  auto kinds = room;
  kinds.filters.push_back({"$kind", cloud::Filter::Op::Equal, "tagged"});

  for (const auto& query : {room, newest, unread, ranked, kinds}) {
    const auto whole = store->queryVersioned(query);
    const auto stored = store->queryStored(query);
    EXPECT_EQ(stored.version, whole.version);
    ASSERT_EQ(stored.documents.size(), whole.documents.size());
    EXPECT_FALSE(whole.documents.empty());
    for (std::size_t i = 0; i < whole.documents.size(); ++i) {
      auto doc = stored.documents[i].document;
      ASSERT_FALSE(stored.documents[i].encoded.empty());
      for (const auto& [name, value] : doc.fields) {
        EXPECT_TRUE(name == "timestamp" || name == "readBy" || name == "meta" || name == "$kind") << name;
      }
      doc.fields = decodeStoredFields(stored.documents[i].encoded, doc.path.str());
      EXPECT_EQ(doc, whole.documents[i]) << i;
    }
  }
}

TEST_F(SqliteStoreTest, ReadsSeeEveryAcknowledgedCommitFromAnyThread) {
  constexpr int kCommits = 200;
  std::atomic<int> stale{0};
  Completions completions;
  for (int i = 0; i < kCommits; ++i) {
    // Captured by value below, because this variable is gone by the time the callback runs.
    auto path = Path::parse("seen/d" + std::to_string(i));
    store->commit({setWrite(path.str(), {{"i", i}})}, {},
                  completions.callback([&, path](std::exception_ptr, const cloud::CommitResult&) {
                    // Read from another thread once the commit is acknowledged, as a request handler would.
                    std::thread reader([&, path] {
                      if (!store->get(path)) ++stale;
                    });
                    // Joined before the commit is counted, so `stale` is final once waitFor
                    // returns. The read must be able to finish while this callback is still
                    // running, or both would wait for each other.
                    reader.join();
                  }));
  }
  ASSERT_TRUE(completions.waitFor(kCommits));
  EXPECT_EQ(stale, 0);
}

TEST_F(SqliteStoreTest, VersionedReadsMatchTheirVersionExactly) {
  // Every commit writes the same document, so a snapshot at version v holds it at version v.
  const auto path = Path::parse("live/doc");
  constexpr int kCommits = 300;
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; i < kCommits; ++i) commitNow(*store, {setWrite(path.str(), {{"i", i}})});
    writing = false;
  });
  int reads = 0;
  // Differences are noted here and checked after the join. Leaving the test while the writer
  // thread was still joinable would terminate the program.
  std::string mismatch;
  // Reads for as long as the writer runs, but at least once if it finishes first, and stops at the
  // first mismatch.
  while ((writing || reads == 0) && mismatch.empty()) {
    auto got = store->getVersioned(path);
    // Before the first commit there is no document and nothing to compare.
    if (got.document && got.document->version != got.version) {
      mismatch = "get: document at " + std::to_string(got.document->version) + ", read as " +
                 std::to_string(got.version);
    }
    // The collection holds a single document, so the first result stands for the whole snapshot.
    auto listed = store->queryVersioned(cloud::Query::of(Path::parse("live")));
    if (!listed.documents.empty() && listed.documents[0].version != listed.version) {
      mismatch = "query: document at " + std::to_string(listed.documents[0].version) + ", read as " +
                 std::to_string(listed.version);
    }
    ++reads;
  }
  writer.join();
  EXPECT_EQ(mismatch, "");
  EXPECT_EQ(store->getVersioned(path).version, kCommits);
}

// A batch is visible to reads from inside its COMMIT on, before the sync thread has synced it;
// a read that may have seen it waits for that sync, so none returns a version beyond the durable
// one (currentVersion()).
TEST_F(SqliteStoreTest, ReadsNeverReturnCommitsThatAreNotDurableYet) {
  constexpr int kWriters = 8;
  constexpr int kCommitsEach = 100;
  const auto path = Path::parse("durable/doc");
  std::atomic<int> writing{kWriters};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kCommitsEach; ++i) commitNow(*store, {setWrite(path.str(), {{"w", w}, {"i", i}})});
      --writing;
    });
  }
  std::string ahead;
  const auto check = [&](const char* what, std::int64_t version) {
    auto durable = store->currentVersion();
    if (version > durable && ahead.empty()) {
      ahead = std::string(what) + " returned version " + std::to_string(version) + ", durable " +
              std::to_string(durable);
    }
  };
  int reads = 0;
  while ((writing > 0 || reads == 0) && ahead.empty()) {
    check("getVersioned", store->getVersioned(path).version);
    check("queryVersioned", store->queryVersioned(cloud::Query::of(Path::parse("durable"))).version);
    if (auto doc = store->get(path)) check("get", doc->version);
    for (const auto& doc : store->query(cloud::Query::of(Path::parse("durable")))) check("query", doc.version);
    ++reads;
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(ahead, "");
  EXPECT_EQ(store->currentVersion(), kWriters * kCommitsEach);
}

// Files from before documents_by_key had an index on (parent, doc_id) and one on collection_id;
// opening one replaces them, and every document stays reachable by path, collection and group.
TEST_F(SqliteStoreTest, OpensAFileWithTheEarlierIndexes) {
  commitNow(*store, {setWrite("chats/r1/messages/m1", {{"i", 1}})});
  store.reset();
  const auto file = dir.path() + "/" + SqliteStore::kFileName;
  const auto sql = [&](const char* statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  };
  sql("DROP INDEX documents_by_key;"
      "CREATE UNIQUE INDEX documents_by_path ON documents(parent, doc_id);"
      "CREATE INDEX documents_by_collection_id ON documents(collection_id);");

  store = std::make_unique<SqliteStore>(dir.path());
  ASSERT_TRUE(store->get(Path::parse("chats/r1/messages/m1")));
  commitNow(*store, {setWrite("chats/r1/messages/m1", {{"i", 2}})});  // an update in place
  commitNow(*store, {setWrite("chats/r2/messages/m2", {{"i", 3}})});
  EXPECT_EQ(store->get(Path::parse("chats/r1/messages/m1"))->fields, (Map{{"i", 2}}));
  EXPECT_EQ(store->query(cloud::Query::of(Path::parse("chats/r1/messages"))).size(), 1u);
  EXPECT_EQ(store->query(cloud::Query::group("messages")).size(), 2u);
  store.reset();

  std::vector<std::string> indexes;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'documents'"
                               " AND sql IS NOT NULL ORDER BY name", -1, &stmt, nullptr),
            SQLITE_OK);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(indexes, (std::vector<std::string>{"documents_by_key"}));
}

TEST(SqliteStoreOpenTest, RefusesWhatItCannotOpenWithAClearMessage) {
  TempDir dir;
  const std::string notAFolder = dir.path() + "/plain-file";
  std::ofstream(notAFolder) << "x";
  // The braces matter: with parentheses the statement would declare a variable named notAFolder
  // and never use the path.
  EXPECT_THROW(SqliteStore{notAFolder}, std::runtime_error);

  const std::string garbage = dir.path() + "/garbage";
  std::filesystem::create_directory(garbage);
  // Puts 4096 bytes of plain text where the store expects its database file.
  std::ofstream(garbage + "/" + SqliteStore::kFileName) << std::string(4096, 'g');
  try {
    SqliteStore store(garbage);
    FAIL() << "opened a file that is not a database";
  } catch (const std::runtime_error& e) {
    // The message has to name the file, so that whoever reads it knows what could not be opened.
    EXPECT_NE(std::string(e.what()).find(SqliteStore::kFileName), std::string::npos) << e.what();
  }
}

TEST(CommitAsyncTest, ResumesOnTheCallersExecutorAndRethrowsRefusals) {
  TempDir dir;
  SqliteStore store(dir.path());
  boost::asio::io_context io;
  std::thread::id resumedOn;
  std::string refusal;
  cloud::CommitResult result;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        std::vector<cloud::Write> first{setWrite("a/b", {{"n", 1}})};
        result = co_await commitAsync(store, std::move(first));
        // Records where the coroutine goes on after the commit. The test expects the thread that
        // runs `io`, not one belonging to the store.
        resumedOn = std::this_thread::get_id();
        try {
          std::vector<cloud::Write> second{updateWrite("a/missing", {{"n", 1}})};
          // A refusal comes out of co_await as an exception, so a coroutine handles it with an
          // ordinary catch.
          co_await commitAsync(store, std::move(second));
        } catch (const cloud::Error& e) {
          refusal = e.code();
        }
      },
      boost::asio::detached);
  io.run();  // returns once the coroutine is done: the pending commits keep it running
  // io.run() was called on the test's own thread, so the coroutine must have resumed there.
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
  // This is the first commit of a new store, and the refused second one does not change the
  // result.
  EXPECT_EQ(result.version, 1);
  EXPECT_EQ(refusal, cloud::code::kNotFound);
}

TEST(CommitAsyncTest, ManyCoroutinesOnStrandsOfAThreadPool) {
  // The server's shape: each connection's coroutine on its own strand, several io threads.
  TempDir dir;
  SqliteStore store(dir.path());
  boost::asio::io_context io;
  constexpr int kCoroutines = 40;
  constexpr int kCommitsEach = 25;
  std::atomic<int> committed{0};
  std::atomic<int> finished{0};
  for (int c = 0; c < kCoroutines; ++c) {
    // A strand keeps the steps of one coroutine from running at the same time, although four
    // threads serve the same io_context.
    boost::asio::any_io_executor strand = boost::asio::make_strand(io);
    boost::asio::co_spawn(
        strand,
        [&, c]() -> boost::asio::awaitable<void> {
          for (int i = 0; i < kCommitsEach; ++i) {
            // Each coroutine rewrites its own document, so the commits compete for the writer and
            // not for a path.
            std::vector<cloud::Write> writes{setWrite("pool/c" + std::to_string(c), {{"i", i}})};
            auto result = co_await commitAsync(store, std::move(writes));
            if (result.version > 0) ++committed;
          }
          ++finished;
        },
        boost::asio::detached);
  }
  std::vector<std::thread> threads;
  // The threads start only after the coroutines are spawned; run() would return at once on a
  // context without work.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(finished, kCoroutines);
  // 40 coroutines with 25 commits each give 1000. A commit that threw would have ended its
  // coroutine early and left both counters short.
  EXPECT_EQ(committed, kCoroutines * kCommitsEach);
}

}  // namespace
}  // namespace kovrel::server
