// The server's share of opening a long group conversation: a listen's first read of 10,000 group
// messages (newest first, no limit, as the group page asks for them) and the text of its first
// full snapshot (3.9 MiB), on the embedded store:
//
//   build/default/bench/snapshot_read_bench
//
// - FirstRead/10000: what the hub's read thread does for such a listen (live/hub.cpp, runRead()):
//   the store's read with the fields left in their stored encoding, the result's keys, the
//   snapshot's text written from that encoding, and the text handed out as its full snapshot.
// - FirstReadThroughDocuments/10000: the same through whole documents (the store's versioned
//   query, the text written from the documents), as the first read was made before; for comparison.
// - Listen/10000: a listen through the hub on that store, from the listen message until the full
//   snapshot's text is in the connection's outbox; the socket's write of it is all that follows.
//
// `text_MiB` is the snapshot text's size.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kovrel/cloud/wire.h"
#include "live/hub.h"
#include "live/result.h"
#include "store/sqlite_store.h"

namespace {

using namespace kovrel;
using server::live::LiveHub;
using server::live::QueryResult;

constexpr const char* kMessages = "bench.example/group_chats/Long/g0000000000000000001/messages";

// A fresh folder with a store holding one group of `count` messages, as the group page writes
// them, a second apart, in commits of 500.
class World {
 public:
  explicit World(int count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovrel-snapshot-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    _folder = pattern;
    store = std::make_unique<server::SqliteStore>(_folder);
    std::mt19937_64 random(7);
    constexpr std::string_view kIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::int64_t start = 1'790'000'000'000'000;
    for (int first = 0; first < count; first += 500) {
      std::vector<cloud::Write> writes;
      for (int i = first; i < std::min(count, first + 500); ++i) {
        std::string id;
        for (int k = 0; k < 20; ++k) id += kIdAlphabet[random() % kIdAlphabet.size()];
        cloud::Map fields = {{"text", "Message " + std::to_string(i) + ": a line of ordinary length"},
                             {"sender", "bob@bench.example"},
                             {"timestamp", cloud::Timestamp{start + std::int64_t{1'000'000} * i}},
                             {"color", std::int64_t{0xFF000000}},
                             {"font", "Arial"},
                             {"repliedTo", cloud::Value()},
                             {"fileUrl", cloud::Value()},
                             {"fileName", cloud::Value()},
                             {"fileType", cloud::Value()}};
        writes.push_back(cloud::Write{cloud::Write::Kind::Set, cloud::Path::parse(std::string(kMessages) + "/" + id),
                                      std::move(fields), {}});
      }
      std::promise<void> done;
      store->commit(std::move(writes), {}, [&](std::exception_ptr error, cloud::CommitResult) {
        if (error) {
          done.set_exception(error);
        } else {
          done.set_value();
        }
      });
      done.get_future().get();
    }
    // What the writes leave to do (the checkpoint's copying) is done before anything is timed.
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  ~World() {
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(_folder, ignored);
  }

  static cloud::Query query() {
    auto query = cloud::Query::of(cloud::Path::parse(kMessages));
    query.orderBy = cloud::OrderBy{"timestamp", true};
    return query;
  }

  static World& get(int count) {
    static World world(count);
    return world;
  }

  std::unique_ptr<server::SqliteStore> store;

 private:
  std::string _folder;
};

// A listen's first read as the hub's read thread does it, with the store's read `read`.
template <typename Read>
void firstRead(benchmark::State& state, Read read) {
  World& world = World::get(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    QueryResult result(World::query(), -1);
    auto got = read(*world.store, result.windowQuery());
    result.reset(std::move(got.documents), got.exact);
    const auto text = result.fullSnapshotText(1, got.version, true);
    size = text.size();
    result.releaseBodies();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_MiB"] = static_cast<double>(size) / (1 << 20);
}

void FirstRead(benchmark::State& state) {
  firstRead(state, [](server::SqliteStore& store, const cloud::Query& query) { return store.queryStored(query); });
}
BENCHMARK(FirstRead)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves of FirstRead: the store's read alone, and the text alone.
void StoreRead(benchmark::State& state) {
  World& world = World::get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto read = world.store->queryStored(World::query());
    benchmark::DoNotOptimize(read.documents.data());
  }
}
BENCHMARK(StoreRead)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void SnapshotText(benchmark::State& state) {
  World& world = World::get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = world.store->queryStored(World::query());
    state.ResumeTiming();
    QueryResult result(World::query(), -1);
    result.reset(std::move(copy.documents), copy.exact);
    const auto text = result.fullSnapshotText(1, copy.version, true);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(SnapshotText)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void FirstReadThroughDocuments(benchmark::State& state) {
  firstRead(state, [](server::SqliteStore& store, const cloud::Query& query) { return store.queryVersioned(query); });
}
BENCHMARK(FirstReadThroughDocuments)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the size of what the hub sends and wakes a waiter on the first text.
class WaitingOutbox : public server::http::Outbox {
 public:
  void send(std::string text) override {
    std::lock_guard lock(_mutex);
    _sizes.push_back(text.size());
    _changed.notify_all();
  }
  std::size_t queuedBytes() const override { return 0; }
  void close() override {}

  // The size of the first text, once it came.
  std::size_t first() {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [&] { return !_sizes.empty(); });
    return _sizes.front();
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<std::size_t> _sizes;
};

void Listen(benchmark::State& state) {
  World& world = World::get(static_cast<int>(state.range(0)));
  LiveHub hub(*world.store, server::live::ListenAccess{[](const server::Caller&, const cloud::Path&) {},
                                                        [](const server::Caller&, const cloud::Query&) {}});
  server::Caller caller;
  caller.uid = "u1";
  caller.domain = "bench.example";
  const auto listen =
      cloud::wire::Json{{"type", "listen"}, {"id", 1}, {"query", cloud::wire::encode(World::query())}}.dump();
  std::size_t size = 0;
  for (auto _ : state) {
    auto outbox = std::make_shared<WaitingOutbox>();
    auto handler = hub.acceptor()(caller, outbox);
    handler->receive(listen);
    size = outbox->first();
    state.PauseTiming();
    handler->closed();
    hub.sync();
    state.ResumeTiming();
  }
  state.counters["text_MiB"] = static_cast<double>(size) / (1 << 20);
}
BENCHMARK(Listen)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
