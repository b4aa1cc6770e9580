// Commits per second that the live hub matches and turns into snapshots, in the chat shape the
// server is sized for: R rooms, two listeners per room on their own connections, each following
// the room's newest 50 messages; every commit adds one message to a random room.
//
//   BM_ChatRooms/R                  R rooms, 2 listeners each;
//   BM_ChatRoomsWithIdle/R/idle     the same with `idle` live documents elsewhere that no commit
//                                   touches (matching must not grow with them).
//
// The store here only hands commits to its observers, so the figure is the hub's own: the
// observer's copy, matching, result upkeep and building the texts. items_per_second is commits.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"
#include "live/hub.h"

namespace {

using namespace kovrel;
using server::live::LiveHub;

class ObserverOnlyStore : public server::DocumentStore {
 public:
  std::optional<cloud::Document> get(const cloud::Path&) override { return std::nullopt; }
  std::vector<cloud::Document> query(const cloud::Query&) override { return {}; }
  void commit(std::vector<cloud::Write>, server::CommitCheck, server::CommitCallback done) override {
    done(std::make_exception_ptr(cloud::Error(cloud::code::kUnimplemented, "not in the benchmark")), {});
  }
  void addObserver(server::CommitObserver observer) override { _observers.push_back(std::move(observer)); }
  std::int64_t currentVersion() override { return _version.load(); }

  void publish(const cloud::CommitResult& result) {
    _version.store(result.version);
    for (const auto& observer : _observers) observer(result);
  }

 private:
  std::vector<server::CommitObserver> _observers;
  std::atomic<std::int64_t> _version{0};
};

class CountingOutbox : public server::http::Outbox {
 public:
  void send(std::string text) override { bytes.fetch_add(text.size(), std::memory_order_relaxed); }
  std::size_t queuedBytes() const override { return 0; }
  void close() override {}
  std::atomic<std::size_t> bytes{0};
};

std::string roomPath(int room) { return "acme.com/r" + std::to_string(room) + "/messages"; }

void runChat(benchmark::State& state, int rooms, int idle) {
  ObserverOnlyStore store;
  LiveHub hub(store, server::live::ListenAccess{[](const server::Caller&, const cloud::Path&) {},
                                                [](const server::Caller&, const cloud::Query&) {}});
  server::Caller caller;
  caller.uid = "u1";
  caller.domain = "acme.com";
  std::vector<std::shared_ptr<CountingOutbox>> outboxes;
  std::vector<std::shared_ptr<server::http::SocketHandler>> handlers;
  const auto connect = [&] {
    outboxes.push_back(std::make_shared<CountingOutbox>());
    handlers.push_back(hub.acceptor()(caller, outboxes.back()));
    return handlers.back();
  };
  for (int room = 0; room < rooms; ++room) {
    auto query = cloud::Query::of(cloud::Path::parse(roomPath(room)));
    query.orderBy = cloud::OrderBy{"ts", true};
    query.limit = 50;
    const auto listen = cloud::wire::Json{{"type", "listen"}, {"id", 1}, {"query", cloud::wire::encode(query)}}.dump();
    for (int listener = 0; listener < 2; ++listener) connect()->receive(listen);
  }
  if (idle > 0) {
    auto quiet = connect();
    for (int i = 0; i < idle; ++i) {
      quiet->receive(
          cloud::wire::Json{{"type", "listen"}, {"id", i}, {"document", "acme.com/users/uids/u" + std::to_string(i)}}
              .dump());
    }
  }
  hub.sync();

  constexpr int kBatch = 5000;
  std::mt19937 random(1);
  std::int64_t version = 0;
  std::vector<cloud::CommitResult> batch(kBatch);
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& commit : batch) {
      ++version;
      const int room = static_cast<int>(random() % static_cast<unsigned>(rooms));
      cloud::Document message;
      message.path = cloud::Path::parse(roomPath(room) + "/m" + std::to_string(version));
      message.fields = {
          {"ts", cloud::Timestamp{version}}, {"text", "hello there, this is a chat message"}, {"from", "u1"}};
      message.createTime = message.updateTime = cloud::Timestamp{version};
      message.version = version;
      commit = cloud::CommitResult{version, cloud::Timestamp{version}, {{message.path, std::nullopt, message}}};
    }
    state.ResumeTiming();
    for (const auto& commit : batch) store.publish(commit);
    if (!hub.waitForVersion(version, std::chrono::seconds(60))) state.SkipWithError("the hub did not keep up");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  std::size_t sent = 0;
  for (const auto& outbox : outboxes) sent += outbox->bytes.load();
  state.counters["sent_MiB"] = static_cast<double>(sent) / (1 << 20);
  for (auto& handler : handlers) handler->closed();
}

void BM_ChatRooms(benchmark::State& state) { runChat(state, static_cast<int>(state.range(0)), 0); }
void BM_ChatRoomsWithIdle(benchmark::State& state) {
  runChat(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

BENCHMARK(BM_ChatRooms)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChatRoomsWithIdle)->Args({50, 1000})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
