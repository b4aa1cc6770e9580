// A room of many messages on the embedded store, followed by several listeners while messages
// are added, modified and removed: every change list a listener receives, applied to what it
// held, gives the store's own answer to its query at that moment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "live/hub.h"
#include "live_support.h"
#include "store/sqlite_store.h"

namespace kovrel::server::live {
namespace {

using namespace testing;
using cloud::Filter;
using cloud::OrderBy;
using cloud::Value;

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr const char* kRoom = "acme.com/chats/u1_u2";
constexpr int kStoredMessages = 2000;

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    _path = std::filesystem::temp_directory_path() /
            ("kovrel-long-room-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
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

Caller member(std::string uid) { return Caller{uid, uid + "@acme.com", "acme.com", {}, {}}; }

Query roomQuery() {
  auto query = Query::of(Path::parse(kRoom));
  query.orderBy = OrderBy{"timestamp", true};
  return query;
}

Query unreadFor(const std::string& uid) {
  auto query = roomQuery();
  query.filters.push_back(Filter{"isRead", Filter::Op::Equal, Value(false)});
  query.filters.push_back(Filter{"receiverId", Filter::Op::Equal, Value(uid)});
  return query;
}

Query newest(std::int64_t limit) {
  auto query = roomQuery();
  query.limit = limit;
  return query;
}

Map message(int n, const std::string& sender, bool read) {
  return {{"message", "message " + std::to_string(n)},
          {"senderId", sender},
          {"receiverId", sender == "u1" ? "u2" : "u1"},
          {"timestamp", cloud::Timestamp{1'000'000LL * n}},
          {"isRead", read}};
}

std::string messagePath(int n) { return std::string(kRoom) + "/m" + std::to_string(n); }

// One listener connection and what its client made of the snapshots.
struct Listener {
  Listener(LiveHub& hub, const std::string& uid) : outbox(std::make_shared<FakeOutbox>()) {
    handler = hub.acceptor()(member(uid), outbox);
    client.keepHistory = false;
  }
  void listen(std::int64_t id, const Query& query) {
    queries[id] = query;
    handler->receive(listenQuery(id, query));
  }
  void take() { client.apply(outbox->take()); }

  std::shared_ptr<FakeOutbox> outbox;
  std::shared_ptr<http::SocketHandler> handler;
  Client client;
  std::map<std::int64_t, Query> queries;
};

class LongRoomTest : public ::testing::Test {
 protected:
  LongRoomTest() : store(folder.str()) {
    LiveOptions options;
    options.lagBytes = 64 << 10;
    hub.emplace(store, openAccess(), options);
  }

  std::int64_t commit(std::vector<Write> writes) {
    std::promise<std::int64_t> done;
    store.commit(std::move(writes), {}, [&](std::exception_ptr error, cloud::CommitResult result) {
      if (error) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "commit refused: " << e.what();
        }
      }
      done.set_value(result.version);
    });
    return done.get_future().get();
  }

  // Lets every snapshot out and checks every listener against the store: which documents, in
  // which order and at which versions, and with `whole` their contents too.
  void expectListenersMatchTheStore(std::vector<Listener*> listeners, const std::string& when, bool whole) {
    ASSERT_TRUE(hub->waitForVersion(store.currentVersion(), kDeadline));
    hub->sync();
    std::map<std::string, std::vector<Json>> answers;  // the store's, per query
    for (auto* listener : listeners) {
      listener->take();
      ASSERT_FALSE(::testing::Test::HasFailure()) << when;
      for (const auto& [id, query] : listener->queries) {
        const auto& view = listener->client.views[id];
        ASSERT_FALSE(view.error) << *view.error << " " << when;
        auto [answer, fresh] = answers.try_emplace(cloud::wire::encode(query).dump());
        if (fresh) answer->second = encodeAll(store.query(query));
        if (whole) {
          ASSERT_EQ(view.documents, answer->second) << "listen " << id << " " << when;
        } else {
          ASSERT_EQ(keysOf(view.documents), keysOf(answer->second)) << "listen " << id << " " << when;
        }
      }
    }
  }

  static std::vector<std::pair<std::string, std::int64_t>> keysOf(const std::vector<Json>& documents) {
    std::vector<std::pair<std::string, std::int64_t>> keys;
    keys.reserve(documents.size());
    for (const auto& doc : documents) keys.emplace_back(doc.at("path").get<std::string>(), doc.at("version").get<std::int64_t>());
    return keys;
  }

  TempFolder folder;
  SqliteStore store;
  std::optional<LiveHub> hub;
};

TEST_F(LongRoomTest, EveryChangeListOfAManyMessageRoomGivesTheStoresAnswer) {
  // The stored history, in commits as large as a commit may be.
  for (int first = 0; first < kStoredMessages; first += 500) {
    std::vector<Write> writes;
    for (int n = first; n < first + 500; ++n) writes.push_back(setDoc(messagePath(n), message(n, n % 2 ? "u1" : "u2", n % 7 != 0)));
    commit(std::move(writes));
  }

  // Both members follow the room as the chat page does (one shared result), the receiver its
  // unread messages and the newest one, as the home page does; one connection is slow.
  Listener alice(*hub, "u1");
  Listener bob(*hub, "u2");
  Listener slow(*hub, "u2");
  alice.listen(1, roomQuery());
  bob.listen(1, roomQuery());
  bob.listen(2, unreadFor("u2"));
  bob.listen(3, newest(1));
  slow.listen(1, roomQuery());
  expectListenersMatchTheStore({&alice, &bob, &slow}, "after the first snapshots", true);
  EXPECT_EQ(alice.client.views[1].documents.size(), static_cast<std::size_t>(kStoredMessages));
  const auto shared = hub->stats();
  EXPECT_EQ(shared.members, 5u);
  EXPECT_EQ(shared.results, 3u) << "the three listens of the whole room share one result";

  std::mt19937 random(42);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::set<int> present;
  for (int n = 0; n < kStoredMessages; ++n) present.insert(n);
  int next = kStoredMessages;
  Listener late(*hub, "u1");
  for (int step = 0; step < 100; ++step) {
    std::vector<Write> writes;
    const int count = 1 + pick(4);
    for (int w = 0; w < count; ++w) {
      const int kind = pick(10);
      if (kind < 4 || present.empty()) {
        writes.push_back(setDoc(messagePath(next), message(next, pick(2) ? "u1" : "u2", false)));
        present.insert(next++);
        continue;
      }
      // Anywhere in the history, the newest messages more often.
      const int back = pick(3) == 0 ? pick(static_cast<int>(present.size())) : pick(std::min<int>(10, static_cast<int>(present.size())));
      const int n = *std::prev(present.end(), back + 1);
      if (kind < 6) {
        writes.push_back(deleteDoc(messagePath(n)));
        present.erase(n);
      } else if (kind < 8) {
        writes.push_back(mergeDoc(messagePath(n), {{"isRead", true}}));
      } else {
        // Edited so that it moves: a new time, still in the room.
        writes.push_back(mergeDoc(messagePath(n), {{"timestamp", cloud::Timestamp{1'000'000LL * next + 500}}}));
      }
    }
    commit(std::move(writes));

    // The slow connection falls behind for a while, then catches up with a full snapshot.
    if (step == 25) slow.outbox->setQueued(1 << 20);
    if (step == 50) {
      slow.outbox->setQueued(0);
      slow.handler->drained();
    }
    // A late listener joins the busy room.
    if (step == 70) late.listen(7, roomQuery());
    const auto when = "at step " + std::to_string(step);
    const bool whole = step % 10 == 9;
    if (step >= 25 && step < 50) {
      expectListenersMatchTheStore({&alice, &bob}, when, whole);
    } else {
      expectListenersMatchTheStore({&alice, &bob, &slow, &late}, when, whole);
    }
  }
  EXPECT_GT(alice.client.views[1].snapshots, 90);
  EXPECT_GE(slow.client.views[1].snapshots, 2);
  EXPECT_EQ(hub->stats().results, 3u);

  // Everyone leaves: nothing is kept.
  for (auto* listener : {&alice, &bob, &slow, &late}) listener->handler->closed();
  hub->sync();
  const auto after = hub->stats();
  EXPECT_EQ(after.results, 0u);
  EXPECT_EQ(after.documents, 0u);
}

}  // namespace
}  // namespace kovrel::server::live
