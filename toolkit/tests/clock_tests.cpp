/*
 * Checks TestClock through the timers it creates: firing times, order, restarts, and changes made
 * from inside callbacks. Callbacks log a time, a letter or a count, so each expectation shows
 * which timers ran and when.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kovrel/toolkit/test_clock.h"

using namespace std::chrono_literals;
using kovrel::toolkit::TestClock;
using kovrel::toolkit::Timer;

TEST(TestClock, OneShotFiresOnceWhenDueWithNowAtItsDueTime) {
  TestClock clock;
  const QDateTime start = clock.now();
  std::vector<qint64> firedAt;
  auto timer = clock.singleShot(1000ms, [&] { firedAt.push_back(start.msecsTo(clock.now())); });
  clock.advance(999ms);
  EXPECT_TRUE(firedAt.empty());
  EXPECT_TRUE(timer->isActive());
  // Ends at 999 + 5000 = 5999 ms, yet the callback must see 1000.
  clock.advance(5000ms);
  EXPECT_EQ(firedAt, std::vector<qint64>{1000});
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(start.msecsTo(clock.now()), 5999);
}

TEST(TestClock, PeriodicFiresEveryIntervalWithinOneAdvance) {
  TestClock clock;
  const QDateTime start = clock.now();
  std::vector<qint64> firedAt;
  auto timer = clock.periodic(300ms, [&] { firedAt.push_back(start.msecsTo(clock.now())); });
  clock.advance(1000ms);
  EXPECT_EQ(firedAt, (std::vector<qint64>{300, 600, 900}));
  clock.advance(200ms);
  EXPECT_EQ(firedAt.back(), 1200);
}

TEST(TestClock, StoppedRestartedAndDestroyedTimers) {
  TestClock clock;
  int fired = 0;
  auto stopped = clock.singleShot(100ms, [&] { ++fired; });
  stopped->stop();
  auto destroyed = clock.periodic(100ms, [&] { ++fired; });
  destroyed.reset();
  // Restarting pushes the due time back: a reset inactivity timer.
  auto restarted = clock.singleShot(100ms, [&] { fired += 10; });
  clock.advance(80ms);
  // Restarted at 80 ms, it is due at 180: silent at 160, fired at 180.
  restarted->start(100ms, false);
  clock.advance(80ms);
  EXPECT_EQ(fired, 0);
  clock.advance(20ms);
  EXPECT_EQ(fired, 10);
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(TestClock, FiresInDueOrderAndTiesInStartOrder) {
  TestClock clock;
  std::string order;
  // Started first but due last, so start order alone would give the wrong string.
  auto c = clock.singleShot(300ms, [&] { order += 'c'; });
  auto a = clock.singleShot(100ms, [&] { order += 'a'; });
  auto b1 = clock.singleShot(200ms, [&] { order += 'b'; });
  auto b2 = clock.singleShot(200ms, [&] { order += 'B'; });
  clock.advance(1s);
  EXPECT_EQ(order, "abBc");
}

TEST(TestClock, CallbacksMayStartAndCancelTimersDuringAdvance) {
  TestClock clock;
  std::string order;
  std::unique_ptr<Timer> chained;
  std::unique_ptr<Timer> victim = clock.singleShot(250ms, [&] { order += 'v'; });
  auto first = clock.singleShot(100ms, [&] {
    order += 'f';
    victim->stop();
    // Started at 100 ms and due at 200, within the same advance().
    chained = clock.singleShot(100ms, [&] { order += 'c'; });
  });
  auto self = clock.periodic(150ms, [&] { order += 's'; });
  // Set after creation because the callback needs `self`; it replaces the first callback without
  // touching the schedule.
  self->setCallback([&] {
    order += 's';
    self->stop();
  });
  clock.advance(1s);
  // f at 100, s at 150, c at 200; v, due at 250, was stopped at 100.
  EXPECT_EQ(order, "fsc");
}

TEST(TestClock, TimerOutlivingItsClockNeverFires) {
  std::unique_ptr<Timer> timer;
  {
    TestClock clock;
    timer = clock.singleShot(10ms, [] { FAIL(); });
  }
  EXPECT_FALSE(timer->isActive());
  // Starting without a clock must do nothing, and the timer's destructor must not reach for the
  // dead clock.
  timer->start(1ms, false);
}
