/*
 * Exercises method channels in both calling styles: as a coroutine task that run() drives to its
 * end, and as a callback tied to a context QObject. The echo coroutine is the handler for most
 * calls, and codeOf turns a thrown ChannelError into its code so that failures compare as strings.
 * The callback test keeps one running counter across its steps, so their order matters.
 */
#include <gtest/gtest.h>

#include <QObject>

#include <memory>

#include <qcoro/qcorotimer.h>

#include "kovrel/engine/method_channel.h"
#include "wait.h"

using kovrel::engine::ChannelError;
using kovrel::engine::Messenger;
using kovrel::engine::MethodChannel;
using kovrel::engine::testing::run;
using kovrel::engine::testing::waitUntil;

namespace {

QCoro::Task<QVariant> echo(const QString& method, const QVariant& arguments) {
  if (method == QLatin1String("echo")) co_return arguments;
  if (method == QLatin1String("fail")) throw ChannelError(QStringLiteral("badArgs"), QStringLiteral("no"), 7);
  throw ChannelError(QString::fromLatin1(kovrel::engine::kNotImplemented));
}

// Returns an empty string when the call succeeds, so a comparison with an expected code fails then
// too. Exceptions of other types pass through to the test.
QString codeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ChannelError& error) {
    return error.code();
  }
  return {};
}

}  // namespace

TEST(MethodChannel, ChannelsByNameAndHandlersResults) {
  Messenger messenger;
  MethodChannel& channel = messenger.channel(QStringLiteral("kovrel/test"));
  EXPECT_EQ(&channel, &messenger.channel(QStringLiteral("kovrel/test")));
  EXPECT_NE(&channel, &messenger.channel(QStringLiteral("kovrel/other")));

  EXPECT_EQ(codeOf([&] { run(channel.invokeMethod(QStringLiteral("echo"))); }), "missingPlugin");
  channel.setMethodCallHandler(echo);
  const QVariantMap arguments{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x")}};
  EXPECT_EQ(run(channel.invokeMethod(QStringLiteral("echo"), arguments)).toMap(), arguments);
  try {
    run(channel.invokeMethod(QStringLiteral("fail")));
    FAIL() << "no error";
  } catch (const ChannelError& error) {
    EXPECT_EQ(error.code(), "badArgs");
    EXPECT_EQ(error.message(), "no");
    EXPECT_EQ(error.details().toInt(), 7);
  }
  EXPECT_EQ(codeOf([&] { run(channel.invokeMethod(QStringLiteral("other"))); }), "notImplemented");
  // An empty handler uninstalls echo, so the call that succeeded above has to fail as it did at
  // the start.
  channel.setMethodCallHandler({});
  EXPECT_FALSE(channel.hasHandler());
  EXPECT_EQ(codeOf([&] { run(channel.invokeMethod(QStringLiteral("echo"))); }), "missingPlugin");
}

TEST(MethodChannel, CallbackFormDeliversResultsAndErrorsWhileTheContextLives) {
  MethodChannel channel(QStringLiteral("kovrel/test"));
  channel.setMethodCallHandler(echo);
  QObject context;
  QVariant result;
  std::exception_ptr error;
  int calls = 0;
  channel.invokeMethod(QStringLiteral("echo"), 5, &context, [&](const QVariant& r, std::exception_ptr e) {
    ++calls;
    result = r;
    error = e;
  });
  ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
  EXPECT_EQ(result.toInt(), 5);
  EXPECT_FALSE(error);

  channel.invokeMethod(QStringLiteral("fail"), {}, &context, [&](const QVariant&, std::exception_ptr e) {
    ++calls;
    error = e;
  });
  // The counter goes on from the first call: 1 after "echo", 2 after "fail".
  ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
  EXPECT_TRUE(error);

  auto gone = std::make_unique<QObject>();
  QObject* goneContext = gone.get();
  // A handler that answers later: the caller's context is gone by then.
  channel.setMethodCallHandler([](const QString&, const QVariant&) -> QCoro::Task<QVariant> {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    co_return 1;
  });
  channel.invokeMethod(QStringLiteral("later"), {}, goneContext, [&](const QVariant&, std::exception_ptr) { ++calls; });
  // Destroyed before the event loop runs again, so the handler's 1 ms timer cannot have fired yet.
  gone.reset();
  bool finished = false;
  // Serves as a marker: it starts after the silenced call and sleeps equally long, so once it
  // finishes the earlier one has had its time. A callback run for the destroyed context would
  // raise calls to 3.
  channel.invokeMethod(QStringLiteral("later"), {}, &context, [&](const QVariant&, std::exception_ptr) { finished = true; });
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_EQ(calls, 2);
}
