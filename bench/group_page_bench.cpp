// The group chat page with a long conversation and with a full group, against a real kovrel-cloud
// on a loopback port (the server's test harness) and offscreen Qt:
//
//   build/default/bench/group_page_bench
//
// - ShowNewest/10000: a group of 10,000 messages arrives as one result; from the push to the newest
//   message painted (the client's share).
// - OpenGroup/10000: the same from the opening of the page: the query, the server's answer over the
//   socket, the push and the paint. `marked` counts the read marks the opening wrote: only the
//   messages in sight get one; `built` the messages described for the list by the paint (the rest
//   wait for the idle measuring).
// - OneMessage/6: six members with the group's page open; one member sends, and the time runs until
//   every page shows the other five as readers. `writes_per_member` is the most read marks one page
//   wrote per message (one: an array union, with no read before it).
// - Upload/50: a 50 MiB file picked on the page, from the pick until its message is stored;
//   `max_stall_ms` is the longest the event loop went without running a 5 ms timer meanwhile.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "chat/listed_message.h"
#include "chat/message_list.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "chat/message_text.h"
#include "chat/reader_directory.h"
#include "group_chat/group_chat_page.h"
#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/query_snapshot.h"
#include "kovrel/cloud/client/write_batch.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/plugins/file_selector.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/test_clock.h"
#include "records/group_record.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "services/async.h"
#include "bench_people.h"
#include "support/cloud_test.h"
#include "support/test_context.h"

namespace {

using namespace kovrel;
using app::records::GroupMessage;
using cloud::client::testing::run;
using cloud::client::testing::settle;
using cloud::client::testing::TestServer;
using cloud::client::testing::waitUntil;

constexpr std::chrono::milliseconds kSeedDeadline{120'000};
const QString kLong = QStringLiteral("Long");
const QString kTeam = QStringLiteral("Team");

using bench::Person;

// One server, six people of one company, a group of 10,000 messages and a group of all six. Ann,
// the first, registers the company and administers it; she creates the others' accounts.
struct World {
  TestServer server;
  toolkit::TestClock clock;
  bench::BenchCompany company{server, clock};
  std::vector<Person> people;
  QString longGroup;
  QString team;

  World() {
    for (const char* name : {"ann", "bob", "cy", "dee", "eli", "fay"}) people.push_back(company.join(name, people.empty()));
    QStringList everyone;
    for (const Person& p : people) everyone << p.user.uid;
    const Person& ann = people.front();
    const auto groups = ann.app->database().collection(app::records::groupRecordsPath(ann.user.email));
    longGroup = run(groups.add(app::records::GroupRecord::created(kLong, {people[1].user.uid, ann.user.uid},
                                                                  ann.user.uid, ann.context->now())))
                    .id();
    team = run(groups.add(app::records::GroupRecord::created(kTeam, everyone, ann.user.uid, ann.context->now()))).id();
    seed(10'000);
  }

  QString messages(const QString& name, const QString& id) const {
    return app::records::groupMessagesPath(people.front().user.email, name, id);
  }

  // Bob's messages to the long group, unread, a second apart, in commits of 250.
  void seed(int count) {
    Person& bob = people[1];
    cloud::client::Database& database = bob.app->database();
    const auto collection = database.collection(messages(kLong, longGroup));
    for (int start = 0; start < count; start += 250) {
      cloud::client::WriteBatch batch = database.batch();
      for (int i = start; i < std::min(count, start + 250); ++i) {
        batch.set(collection.doc(),
                  GroupMessage::textMessage(QStringLiteral("Message %1: a line of ordinary length").arg(i),
                                            bob.user.email, bob.context->now(), app::records::kDefaultGroupColor,
                                            QStringLiteral("Arial"), std::nullopt, {}));
        clock.advance(std::chrono::seconds(1));
      }
      run(batch.commit(), kSeedDeadline);
    }
  }

  static World& get() {
    static World world;
    return world;
  }
};

void paint(QWidget& widget) {
  widget.repaint();
  QApplication::processEvents();
}

void ShowNewest(benchmark::State& state) {
  World& world = World::get();
  const Person& ann = world.people.front();
  const auto result = run(ann.app->database()
                              .collection(world.messages(kLong, world.longGroup))
                              .orderBy(QStringLiteral("timestamp"), true)
                              .get(),
                          kSeedDeadline);
  if (static_cast<int>(result.size()) != state.range(0)) {
    state.SkipWithError("the group does not hold the messages");
    return;
  }
  const QString email = ann.user.email;
  toolkit::ImageLoader images;
  for (auto _ : state) {
    app::chat::MessageListModel model(
        [&](const cloud::client::DocumentSnapshot& document) {
          return app::group_chat::describeGroupMessage(GroupMessage::fromSnapshot(document), email);
        },
        {});
    app::chat::ReaderDirectory readers({});
    app::chat::MessageListViewOptions options;
    options.links = false;
    options.formatTime = app::chat::formatGroupMessageTime;
    app::chat::MessageListView view(model, readers, images, options);
    view.resize(720, 560);
    view.show();
    QApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    model.apply(result);
    view.scrollToNewest(false);
    paint(view);
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(ShowNewest)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);

void OpenGroup(benchmark::State& state) {
  World& world = World::get();
  double marked = 0;
  double visible = 0;
  double built = 0;
  for (auto _ : state) {
    // Each iteration opens as another viewer would: Ann, whose marks the previous ones wrote, marks
    // nothing new, so the first iteration's count is the one reported.
    QElapsedTimer timer;
    timer.start();
    app::group_chat::GroupChatPage page(world.people.front().context->context(), world.longGroup, kLong);
    int writes = 0;
    QObject::connect(&page, &app::group_chat::GroupChatPage::readMarkWritten, [&] { ++writes; });
    page.resize(720, 640);
    page.show();
    const app::chat::MessageListModel& model = page.messageList()->model();
    if (!waitUntil([&] { return model.hasSnapshot() && model.size() == state.range(0); }, kSeedDeadline)) {
      state.SkipWithError("the group did not arrive");
      return;
    }
    paint(page);
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    state.PauseTiming();
    int described = 0;
    for (int row = 0; row < model.size(); ++row) described += model.described(row) ? 1 : 0;
    built = std::max(built, static_cast<double>(described));
    settle(std::chrono::milliseconds(500));
    if (marked == 0) {
      marked = writes;
      visible = page.messageList()->view()->visibleRows().size();
    }
    state.ResumeTiming();
  }
  state.counters["marked"] = marked;
  state.counters["in_sight"] = visible;
  state.counters["built"] = built;
}
BENCHMARK(OpenGroup)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void OneMessage(benchmark::State& state) {
  World& world = World::get();
  std::vector<std::unique_ptr<app::group_chat::GroupChatPage>> pages;
  std::vector<int> writes(world.people.size());
  for (std::size_t i = 0; i < world.people.size(); ++i) {
    auto page = std::make_unique<app::group_chat::GroupChatPage>(world.people[i].context->context(), world.team, kTeam);
    QObject::connect(page.get(), &app::group_chat::GroupChatPage::readMarkWritten, [&writes, i] { ++writes[i]; });
    page->resize(600, 500);
    page->show();
    pages.push_back(std::move(page));
  }
  const Person& sender = world.people.front();
  const auto collection = sender.app->database().collection(world.messages(kTeam, world.team));
  const auto send = [&](const QString& text) {
    world.clock.advance(std::chrono::seconds(1));
    return run(collection.add(GroupMessage::textMessage(text, sender.user.email, sender.context->now(),
                                                        app::records::kDefaultGroupColor, QStringLiteral("Arial"),
                                                        std::nullopt, {})))
        .id();
  };
  const auto allRead = [&](const QString& id) {
    return waitUntil(
        [&] {
          for (const auto& page : pages) {
            const auto* message = page->messageList()->model().find(id);
            if (!message || message->readers.size() != static_cast<qsizetype>(world.people.size()) - 1) return false;
          }
          return true;
        },
        kSeedDeadline);
  };
  // A first message makes every page know every reader.
  if (!allRead(send(QStringLiteral("warming up")))) {
    state.SkipWithError("the first message was not read by everyone");
    return;
  }
  settle(std::chrono::milliseconds(300));
  std::int64_t messages = 0;
  std::fill(writes.begin(), writes.end(), 0);
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    if (!allRead(send(QStringLiteral("message %1").arg(messages)))) {
      state.SkipWithError("a message was not read by everyone");
      return;
    }
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    ++messages;
  }
  int most = 0;
  for (int count : writes) most = std::max(most, count);
  state.counters["writes_per_member"] = messages ? static_cast<double>(most) / static_cast<double>(messages) : 0;
}
BENCHMARK(OneMessage)->Arg(6)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void Upload(benchmark::State& state) {
  World& world = World::get();
  Person& ann = world.people.front();
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("large.bin"));
  {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray mebibyte(1024 * 1024, 'x');
    for (int i = 0; i < state.range(0); ++i) file.write(mebibyte);
  }
  ann.context->platform()
      .channel(QString::fromLatin1(plugins::kFileSelectorChannel))
      .setMethodCallHandler([path](const QString&, const QVariant&) -> QCoro::Task<QVariant> {
        co_return QVariantMap{{"name", QStringLiteral("large.bin")}, {"path", path}, {"size", QFileInfo(path).size()}};
      });
  app::group_chat::GroupChatPage page(ann.context->context(), world.team, kTeam);
  page.resize(600, 500);
  page.show();
  double stall = 0;
  for (auto _ : state) {
    bool done = false;
    bool sent = false;
    const auto connection = QObject::connect(&page, &app::group_chat::GroupChatPage::uploadFinished, [&](bool ok) {
      done = true;
      sent = ok;
    });
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      stall = std::max(stall, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
      sinceTick.restart();
    });
    tick.start(5);
    QElapsedTimer timer;
    timer.start();
    app::startDetached(page._pickAndUploadFile(), QStringLiteral("upload: "));
    const bool ended = waitUntil([&] { return done; }, kSeedDeadline);
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    tick.stop();
    QObject::disconnect(connection);
    if (!ended || !sent) {
      state.SkipWithError("the upload did not land");
      return;
    }
  }
  state.counters["max_stall_ms"] = stall;
}
BENCHMARK(Upload)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
