// groups-list-bench: the home page's "Groups" list against a real kovrel-cloud, as a user sees it.
//
//   groups-list-bench [--groups 30] [--messages 2000] [--unread 10] [--runs 5] [--updates 20]
//
// A company is seeded straight into the server's store while it is stopped: --groups groups of the
// viewer, each with --messages messages of a colleague, the last --unread of them not yet read by
// the viewer. Then the server runs again and the viewer's own App opens its home page offscreen:
//
//   listed_ms      from pressing "Groups" until every group is listed with its unread count
//                  (min / median / max of --runs openings);
//   update_ms      from a colleague's new message (written through the server by the colleague's
//                  own App) until its group's row counts it (min / median / max of --updates);
//   subscriptions  the live subscriptions the list holds (the list's own and one per group), and
//                  how many are left once the page shows its "Users" list again.
//
// Prints one "key=value" line per figure.

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPushButton>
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
#include "pages/groups_section.h"
#include "pages/home_page.h"
#include "records/group_record.h"
#include "records/paths.h"
#include "start_up.h"
#include "store/sqlite_store.h"
#include "support/company_joining.h"
#include "support/run.h"
#include "support/test_server.h"

namespace {

using namespace kovrel;
using cloud::client::testing::run;
using cloud::client::testing::settle;
using cloud::client::testing::waitUntil;
using namespace std::chrono_literals;
namespace records = app::records;

constexpr const char* kPassword = "correct horse battery staple";

struct Member {
  std::unique_ptr<cloud::client::App> app;
  QString uid;
  QString email;
};

// `email` joins its company as people do: the company's first account registers it and administers
// it, the others are created by that administrator.
Member signUp(cloud::client::testing::CompanyJoining& joining, const QString& server, const QString& folder,
              const QString& email, bool administrator) {
  cloud::client::AppOptions options = app::deploymentOptions();
  options.serverAddress = server;
  options.functionsBaseAddress.clear();
  Member member{std::make_unique<cloud::client::App>(options, folder + '/' + email), {}, email};
  const auto user = joining.join(*member.app, email, administrator);
  member.uid = user.uid;
  run(member.app->database()
          .doc(records::userRecordPath(user.uid, email))
          .set(cloud::Map{{"uid", user.uid.toStdString()}, {"email", email.toStdString()}, {"firstName", "Member"},
                          {"isAdmin", administrator}, {"status", "online"}}));
  return member;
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

// The groups of `viewer` and `sender`, each with `messages` messages of `sender`, the last `unread`
// of them read by the sender alone. Returns the groups' ids and names.
std::vector<std::pair<QString, QString>> seedGroups(server::SqliteStore& store, const Member& viewer,
                                                    const Member& sender, int groups, int messages, int unread) {
  std::vector<cloud::Write> writes;
  const auto put = [&](const QString& path, cloud::Map fields) {
    writes.push_back(cloud::Write{cloud::Write::Kind::Set, cloud::Path::parse(path.toStdString()), std::move(fields), {}});
    if (writes.size() >= cloud::kMaxWritesPerCommit) {
      commitNow(store, std::move(writes));
      writes.clear();
    }
  };
  std::vector<std::pair<QString, QString>> made;
  for (int g = 0; g < groups; ++g) {
    const QString id = QStringLiteral("group%1").arg(g, 3, 10, QLatin1Char('0'));
    const QString name = QStringLiteral("Team %1").arg(g);
    put(records::groupRecordPath(viewer.email, id),
        records::GroupRecord::created(name, {sender.uid, viewer.uid}, sender.uid, cloud::Timestamp{1'700'000'000'000'000}));
    for (int m = 0; m < messages; ++m) {
      cloud::Map message = records::GroupMessage::textMessage(
          QStringLiteral("Message %1 of %2").arg(m).arg(name), sender.email,
          cloud::Timestamp{1'700'000'000'000'000 + m * 1'000'000LL}, records::kDefaultGroupColor,
          QStringLiteral("Arial"), std::nullopt, {});
      cloud::List readBy{sender.email.toStdString()};
      if (m < messages - unread) readBy.push_back(viewer.email.toStdString());
      message[records::GroupMessage::kReadBy] = std::move(readBy);
      put(records::groupMessagePath(viewer.email, name, id, QStringLiteral("m%1").arg(m, 5, 10, QLatin1Char('0'))),
          std::move(message));
    }
    made.emplace_back(id, name);
  }
  if (!writes.empty()) commitNow(store, std::move(writes));
  return made;
}

bool listedWithCounts(app::GroupsSection* groups, int count, int unread) {
  if (!groups || static_cast<int>(groups->rows().size()) != count) return false;
  return std::all_of(groups->rows().begin(), groups->rows().end(),
                     [&](const app::GroupRow* row) { return row->unreadCount() == unread; });
}

void print(const char* key, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::printf("%s_min=%.1f\n%s_median=%.1f\n%s_max=%.1f\n", key, values.front(), key, values[values.size() / 2], key,
              values.back());
}

double millisecondsOf(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QCommandLineParser options;
  options.addOptions({{"groups", "groups of the viewer", "n", "30"},
                      {"messages", "messages of each group", "n", "2000"},
                      {"unread", "messages of each group the viewer has not read", "n", "10"},
                      {"runs", "timed openings", "n", "5"},
                      {"updates", "timed new messages", "n", "20"}});
  options.process(application);
  const int groupCount = options.value("groups").toInt();
  const int messages = options.value("messages").toInt();
  const int unread = std::min(messages, options.value("unread").toInt());
  const int runs = std::max(1, options.value("runs").toInt());
  const int updates = std::max(1, options.value("updates").toInt());

  server::testing::TestServer server;
  QTemporaryDir folder;
  const QString address = QString::fromStdString(server.url());
  cloud::client::testing::CompanyJoining joining(server, kPassword);
  Member ann = signUp(joining, address, folder.path(), QStringLiteral("ann@acme.com"), true);
  Member bob = signUp(joining, address, folder.path(), QStringLiteral("bob@acme.com"), false);
  server.stop();
  std::vector<std::pair<QString, QString>> groups;
  {
    server::SqliteStore store(server.dataDir().string());
    groups = seedGroups(store, ann, bob, groupCount, messages, unread);
  }
  server.restart();

  engine::Messenger platform;
  toolkit::ServiceRegistry services;
  const app::AppContext context = app::makeAppContext(*ann.app, platform, services);
  toolkit::PageStack window;
  auto* home = new app::HomePage(context);
  window.push(home);
  window.resize(900, 820);
  window.show();
  cloud::client::Database& database = ann.app->database();
  settle(500ms);  // the page's own start: its record, its rules, its (empty) contact list

  std::vector<double> listed;
  for (int i = 0; i < runs; ++i) {
    home->usersButton()->click();
    settle(100ms);
    QElapsedTimer clock;
    clock.start();
    home->groupsButton()->click();
    if (!waitUntil([&] { return listedWithCounts(home->groupsSection(), groupCount, unread); }, 60s)) {
      std::fprintf(stderr, "groups-list-bench: the %d groups were not listed with their counts\n", groupCount);
      return 1;
    }
    listed.push_back(millisecondsOf(clock));
  }
  std::printf("groups=%d messages_each=%d unread_each=%d\n", groupCount, messages, unread);
  print("listed_ms", listed);

  const std::size_t withUsers = [&] {
    home->usersButton()->click();
    settle(300ms);
    return database.listenerCount();
  }();
  home->groupsButton()->click();
  waitUntil([&] { return listedWithCounts(home->groupsSection(), groupCount, unread); }, 60s);
  const std::size_t withGroups = database.listenerCount();

  std::vector<double> updated;
  for (int i = 0; i < updates; ++i) {
    const auto& [id, name] = groups[static_cast<std::size_t>(i) % groups.size()];
    app::GroupRow* row = nullptr;
    for (app::GroupRow* candidate : home->groupsSection()->rows()) {
      if (candidate->group().id == id) row = candidate;
    }
    const int before = row->unreadCount();
    QElapsedTimer clock;
    clock.start();
    auto write = bob.app->database().collection(records::groupMessagesPath(bob.email, name, id))
                     .add(records::GroupMessage::textMessage(QStringLiteral("news %1").arg(i), bob.email,
                                                             cloud::Timestamp::now(), records::kDefaultGroupColor,
                                                             QStringLiteral("Arial"), std::nullopt, {}));
    if (!waitUntil([&] { return row->unreadCount() == before + 1; }, 10s)) {
      std::fprintf(stderr, "groups-list-bench: a new message did not reach its row\n");
      return 1;
    }
    updated.push_back(millisecondsOf(clock));
    run(std::move(write));
  }
  print("update_ms", updated);

  home->usersButton()->click();
  settle(300ms);
  std::printf("subscriptions_groups_list=%zu (groups shown: %d)\n", withGroups - withUsers + 1, groupCount);
  std::printf("subscriptions_left_after_switching=%zu (the users list's own: 1)\n",
              database.listenerCount() - (withUsers - 1));
  return 0;
}
