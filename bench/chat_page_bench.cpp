// The chat page with long conversations, against a real kovrel-cloud on a loopback port (the
// server's test harness) and offscreen Qt:
//
//   build/default/bench/chat_page_bench
//
// - ShowNewest/10000: a room of 10,000 messages arrives as one result; from the push to the newest
//   message painted: the list's model takes the result and the view lays out and paints what is
//   in sight.
// - OpenRoom/10000: the same from the opening of the page: the query, the server's answer over the
//   socket, and the push as above.
// - ScrollToOldest/10000: from the newest to the oldest message by one view height at a time,
//   each step painted; `max_step_ms` is the slowest step (a stall would show there).
// - MarkRead/1000: 1,000 unread messages addressed to the viewer, from the opening of the page
//   until every one is stored read.

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "chat/chat_page.h"
#include "chat/chat_room_page.h"
#include "chat/message_list.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "chat/reader_directory.h"
#include "chat/message_text.h"
#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/query_snapshot.h"
#include "kovrel/cloud/client/write_batch.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/test_clock.h"
#include "records/chat_message.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "bench_people.h"
#include "support/cloud_test.h"
#include "support/test_context.h"

namespace {

using namespace kovrel;
using cloud::client::testing::run;
using cloud::client::testing::waitUntil;
using cloud::client::testing::TestServer;

constexpr std::chrono::milliseconds kSeedDeadline{120'000};

using bench::Person;

// Everything the benchmarks share: one server, Ann and Bob of one company, and rooms seeded once.
// Ann registers the company and administers it; she creates Bob's account.
struct World {
  TestServer server;
  toolkit::TestClock clock;
  bench::BenchCompany company{server, clock};
  Person ann = company.join("ann", true, activeStatus());
  Person bob = company.join("bob", false, activeStatus());

  static cloud::Map activeStatus() { return {{app::records::kStatus, app::records::status::kActive}}; }

  QString room() const {
    return app::records::chatRoomPath(ann.user.email, app::records::chatRoomId(ann.user.uid, bob.user.uid));
  }

  // `count` messages from `sender` to `receiver`, unread, a second apart, in commits of 250.
  void seed(Person& sender, const Person& receiver, int count) {
    cloud::client::Database& database = sender.app->database();
    const auto collection = database.collection(room());
    for (int start = 0; start < count; start += 250) {
      cloud::client::WriteBatch batch = database.batch();
      for (int i = start; i < std::min(count, start + 250); ++i) {
        app::records::NewChatMessage message;
        message.text = QStringLiteral("Message %1: a line of ordinary length, with a link to www.example.com").arg(i);
        message.senderId = sender.user.uid;
        message.receiverId = receiver.user.uid;
        message.timestamp = sender.context->now();
        batch.set(collection.doc(), message.toMap());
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

// Ann's room with Bob, 10,000 messages, read (so opening writes nothing).
World& withLongRoom() {
  World& world = World::get();
  static bool seeded = false;
  if (!seeded) {
    world.seed(world.bob, world.ann, 10'000);
    seeded = true;
  }
  return world;
}

void paint(QWidget& widget) {
  widget.repaint();
  QApplication::processEvents();
}

void ShowNewest(benchmark::State& state) {
  World& world = withLongRoom();
  const cloud::client::QuerySnapshot result = run(
      world.ann.app->database().collection(world.room()).orderBy(QStringLiteral("timestamp"), true).get(), kSeedDeadline);
  if (static_cast<int>(result.size()) != state.range(0)) {
    state.SkipWithError("the room does not hold the messages");
    return;
  }
  const QString viewer = world.ann.user.uid;
  const QString email = world.ann.user.email;
  toolkit::ImageLoader images;
  for (auto _ : state) {
    app::chat::MessageListModel model(
        [&](const cloud::client::DocumentSnapshot& document) {
          return app::chat::describeChatMessage(app::records::ChatMessage::fromSnapshot(document), viewer, email);
        },
        {});
    app::chat::ReaderDirectory readers({});
    app::chat::MessageListViewOptions options;
    options.formatTime = app::chat::formatMessageTime;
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
    benchmark::DoNotOptimize(view.visibleRows());
  }
}
BENCHMARK(ShowNewest)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);

void OpenRoom(benchmark::State& state) {
  World& world = withLongRoom();
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    app::ChatPage page(world.ann.context->context(), world.bob.user.email, world.bob.user.uid);
    page.resize(720, 640);
    page.show();
    const app::chat::MessageListModel& model = page.messageList()->model();
    if (!waitUntil([&] { return model.hasSnapshot() && model.size() == state.range(0); }, kSeedDeadline)) {
      state.SkipWithError("the room did not arrive");
      return;
    }
    paint(page);
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(OpenRoom)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond);

void ScrollToOldest(benchmark::State& state) {
  World& world = withLongRoom();
  app::ChatPage page(world.ann.context->context(), world.bob.user.email, world.bob.user.uid);
  page.resize(720, 640);
  page.show();
  const app::chat::MessageListModel& model = page.messageList()->model();
  if (!waitUntil([&] { return model.hasSnapshot() && model.size() == state.range(0); }, kSeedDeadline)) {
    state.SkipWithError("the room did not arrive");
    return;
  }
  app::chat::MessageListView& view = *page.messageList()->view();
  paint(page);
  double slowest = 0;
  std::int64_t steps = 0;
  for (auto _ : state) {
    view.scrollToNewest(false);
    paint(view);
    QElapsedTimer total;
    total.start();
    while (!view.isAtOldestEnd()) {
      QElapsedTimer step;
      step.start();
      view.scrollTowardsOldest(view.viewport()->height());
      paint(view);
      slowest = std::max(slowest, static_cast<double>(step.nsecsElapsed()) / 1e6);
      ++steps;
    }
    state.SetIterationTime(static_cast<double>(total.nsecsElapsed()) / 1e9);
  }
  state.counters["max_step_ms"] = slowest;
  state.counters["steps"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ScrollToOldest)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void MarkRead(benchmark::State& state) {
  World& world = World::get();
  for (auto _ : state) {
    state.PauseTiming();
    // Bob's room with Ann, this iteration's unread messages from Ann on top of what is there.
    world.seed(world.ann, world.bob, static_cast<int>(state.range(0)));
    state.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    app::ChatPage page(world.bob.context->context(), world.ann.user.email, world.ann.user.uid);
    page.show();
    bool written = false;
    QObject::connect(&page, &app::ChatRoomPage::readMarksWritten, [&] { written = true; });
    if (!waitUntil([&] { return written; }, kSeedDeadline)) {
      state.SkipWithError("the read marks were not written");
      return;
    }
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    state.PauseTiming();
    const auto unread = run(world.bob.app->database()
                                .collection(world.room())
                                .where(QStringLiteral("receiverId"), QStringLiteral("=="), cloud::Value(world.bob.user.uid.toStdString()))
                                .where(QStringLiteral("isRead"), QStringLiteral("=="), cloud::Value(false))
                                .get(),
                            kSeedDeadline);
    if (unread.size() != 0) state.SkipWithError("messages were left unread");
    state.ResumeTiming();
  }
}
BENCHMARK(MarkRead)->Arg(1'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
