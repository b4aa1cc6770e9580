// Durable commits per second of the SQLite document store with N concurrent committers, each
// committing one single-write commit at a time and waiting for its acknowledgement.
//
//   BM_CommitsFromCoroutines/N  N coroutines on a pool of io threads awaiting commitAsync, as the
//                               server's request handlers do;
//   BM_CommitsFromThreads       N threads each blocked on its own commit (every acknowledgement
//                               wakes a sleeping thread, the costlier case).
//
// Every acknowledged commit is synced to disk, so the figure is bounded by how many commits one
// fsync carries: run it on the disk the server uses (KOVREL_BENCH_DIR picks the folder; the
// system's temporary folder otherwise). items_per_second is commits per second over all
// committers.

#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/sqlite_store.h"

namespace {

using namespace kovrel;

std::unique_ptr<server::SqliteStore> gStore;
std::filesystem::path gDir;

std::filesystem::path makeDir() {
  const char* base = std::getenv("KOVREL_BENCH_DIR");
  std::string pattern =
      ((base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) / "kovrel-store-bench-XXXXXX")
          .string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

cloud::CommitResult commitOne(server::DocumentStore& store, cloud::Write write) {
  std::promise<cloud::CommitResult> outcome;
  auto future = outcome.get_future();
  std::vector<cloud::Write> writes;
  writes.push_back(std::move(write));
  store.commit(std::move(writes), {}, [&outcome](std::exception_ptr error, cloud::CommitResult result) {
    if (error) {
      outcome.set_exception(error);
    } else {
      outcome.set_value(std::move(result));
    }
  });
  return future.get();
}

// A message like the chat's: a few texts, a number and the server's time.
cloud::Write messageWrite(int thread, std::int64_t i) {
  cloud::Write write;
  write.kind = cloud::Write::Kind::Set;
  // A generated id, as the app adds messages: each lands at a random place in its room's index.
  write.path = cloud::Path::parse("acme.com/chats/rooms/room" + std::to_string(thread % 16) + "/messages/" +
                                  cloud::newDocumentId());
  write.fields = cloud::Map{{"text", "Hello there, this is message " + std::to_string(i)},
                            {"senderId", "user" + std::to_string(thread)},
                            {"senderEmail", "user" + std::to_string(thread) + "@acme.com"},
                            {"isRead", false},
                            {"sequence", i},
                            {"timestamp", cloud::ServerTime{}}};
  return write;
}

void BM_CommitsFromThreads(benchmark::State& state) {
  if (state.thread_index() == 0) {
    gDir = makeDir();
    gStore = std::make_unique<server::SqliteStore>(gDir.string());
  }
  const int thread = state.thread_index();
  std::int64_t i = 0;
  for (auto _ : state) {
    auto result = commitOne(*gStore, messageWrite(thread, i++));
    benchmark::DoNotOptimize(result.version);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["committers"] = static_cast<double>(state.threads());
    gStore.reset();
    std::filesystem::remove_all(gDir);
  }
}

constexpr int kIoThreads = 4;
constexpr int kCommitsPerIteration = 4000;

void BM_CommitsFromCoroutines(benchmark::State& state) {
  const auto committers = static_cast<int>(state.range(0));
  const int perCommitter = (kCommitsPerIteration + committers - 1) / committers;
  auto dir = makeDir();
  auto store = std::make_unique<server::SqliteStore>(dir.string());

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int t = 0; t < kIoThreads; ++t) threads.emplace_back([&io] { io.run(); });

  std::int64_t sequence = 0;
  for (auto _ : state) {
    std::atomic<int> running{committers};
    std::promise<void> finished;
    for (int c = 0; c < committers; ++c) {
      boost::asio::co_spawn(
          io,
          [&, c, first = sequence]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < perCommitter; ++i) {
              std::vector<cloud::Write> writes;
              writes.push_back(messageWrite(c, first + i));
              auto result = co_await server::commitAsync(*store, std::move(writes));
              benchmark::DoNotOptimize(result.version);
            }
            if (--running == 0) finished.set_value();
          },
          boost::asio::detached);
    }
    finished.get_future().wait();
    sequence += perCommitter;
  }
  state.SetItemsProcessed(state.iterations() * committers * perCommitter);
  state.counters["committers"] = committers;

  work.reset();
  for (auto& thread : threads) thread.join();
  store.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_CommitsFromCoroutines)->Arg(1)->Arg(10)->Arg(50)->Arg(100)->Arg(200)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CommitsFromThreads)->Threads(1)->Threads(10)->Threads(50)->Threads(100)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
