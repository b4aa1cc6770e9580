// user_search_bench: the user search's look-ups in a company of 100,000 accounts: a prefix that
// matches a few accounts, one that matches thousands (capped at 50), an exact address, and the
// directory's start-up scan.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "functions/user_search.h"
#include "store/sqlite_store.h"

namespace {

using namespace kovrel;
using server::foldCase;
using server::SqliteStore;
using server::UserDirectory;

constexpr int kAccounts = 100'000;
constexpr const char* kRoot = "acme.com";

// Account i takes entry i % 20, so the list must hold at least 20 names. Bob, for example, goes to
// u1, u21, u41 and so on, 5,000 accounts in all.
const char* const kFirstNames[] = {"Ann", "Bob", "Carol", "Dave", "Eve", "Frank", "Grace", "Heidi", "Ivan", "Judy",
                                   "Ken", "Liam", "Mia", "Noah", "Olga", "Paul", "Quinn", "Rita", "Sam", "Tina"};

// Turns the store's callback into a blocking call. The callback refers to the local promise, which
// stays alive because the function waits on the future; a failed commit is rethrown here.
void commitNow(SqliteStore& store, std::vector<cloud::Write> writes) {
  std::promise<void> done;
  auto future = done.get_future();
  store.commit(std::move(writes), {}, [&done](std::exception_ptr error, cloud::CommitResult) {
    if (error) done.set_exception(error);
    else done.set_value();
  });
  future.get();
}

// One store of kAccounts user records, made once for all the benchmarks.
struct Company {
  Company() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovrel-search-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    store = std::make_unique<SqliteStore>(folder);
    std::vector<cloud::Write> writes;
    for (int i = 0; i < kAccounts; ++i) {
      const std::string n = std::to_string(i);
      const std::string first = kFirstNames[i % 20];
      cloud::Map fields{{"uid", "u" + n},
                        {"email", first + "." + n + "@acme.com"},
                        {"firstName", first},
                        {"lastName", "Surname" + n},
                        {"fcmToken1", "token"},
                        {"status", "online"}};
      writes.push_back(cloud::Write{cloud::Write::Kind::Set,
                                    cloud::Path::parse(std::string(kRoot) + "/users/uids/u" + n), std::move(fields), {}});
      // A full batch goes out as soon as it reaches the store's limit. The vector has been moved
      // from, so clear() puts it back into a known empty state before the next account is added.
      if (writes.size() == cloud::kMaxWritesPerCommit) commitNow(*store, std::move(writes)), writes.clear();
    }
    if (!writes.empty()) commitNow(*store, std::move(writes));
    // Made after the last commit, so that its start-up scan finds all the accounts.
    directory = std::make_unique<UserDirectory>(*store);
  }
  // The directory was built on the store, so it goes first; the folder is deleted only once the
  // store is closed.
  ~Company() {
    directory.reset();
    store.reset();
    std::filesystem::remove_all(folder);
  }

  std::string folder;
  std::unique_ptr<SqliteStore> store;
  std::unique_ptr<UserDirectory> directory;
};

// Built on the first call and shared from then on. The look-up benchmarks call it before their
// timed loop, so filling the store isn't measured.
Company& company() {
  static Company made;
  return made;
}

// Eleven surnames match, well below the limit of 50, so the cap plays no part here.
void FewMatches(benchmark::State& state) {
  auto& directory = *company().directory;
  const auto term = foldCase("Surname4242");  // 4242 and 42420..42429
  for (auto _ : state) benchmark::DoNotOptimize(directory.findByPrefix(kRoot, term, "u0", 50));
}
BENCHMARK(FewMatches);

void ThousandsOfMatches(benchmark::State& state) {
  auto& directory = *company().directory;
  const auto term = foldCase("ann");  // 5,000 first names and their addresses
  for (auto _ : state) benchmark::DoNotOptimize(directory.findByPrefix(kRoot, term, "u0", 50));
}
BENCHMARK(ThousandsOfMatches);

void ExactAddress(benchmark::State& state) {
  auto& directory = *company().directory;
  const auto term = foldCase("EVE.99994@ACME.COM");
  for (auto _ : state) benchmark::DoNotOptimize(directory.findByAddress(kRoot, term));
}
BENCHMARK(ExactAddress);

// What the search adds to the server's start.
void StartUpScan(benchmark::State& state) {
  auto& store = *company().store;
  // Each pass builds and destroys a whole directory, so both are timed.
  for (auto _ : state) UserDirectory directory(store);
}
BENCHMARK(StartUpScan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
