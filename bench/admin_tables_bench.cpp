// The administrators' account tables, offscreen:
// - AccountSectionReady: "Change User Account" from its creation until its 1,000 rows are read from
//   a real kovrel-cloud and laid out and painted (the section of a company of 1,000 accounts);
// - AccountTableScroll: one step of scrolling that table and its repaint (a frame);
// - DomainControlTable: the domain list from 10,000 account records of 100 companies (the most the
//   query can answer, when no filter keeps only administrators) to its laid-out, painted table, with
//   100 administrators and with all 10,000 listed.
//
//   build/default/bench/admin_tables_bench

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "domain_admin/admin_change_user_acc_page.h"
#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/client/query.h"
#include "kovrel/toolkit/selectable_table.h"
#include "kovrel/toolkit/test_clock.h"
#include "master_admin/domain_control_page.h"
#include "store/sqlite_store.h"
#include "support/run.h"
#include "support/test_context.h"
#include "support/test_server.h"

namespace {

using namespace kovrel;

// Counts the administrator too, whose record is number 0, so AccountSectionReady expects exactly
// this many rows in the table.
constexpr int kCompanyAccounts = 1'000;
constexpr const char* kRoot = "acme.com";
constexpr const char* kPassword = "correct horse battery staple";

// Makes the store's asynchronous commit synchronous: the callback fulfils a promise and the caller
// blocks on its future. A failed commit comes back as an exception from get(), which ends the
// setup instead of leaving a half-filled company.
void commitNow(server::SqliteStore& store, std::vector<cloud::Write> writes) {
  std::promise<void> done;
  auto future = done.get_future();
  // The callback may hold `done` by reference because this function doesn't return before get()
  // has its result.
  store.commit(std::move(writes), {}, [&done](std::exception_ptr error, cloud::CommitResult) {
    if (error) {
      done.set_exception(error);
    } else {
      done.set_value();
    }
  });
  future.get();
}

cloud::Map accountRecord(int n, const std::string& root, bool isAdmin) {
  const std::string id = std::to_string(n);
  return {{"uid", "u" + id},
          {"email", "person" + id + "@" + root},
          {"firstName", "First" + id},
          {"middleName", ""},
          {"lastName", "Surname" + id},
          {"mobile", "+1555" + id},
          {"country", "Chad - TD"},
          {"isAdmin", isAdmin},
          {"status", "online"}};
}

// A server whose company holds kCompanyAccounts records, and its administrator signed in.
struct Company {
  // The order matters: the administrator signs up through the running server, the server stops
  // while the records go straight into its store, and after the restart the administrator signs in
  // again before the context is built.
  Company() {
    server = std::make_unique<server::testing::TestServer>();
    cloud::client::AppOptions options;
    options.apiKey = QStringLiteral("bench-key");
    options.projectId = QStringLiteral("kovrel-bench");
    options.serverAddress = QString::fromStdString(server->url());
    app = std::make_unique<cloud::client::App>(options, QDir(folder.path()).filePath("app"));
    const QString admin = QStringLiteral("admin@") + QString::fromLatin1(kRoot);
    cloud::client::testing::run(app->auth().createUserWithEmailAndPassword(admin, QString::fromLatin1(kPassword)));
    const QString uid = app->auth().currentUser()->uid;
    server->stop();
    {
      // The inner scope closes this store before the server is restarted on the same data folder.
      server::SqliteStore store(server->dataDir().string());
      std::vector<cloud::Write> writes;
      for (int i = 0; i < kCompanyAccounts; ++i) {
        // Record 0 belongs to the account that signed up, so its generated uid and email are
        // replaced by the real ones; the others keep u1 to u999.
        cloud::Map fields = accountRecord(i, kRoot, i == 0);
        const std::string id = i == 0 ? uid.toStdString() : fields.at("uid").asText();
        if (i == 0) fields["email"] = admin.toStdString();
        fields["uid"] = id;
        writes.push_back(cloud::Write{cloud::Write::Kind::Set,
                                      cloud::Path::parse(std::string(kRoot) + "/users/uids/" + id), std::move(fields), {}});
        // A commit takes at most kMaxWritesPerCommit writes, so a full batch goes out at once.
        // clear() gives the moved-from vector a known empty state before it is filled again.
        if (writes.size() == cloud::kMaxWritesPerCommit) commitNow(store, std::move(writes)), writes.clear();
      }
      if (!writes.empty()) commitNow(store, std::move(writes));
    }
    server->restart();
    cloud::client::testing::run(app->auth().signInWithEmailAndPassword(admin, QString::fromLatin1(kPassword)));
    context = std::make_unique<app::testing::TestContext>(*app, clock);
  }

  // Members are destroyed in reverse order: the context goes before the clock and app it was built
  // on, and the server before the folder.
  QTemporaryDir folder;
  std::unique_ptr<server::testing::TestServer> server;
  std::unique_ptr<cloud::client::App> app;
  toolkit::TestClock clock;
  std::unique_ptr<app::testing::TestContext> context;
};

// Built on the first call and shared by all the benchmarks, so the costly setup runs once and
// outside their timed loops. That first call comes after main has created the QApplication.
Company& company() {
  static Company made;
  return made;
}

// Pending events, such as layout requests, are handled first; repaint() then paints before it
// returns, where update() would only schedule it.
void paintNow(QWidget& widget) {
  QApplication::processEvents();
  widget.repaint();
}

void AccountSectionReady(benchmark::State& state) {
  Company& acme = company();
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    app::AdminChangeUserAccPage section(*acme.context);
    section.resize(1100, 760);
    section.show();
    // The connection is made after show(), so this relies on usersLoaded arriving from the event
    // loop; a signal emitted earlier would leave the loop below waiting forever.
    bool read = false;
    QObject::connect(&section, &app::AdminChangeUserAccPage::usersLoaded, &section, [&read] { read = true; });
    while (!read) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    paintNow(section);
    // Taken before the row check and the section's destruction, so neither counts. The benchmark
    // library wants seconds, hence the division.
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    if (section.table()->tableModel().count() != kCompanyAccounts) state.SkipWithError("not every row was read");
  }
  state.counters["rows"] = kCompanyAccounts;
}
BENCHMARK(AccountSectionReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void AccountTableScroll(benchmark::State& state) {
  Company& acme = company();
  app::AdminChangeUserAccPage section(*acme.context);
  section.resize(1100, 760);
  section.show();
  bool read = false;
  QObject::connect(&section, &app::AdminChangeUserAccPage::usersLoaded, &section, [&read] { read = true; });
  while (!read) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QScrollBar* bar = section.table()->verticalScrollBar();
  int step = 0;
  for (auto _ : state) {
    // Down a third of a page at a time, and back to the top at the end.
    const int next = bar->value() + bar->pageStep() / 3;
    bar->setValue(next > bar->maximum() ? 0 : next);
    paintNow(section);
    ++step;
  }
  state.counters["steps"] = step;
}
BENCHMARK(AccountTableScroll)->Unit(benchmark::kMillisecond);

void DomainControlTable(benchmark::State& state) {
  Company& acme = company();
  std::vector<cloud::client::DocumentSnapshot> records;
  records.reserve(10'000);
  for (int i = 0; i < 10'000; ++i) {
    const std::string root = "company" + std::to_string(i % 100) + ".com";
    auto document = std::make_shared<cloud::Document>();
    document->path = cloud::Path::parse(root + "/users/uids/u" + std::to_string(i));
    // The first range(0) records are administrators'. With 100 that is records 0 to 99, one in
    // each company, since i % 100 differs for all of them.
    document->fields = accountRecord(i, root, i < state.range(0));
    records.emplace_back(nullptr, std::move(document));
  }
  app::DomainControlPage page(*acme.context);
  page.resize(1100, 760);
  page.show();
  while (page.isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  for (auto _ : state) {
    // The records are reused, but filtering, cell building, the model reset and painting are
    // repeated and timed in each iteration.
    std::vector<app::DomainAdminRow> rows = app::DomainControlPage::rowsOf(records);
    std::vector<QStringList> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows) cells.push_back(row.cells());
    page.table()->tableModel().setRows(std::move(cells));
    paintNow(page);
    benchmark::DoNotOptimize(rows);
  }
  // Counts the records read, not the rows shown, so it is 10,000 for both arguments.
  state.counters["records"] = double(records.size());
}
// Arg: how many of the records are administrators' (the rows).
BENCHMARK(DomainControlTable)->Arg(100)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

// The platform must be chosen before QApplication is constructed, which reads it; a value already
// in the environment wins.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // The pages' console lines would bury the figures.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so anything left is a mistyped option and ends the
  // run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
