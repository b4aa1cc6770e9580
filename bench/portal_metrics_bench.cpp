// portal_metrics_bench: the portals on a store of 1,000,000 documents over 100 companies with
// 10,000 accounts: getMetricsForDomain and getMetrics as the server runs them (the caller's role
// read from its record, the accounts counted, the kept figures looked up), the master's list of
// every account record, and the usage meter's start-up scan.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "accounts/accounts.h"
#include "accounts/sqlite_account_store.h"
#include "functions/portal_functions.h"
#include "functions/usage.h"
#include "mail/mailer.h"
#include "rules/rules.h"
#include "storage/file_storage.h"
#include "store/sqlite_store.h"

namespace {

using namespace kovrel;
namespace asio = boost::asio;

// Accounts and messages are both dealt out by index modulo this, so each company ends up with 100
// accounts and 9,900 messages.
constexpr int kDomains = 100;
// Counts the account records too: 10,000 of them and 990,000 messages make up the million.
constexpr int kDocuments = 1'000'000;
constexpr int kAccounts = 10'000;

std::string domainOf(int i) { return "company" + std::to_string(i % kDomains) + ".com"; }

// Turns the store's callback commit into a blocking one. The callback holds the local promise by
// reference, so this must not return before the callback has run. A failed commit is rethrown by
// get().
void commitNow(server::SqliteStore& store, std::vector<cloud::Write> writes) {
  std::promise<void> done;
  auto future = done.get_future();
  store.commit(std::move(writes), {}, [&done](std::exception_ptr error, cloud::CommitResult) {
    if (error)
      done.set_exception(error);
    else
      done.set_value();
  });
  future.get();
}

cloud::Write setWrite(const std::string& path, cloud::Map fields) {
  return cloud::Write{cloud::Write::Kind::Set, cloud::Path::parse(path), std::move(fields), {}};
}

// One deployment, made once for all the benchmarks.
struct Deployment {
  Deployment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovrel-metrics-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, so the pattern holds the created
    // folder's path afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    store = std::make_unique<server::SqliteStore>(folder);
    files = std::make_unique<server::FileStorage>(folder);
    accountStore =
        std::make_unique<server::accounts::SqliteAccountStore>(std::filesystem::path(folder) / "accounts.db");
    mailer = server::mail::makeMailer({"", server::mail::kDefaultFrom, folder});
    accounts = std::make_unique<server::accounts::Accounts>(*accountStore, *mailer);

    std::vector<cloud::Write> writes;
    // A moved-from vector has no specified content, so clear() makes it usable for the next batch.
    // The empty check covers the final flush when the last batch was exactly full.
    auto flush = [&] {
      if (!writes.empty()) commitNow(*store, std::move(writes));
      writes.clear();
    };
    // Each account is stored twice under one uid, as a row in the account store and as a document
    // in its company's folder. Accounts 0 to 99 fall one to each company, so every company gets
    // exactly one admin; u0 alone is also master.
    for (int i = 0; i < kAccounts; ++i) {
      const std::string uid = "u" + std::to_string(i);
      const std::string email = "user" + std::to_string(i) + "@" + domainOf(i);
      server::accounts::AccountRecord account;
      account.uid = uid;
      account.email = email;
      account.emailKey = email;
      account.passwordHash = "-";
      accountStore->insertAccount(account);
      writes.push_back(setWrite(domainOf(i) + "/users/uids/" + uid, {{"uid", uid},
                                                                     {"email", email},
                                                                     {"firstName", "First"},
                                                                     {"isAdmin", i < kDomains},
                                                                     {"isMaster", i == 0},
                                                                     {"status", "online"}}));
      if (writes.size() == cloud::kMaxWritesPerCommit) flush();
    }
    // 997 shares no factor with the 100 companies, so each company's messages spread over all 997
    // rooms, 9 or 10 in each. Message 10000, for example, goes to
    // company0.com/chats/room30/m10000.
    for (int i = kAccounts; i < kDocuments; ++i) {
      writes.push_back(setWrite(domainOf(i) + "/chats/room" + std::to_string(i % 997) + "/m" + std::to_string(i),
                                {{"message", "a message of some ordinary length"},
                                 {"senderId", "u1"},
                                 {"timestamp", cloud::Timestamp{i}},
                                 {"isRead", false}}));
      if (writes.size() == cloud::kMaxWritesPerCommit) flush();
    }
    flush();

    // Comes after the last flush, so that the meter's scan finds all the documents.
    rules = std::make_unique<server::Rules>(*store);
    usage = std::make_unique<server::UsageMeter>();
    usage->start(*store, *files);
    server::registerPortalFunctions(functions,
                                    server::PortalServices{*accounts, *store, *files, *rules, *usage, *mailer}, {});
    // Must match account 0 above, the only record written with isMaster true.
    master.uid = "u0";
    master.email = "user0@" + domainOf(0);
    master.domain = domainOf(0);
  }
  ~Deployment() {
    usage.reset();
    std::filesystem::remove_all(folder);
  }

  // Runs the handler to its end on the calling thread: co_spawn only queues it, and run() returns
  // once no work is left. An exception from the handler comes out of get(). The name must be a
  // registered one, as the lookup's result is dereferenced unchecked.
  server::HttpsResult call(const char* name, std::map<std::string, std::string> query) {
    server::HttpsCall request;
    request.query = std::move(query);
    request.caller = master;
    auto result = asio::co_spawn(io, (*functions.https(name))(request), asio::use_future);
    io.run();
    // A context that ran out of work stays stopped, and without this the next call's run() would
    // return at once.
    io.restart();
    return result.get();
  }

  // Members are destroyed in reverse order, so whatever is built on another member is declared
  // after it: accounts after accountStore and mailer, usage after store and files.
  std::string folder;
  std::unique_ptr<server::SqliteStore> store;
  std::unique_ptr<server::FileStorage> files;
  std::unique_ptr<server::accounts::SqliteAccountStore> accountStore;
  std::unique_ptr<server::mail::Mailer> mailer;
  std::unique_ptr<server::accounts::Accounts> accounts;
  std::unique_ptr<server::Rules> rules;
  std::unique_ptr<server::UsageMeter> usage;
  server::Functions functions;
  server::Caller master;
  asio::io_context io;
};

// Built on the first call. Each benchmark calls this before its loop, so filling the store is not
// timed.
Deployment& deployment() {
  static Deployment instance;
  return instance;
}

void BM_GetMetricsForDomain(benchmark::State& state) {
  auto& d = deployment();
  for (auto _ : state) {
    // The caller belongs to company0.com, so this asks about a company other than its own.
    auto result = d.call("getMetricsForDomain", {{"domain", "company42.com"}});
    if (result.status != 200) state.SkipWithError("not 200");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_GetMetricsForDomain)->Unit(benchmark::kMillisecond);

void BM_GetMetrics(benchmark::State& state) {
  auto& d = deployment();
  for (auto _ : state) {
    auto result = d.call("getMetrics", {});
    if (result.status != 200) state.SkipWithError("not 200");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_GetMetrics)->Unit(benchmark::kMillisecond);

// Domain control: the master's collection-group query of every company's account records, as
// documents:query serves it (the rules' check, the read, each record in the form the master is
// shown).
void BM_MasterListsAllAccountRecords(benchmark::State& state) {
  auto& d = deployment();
  cloud::Query query;
  // Matches the collection that directly holds the records, as in company7.com/users/uids/u7,
  // whatever the company. Messages lie in room collections and stay out.
  query.collectionGroup = "uids";
  for (auto _ : state) {
    d.rules->checkQuery(d.master, query);
    auto documents = d.store->query(query);
    for (auto& document : documents) document = d.rules->shown(d.master, std::move(document));
    if (documents.size() != kAccounts) state.SkipWithError("not every record");
    benchmark::DoNotOptimize(documents);
  }
}
BENCHMARK(BM_MasterListsAllAccountRecords)->Unit(benchmark::kMillisecond);

// The scan that a server start makes once.
void BM_UsageMeterStart(benchmark::State& state) {
  auto& d = deployment();
  for (auto _ : state) {
    // A fresh meter for the scan, leaving the deployment's own as it is.
    server::UsageMeter meter;
    meter.start(*d.store, *d.files);
    benchmark::DoNotOptimize(meter.total());
  }
}
// One fixed iteration, as a pass goes over the whole store; otherwise the library would choose the
// count itself.
BENCHMARK(BM_UsageMeterStart)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
