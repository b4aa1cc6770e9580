#pragma once

// A clock that only moves when a test says so. advance() walks time forward to each due timer in
// turn (earliest due first, ties in the order they were started), sets now() to that moment and
// fires it, so callbacks see the time at which they were due and may start or stop timers,
// including ones that fall due within the same advance().

#include "kovrel/toolkit/clock.h"

#include <cstdint>
#include <vector>

namespace kovrel::toolkit {

class TestTimer;

class TestClock final : public Clock, public Timers {
 public:
  explicit TestClock(QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC));
  ~TestClock() override;
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  QDateTime now() const override;
  std::unique_ptr<Timer> createTimer() override;

  void advance(std::chrono::milliseconds duration);
  void setNow(const QDateTime& time) { _now = time; }
  // Timers currently running.
  int activeTimerCount() const;

 private:
  friend class TestTimer;
  void attach(TestTimer* timer);
  void detach(TestTimer* timer);
  std::uint64_t nextSequence() { return ++_sequence; }

  QDateTime _now;
  std::vector<TestTimer*> _timers;
  std::uint64_t _sequence = 0;
};

}  // namespace kovrel::toolkit
