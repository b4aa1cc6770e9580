#pragma once

// Time as the screens and services see it. Everything that waits (presence timers, typing markers,
// the carousel, snack bars) takes a Clock and a Timers so that tests can swap in a TestClock and
// move time forward without waiting.

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace kovrel::toolkit {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual QDateTime now() const = 0;
};

// One timer; destroying it cancels it. start() while running restarts it with the new interval.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void start(std::chrono::milliseconds interval, bool periodic) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  void setCallback(std::function<void()> callback) { _callback = std::move(callback); }

 protected:
  void fire() {
    // A copy: the callback may replace itself or destroy the timer.
    auto callback = _callback;
    if (callback) callback();
  }

 private:
  std::function<void()> _callback;
};

class Timers {
 public:
  virtual ~Timers() = default;
  virtual std::unique_ptr<Timer> createTimer() = 0;

  std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> callback);
  std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval, std::function<void()> callback);
};

// The real thing: wall-clock time and QTimer.
class SystemClock final : public Clock, public Timers {
 public:
  QDateTime now() const override;
  std::unique_ptr<Timer> createTimer() override;
};

// The process-wide system clock; the default of every service's clock and timers.
SystemClock& systemClock();

}  // namespace kovrel::toolkit
