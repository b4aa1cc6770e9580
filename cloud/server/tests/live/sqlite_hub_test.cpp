// The hub on the embedded store: several writers commit at once, each listener's own writes
// included, and every list ends where the store is.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "live/hub.h"
#include "live/messages.h"
#include "live/result.h"
#include "live_support.h"
#include "store/sqlite_store.h"

namespace kovrel::server::live {
namespace {

using namespace testing;

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    _path = std::filesystem::temp_directory_path() /
            ("kovrel-live-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(_path);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  std::string str() const { return _path.string(); }

 private:
  std::filesystem::path _path;
};

ListenAccess openAccess() {
  return ListenAccess{[](const Caller&, const Path&) {}, [](const Caller&, const Query&) {}};
}

TEST(LiveHubOnSqlite, ConcurrentWritersAndListenersEndWhereTheStoreIs) {
  TempFolder folder;
  SqliteStore store(folder.str());
  LiveOptions options;
  options.windowSlack = 1;
  LiveHub hub(store, openAccess(), options);

  const auto room = Query::of(Path::parse("acme.com/chats/room1"));
  auto latest = room;
  latest.orderBy = cloud::OrderBy{"ts", true};
  latest.limit = 5;
  auto unread = room;
  unread.filters.push_back(cloud::Filter{"read", cloud::Filter::Op::Equal, cloud::Value(false)});
  const std::vector<Query> queries = {room, latest, unread};

  constexpr int kWriters = 4;
  constexpr int kCommitsPerWriter = 150;
  auto outbox = std::make_shared<FakeOutbox>();
  auto handler = hub.acceptor()(Caller{"u1", "alice@acme.com", "acme.com", {}, {}}, outbox);
  for (std::size_t i = 0; i < queries.size(); ++i)
    handler->receive(listenQuery(static_cast<std::int64_t>(i), queries[i]));

  std::mutex doneMutex;
  std::condition_variable doneChanged;
  int done = 0;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::mt19937 random(static_cast<unsigned>(w + 1));
      for (int i = 0; i < kCommitsPerWriter; ++i) {
        const std::string path = "acme.com/chats/room1/m" + std::to_string(random() % 12);
        std::vector<Write> writes;
        if (random() % 5 == 0) {
          writes.push_back(deleteDoc(path));
        } else {
          writes.push_back(
              setDoc(path, {{"ts", static_cast<std::int64_t>(random() % 50)}, {"read", random() % 2 == 0}}));
        }
        store.commit(std::move(writes), {}, [&](std::exception_ptr error, cloud::CommitResult) {
          EXPECT_FALSE(error);
          std::lock_guard lock(doneMutex);
          ++done;
          doneChanged.notify_all();
        });
      }
      // A late listener on every writer's thread.
      handler->receive(listenQuery(10 + w, latest));
    });
  }
  for (auto& writer : writers) writer.join();
  {
    std::unique_lock lock(doneMutex);
    ASSERT_TRUE(
        doneChanged.wait_for(lock, std::chrono::seconds(15), [&] { return done == kWriters * kCommitsPerWriter; }));
  }
  ASSERT_TRUE(hub.waitForVersion(store.currentVersion(), std::chrono::seconds(15)));
  hub.sync();

  Client client;
  client.apply(outbox->take());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const auto& view = client.views[static_cast<std::int64_t>(i)];
    EXPECT_FALSE(view.error);
    EXPECT_EQ(view.documents, encodeAll(store.query(queries[i]))) << "query " << i;
    EXPECT_GT(view.snapshots, 1);
  }
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(client.views[10 + w].documents, encodeAll(store.query(latest))) << "late listener " << w;
  }
  handler->closed();
}

// An unlimited result's first full snapshot, written from the store's encoding, is the text that
// the documents themselves give: every kind of value, "$" keys, escapes and non-ASCII texts, and
// documents shown in their public form next to those shown whole.
TEST(FirstReadOnSqlite, WritesTheTextTheDocumentsGive) {
  TempFolder folder;
  SqliteStore store(folder.str());
  std::vector<Write> writes;
  for (int i = 0; i < 12; ++i) {
    Map fields{{"ts", cloud::Timestamp{1'000 * (i % 5)}},
               {"text", i % 2 ? "plain " + std::to_string(i) : "\"quoted\"\n Grüße \xF0\x9F\x98\x80"},
               {"n", i % 3 ? cloud::Value(std::int64_t{-1} << 62) : cloud::Value(-0.0)},
               {"x", i % 4 ? cloud::Value(1.5e-300) : cloud::Value(std::numeric_limits<double>::quiet_NaN())},
               {"where", cloud::GeoPoint{-33.5, 151}},
               {"list", cloud::List{Map{{"$k", 1}}, cloud::Value(), true, cloud::List{}}},
               {"secret", "only for its owner"}};
    if (i % 5 == 0) fields["$tag"] = "x";
    writes.push_back(setDoc("acme.com/rooms/r/m" + std::to_string(i), std::move(fields)));
  }
  const auto commit = [&](std::vector<Write> batch) {
    std::promise<void> done;
    store.commit(std::move(batch), {}, [&](std::exception_ptr error, cloud::CommitResult) {
      EXPECT_FALSE(error);
      done.set_value();
    });
    done.get_future().wait();
  };
  commit(std::move(writes));
  // Two updated since, so that their update times are not their creation times.
  commit({mergeDoc("acme.com/rooms/r/m1", {{"text", "edited"}}), mergeDoc("acme.com/rooms/r/m2", {{"n", 2}})});
  auto query = Query::of(Path::parse("acme.com/rooms/r"));
  query.orderBy = cloud::OrderBy{"ts", true};

  const Showing showing{[](const Path& path) { return path.id() == "m3" || path.id() == "m10"; },
                        [](cloud::Document doc) {
                          doc.fields.erase("secret");
                          return doc;
                        }};
  for (const Showing* shown : {static_cast<const Showing*>(nullptr), &showing}) {
    QueryResult whole(query, -1);
    auto documents = store.queryVersioned(query);
    whole.reset(std::move(documents.documents), documents.exact, shown);
    QueryResult stored(query, -1);
    auto read = store.queryStored(query);
    stored.reset(std::move(read.documents), read.exact, shown);
    const auto text = stored.fullSnapshotText(7, read.version, true, shown);
    EXPECT_EQ(text, whole.fullSnapshotText(7, documents.version, true, shown));
    std::size_t secrets = 0;
    for (auto at = text.find("only for its owner"); at != std::string::npos; at = text.find("only for its owner", at + 1)) {
      ++secrets;
    }
    EXPECT_EQ(secrets, shown ? 10u : 12u);
  }
}

}  // namespace
}  // namespace kovrel::server::live
