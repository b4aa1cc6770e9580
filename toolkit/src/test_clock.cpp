/*
 * Simulates timers against a stored time. Each timer registers with its clock on creation and
 * leaves on destruction; the clock holds plain pointers and owns none. start() records a due time
 * and a sequence number, and advance() uses both to choose what fires next.
 */
#include "kovrel/toolkit/test_clock.h"

#include <algorithm>

namespace kovrel::toolkit {

class TestTimer final : public Timer {
 public:
  explicit TestTimer(TestClock* clock) : _clock(clock) { _clock->attach(this); }
  ~TestTimer() override {
    if (_clock) _clock->detach(this);
  }

  void start(std::chrono::milliseconds interval, bool periodic) override {
    // The clock is gone, so there is no time to count from and the timer stays inactive.
    if (!_clock) return;
    _interval = std::max(interval, std::chrono::milliseconds(0));
    _periodic = periodic;
    _due = _clock->now().addMSecs(_interval.count());
    // A restart takes a new number, so the timer moves behind others due at the same moment.
    _sequence = _clock->nextSequence();
    _active = true;
  }
  void stop() override { _active = false; }
  bool isActive() const override { return _active; }

 private:
  friend class TestClock;

  TestClock* _clock;
  std::chrono::milliseconds _interval{0};
  bool _periodic = false;
  bool _active = false;
  QDateTime _due;
  std::uint64_t _sequence = 0;
};

TestClock::TestClock(QDateTime start) : _now(std::move(start)) {}

TestClock::~TestClock() {
  // Timers may outlive the clock; they just never fire again.
  for (TestTimer* timer : _timers) {
    timer->_clock = nullptr;
    timer->_active = false;
  }
}

QDateTime TestClock::now() const { return _now; }

std::unique_ptr<Timer> TestClock::createTimer() { return std::make_unique<TestTimer>(this); }

void TestClock::attach(TestTimer* timer) { _timers.push_back(timer); }

void TestClock::detach(TestTimer* timer) { std::erase(_timers, timer); }

int TestClock::activeTimerCount() const {
  return static_cast<int>(std::count_if(_timers.begin(), _timers.end(), [](const TestTimer* t) { return t->_active; }));
}

void TestClock::advance(std::chrono::milliseconds duration) {
  const QDateTime end = _now.addMSecs(duration.count());
  for (;;) {
    // The set of timers changes under callbacks, so the next one is searched afresh each time.
    TestTimer* next = nullptr;
    for (TestTimer* timer : _timers) {
      // A timer due exactly at `end` still fires.
      if (!timer->_active || timer->_due > end) continue;
      if (!next || timer->_due < next->_due || (timer->_due == next->_due && timer->_sequence < next->_sequence)) {
        next = timer;
      }
    }
    if (!next) break;
    // setNow() may have jumped past the due time; time must not run backwards here.
    _now = std::max(_now, next->_due);
    // The timer is updated before it fires, because the callback may stop, restart or destroy it.
    // The next due time counts from the last one: 300 ms gives 300, 600, 900.
    if (next->_periodic) {
      // A zero interval would fire forever within one advance; treat it as 1 ms.
      next->_due = next->_due.addMSecs(std::max<qint64>(next->_interval.count(), 1));
      next->_sequence = nextSequence();
    } else {
      next->_active = false;
    }
    next->fire();
  }
  _now = end;
}

}  // namespace kovrel::toolkit
