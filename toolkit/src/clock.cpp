/*
 * Drives timers with QTimer and reads the time from the system clock. singleShot() and periodic()
 * rest only on createTimer(), so TestClock shares them. Each QTimer timeout goes through fire() to
 * the stored callback.
 */
#include "kovrel/toolkit/clock.h"

#include <QTimer>

namespace kovrel::toolkit {
namespace {

class QtTimer final : public Timer {
 public:
  QtTimer() {
    // Needs no context object: the connection dies with _timer, a member of the captured object.
    QObject::connect(&_timer, &QTimer::timeout, [this] { fire(); });
  }
  void start(std::chrono::milliseconds interval, bool periodic) override {
    _timer.setSingleShot(!periodic);
    _timer.start(interval);
  }
  void stop() override { _timer.stop(); }
  bool isActive() const override { return _timer.isActive(); }

 private:
  QTimer _timer;
};

}  // namespace

// The caller must keep the returned timer, since dropping it cancels the callback.
std::unique_ptr<Timer> Timers::singleShot(std::chrono::milliseconds delay, std::function<void()> callback) {
  auto timer = createTimer();
  timer->setCallback(std::move(callback));
  timer->start(delay, false);
  return timer;
}

std::unique_ptr<Timer> Timers::periodic(std::chrono::milliseconds interval, std::function<void()> callback) {
  auto timer = createTimer();
  timer->setCallback(std::move(callback));
  timer->start(interval, true);
  return timer;
}

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

std::unique_ptr<Timer> SystemClock::createTimer() { return std::make_unique<QtTimer>(); }

SystemClock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace kovrel::toolkit
