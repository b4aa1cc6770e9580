// home-list-bench: the home page's contact list against a real kovrel-cloud, as a user sees it.
//
//   home-list-bench [--contacts 200] [--many 1000] [--runs 5]
//
// Two companies are seeded straight into the server's store while it is stopped (records, contact
// lists and messages as the program's clients write them), then the server runs again and the
// viewers' own Apps open their home pages offscreen:
//
//   ordered_ms   a home page with --contacts contacts, each with two unread messages: from the
//                page's construction until the contacts are ordered and every row in view shows
//                its record and its count (min / median / max of --runs runs);
//   subscriptions  a home page with --many contacts: how soon it settles as above, the live
//                subscriptions its App held at the start and the most while scrolled to the middle
//                and to the end (the server allows 1,000 per connection), whether any subscription
//                was refused, and how many are left once a chat opened from it and the user search
//                are closed again, and once the page is closed.
//
// Prints one "key=value" line per figure.

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "deployment_options.h"
#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/service_registry.h"
#include "pages/added_user_list.h"
#include "pages/contact_row.h"
#include "pages/home_page.h"
#include "pages/search_user_page.h"
#include "records/paths.h"
#include "start_up.h"
#include "store/sqlite_store.h"
#include "support/run.h"
#include "support/test_server.h"

namespace {

using namespace kovrel;
using cloud::client::testing::run;
using cloud::client::testing::settle;
using cloud::client::testing::waitUntil;
using namespace std::chrono_literals;

constexpr const char* kPassword = "correct horse battery staple";

struct Viewer {
  std::unique_ptr<cloud::client::App> app;
  QString uid;
  QString email;
};

Viewer signUp(const QString& server, const QString& folder, const QString& email) {
  cloud::client::AppOptions options = app::deploymentOptions();
  options.serverAddress = server;
  options.functionsBaseAddress.clear();
  Viewer viewer{std::make_unique<cloud::client::App>(options, folder + '/' + email), {}, email};
  const auto user = run(viewer.app->auth().createUserWithEmailAndPassword(email, QString::fromLatin1(kPassword)));
  viewer.uid = user.uid;
  run(viewer.app->database()
          .doc(app::records::userRecordPath(user.uid, email))
          .set(cloud::Map{{"uid", user.uid.toStdString()}, {"email", email.toStdString()}, {"firstName", "Viewer"},
                          {"isAdmin", true}, {"status", "online"}}));
  return viewer;
}

void commitNow(server::SqliteStore& store, std::vector<cloud::Write> writes) {
  std::promise<void> done;
  auto future = done.get_future();
  store.commit(std::move(writes), {}, [&done](std::exception_ptr error, cloud::CommitResult) {
    if (error) done.set_exception(error);
    else done.set_value();
  });
  future.get();
}

// `count` colleagues of the viewer in its contact list, each with two unread messages to it.
void seedContacts(server::SqliteStore& store, const Viewer& viewer, int count) {
  const std::string root = app::records::companyRoot(viewer.email).toStdString();
  std::vector<cloud::Write> writes;
  const auto put = [&](const QString& path, cloud::Map fields) {
    writes.push_back(cloud::Write{cloud::Write::Kind::Set, cloud::Path::parse(path.toStdString()), std::move(fields), {}});
    if (writes.size() >= cloud::kMaxWritesPerCommit) {
      commitNow(store, std::move(writes));
      writes.clear();
    }
  };
  for (int i = 0; i < count; ++i) {
    const QString uid = QStringLiteral("contact%1").arg(i, 5, 10, QLatin1Char('0'));
    const QString email = uid + '@' + QString::fromStdString(root);
    put(app::records::userRecordPath(uid, email),
        {{"uid", uid.toStdString()}, {"email", email.toStdString()}, {"firstName", "Contact"},
         {"lastName", std::to_string(i)}, {"status", i % 3 == 0 ? "online" : "offline"}});
    put(app::records::contactEntryPath(viewer.uid, viewer.email, uid),
        {{"uid", uid.toStdString()}, {"email", email.toStdString()}});
    const QString room = app::records::chatRoomPath(viewer.email, app::records::chatRoomId(viewer.uid, uid));
    for (int m = 0; m < 2; ++m) {
      put(room + QStringLiteral("/m%1").arg(m),
          {{"text", "Message " + std::to_string(m) + " from contact " + std::to_string(i)},
           {"senderId", uid.toStdString()},
           {"receiverId", viewer.uid.toStdString()},
           {"timestamp", cloud::Timestamp{1'700'000'000'000'000 + (i * 2 + m) * 1'000'000LL}},
           {"isBold", false},
           {"isItalic", false},
           {"repliedTo", nullptr},
           {"isRead", false}});
    }
  }
  if (!writes.empty()) commitNow(store, std::move(writes));
}

// Subscriptions the server refused or ended, as the pages report them.
int refusals = 0;
QtMessageHandler previousHandler = nullptr;
void countRefusals(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("Error: "))) ++refusals;
  if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) previousHandler(type, context, message);
}

struct Window {
  std::unique_ptr<toolkit::PageStack> stack = std::make_unique<toolkit::PageStack>();
  app::HomePage* home = nullptr;
};

Window openHome(const app::AppContext& context) {
  Window window;
  window.home = new app::HomePage(context);
  window.stack->push(window.home);
  window.stack->resize(900, 820);
  window.stack->show();
  return window;
}

// The list is ordered and every live row shows its record and its two unread messages.
bool settledWithCounts(const app::HomePage& home, int contacts) {
  const app::AddedUserList* list = home.addedUserList();
  if (!list || list->state() != app::AddedUserList::State::shown || static_cast<int>(list->rows().size()) != contacts) {
    return false;
  }
  int live = 0;
  for (const app::ContactRow* row : list->rows()) {
    if (!row->isLive()) continue;
    ++live;
    if (row->state() != app::ContactRow::State::shown || row->unreadTotal() != 2) return false;
  }
  return live > 0;
}

void print(const char* key, double value) { std::printf("%s=%.1f\n", key, value); }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QCommandLineParser options;
  options.addOptions({{"contacts", "contacts of the timed page", "n", "200"},
                      {"many", "contacts of the page whose subscriptions are counted", "n", "1000"},
                      {"runs", "timed openings", "n", "5"}});
  options.process(application);
  const int contacts = options.value("contacts").toInt();
  const int many = options.value("many").toInt();
  const int runs = std::max(1, options.value("runs").toInt());

  server::testing::TestServer server;
  QTemporaryDir folder;
  const QString address = QString::fromStdString(server.url());
  Viewer ann = signUp(address, folder.path(), QStringLiteral("ann@acme.com"));
  Viewer bo = signUp(address, folder.path(), QStringLiteral("bo@bigco.com"));
  server.stop();
  {
    server::SqliteStore store(server.dataDir().string());
    seedContacts(store, ann, contacts);
    seedContacts(store, bo, many);
  }
  server.restart();
  previousHandler = qInstallMessageHandler(countRefusals);

  // The timed page.
  {
    engine::Messenger platform;
    toolkit::ServiceRegistry services;
    const app::AppContext context = app::makeAppContext(*ann.app, platform, services);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      QElapsedTimer clock;
      clock.start();
      Window window = openHome(context);
      if (!waitUntil([&] { return settledWithCounts(*window.home, contacts); }, 30s)) {
        std::fprintf(stderr, "home-list-bench: the list of %d contacts did not settle\n", contacts);
        return 1;
      }
      times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("contacts=%d\n", contacts);
    print("ordered_ms_min", times.front());
    print("ordered_ms_median", times[times.size() / 2]);
    print("ordered_ms_max", times.back());
  }

  // The counted page.
  {
    engine::Messenger platform;
    toolkit::ServiceRegistry services;
    const app::AppContext context = app::makeAppContext(*bo.app, platform, services);
    cloud::client::Database& database = bo.app->database();
    const std::size_t baseline = database.listenerCount();
    std::size_t most = 0;
    const auto note = [&] { most = std::max(most, database.listenerCount()); };
    refusals = 0;
    {
      QElapsedTimer clock;
      clock.start();
      Window window = openHome(context);
      if (!waitUntil([&] { return settledWithCounts(*window.home, many); }, 60s)) {
        std::fprintf(stderr, "home-list-bench: the list of %d contacts did not settle\n", many);
        return 1;
      }
      const double manyMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      note();
      const std::size_t atStart = database.listenerCount();
      QScrollBar* scroll = window.home->addedUserList()->scrollArea()->verticalScrollBar();
      for (int value : {scroll->maximum() / 2, scroll->maximum()}) {
        scroll->setValue(value);
        waitUntil([&] { return settledWithCounts(*window.home, many); }, 30s);
        settle(100ms);
        note();
      }
      const std::size_t withHome = database.listenerCount();
      // A chat opened from a row and closed again, and the search opened and closed.
      app::ContactRow* row = nullptr;
      for (app::ContactRow* candidate : window.home->addedUserList()->rows()) {
        if (candidate->isLive() && candidate->state() == app::ContactRow::State::shown) row = candidate;
      }
      if (row) {
        emit row->tapped();
        settle(300ms);
        note();
        window.stack->pop();
        settle(300ms);
      }
      QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), window.home->searchField()->mapToGlobal(QPointF(4, 4)),
                          Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(window.home->searchField(), &release);
      settle(100ms);
      if (auto* dialog = window.home->searchDialog()) dialog->reject();
      settle(300ms);
      const std::size_t afterPages = database.listenerCount();
      std::printf("many=%d\n", many);
      print("many_ordered_ms", manyMs);
      std::printf("subscriptions_at_start=%zu\n", atStart - baseline);
      std::printf("subscriptions_most=%zu\n", most - baseline);
      std::printf("subscriptions_after_chat_and_search_closed=%zu (home alone: %zu)\n", afterPages - baseline,
                  withHome - baseline);
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle(300ms);
    std::printf("subscriptions_after_home_closed=%zu\n", database.listenerCount() - baseline);
    std::printf("refused_or_failed=%d\n", refusals);
  }
  return 0;
}
