#pragma once

// A one-time wake-up for one waiting coroutine.
//
// A coroutine that awaits a Qt signal is resumed from the event loop (a queued call). A signal
// that fires twice before the first call arrives sends the waiter two calls, and the second
// resumes a wait that has already ended, or a coroutine that is gone. So each wait gets a Wakeup
// of its own, which fires at most once; and it is deleted only from the event loop, since the
// coroutine it resumes may drop the last reference inside that very call.

#include <QObject>

#include <memory>
#include <vector>

namespace kovrel::cloud::client::detail {

class Wakeup : public QObject {
  Q_OBJECT

 public:
  static std::shared_ptr<Wakeup> make() {
    return std::shared_ptr<Wakeup>(new Wakeup, [](Wakeup* wakeup) { wakeup->deleteLater(); });
  }

  void fire() {
    if (_fired) return;
    _fired = true;
    emit fired();
  }

  // Fires and forgets every wake-up in `waiting`.
  static void fireAll(std::vector<std::shared_ptr<Wakeup>>& waiting) {
    auto all = std::move(waiting);
    waiting.clear();
    for (const auto& wakeup : all) wakeup->fire();
  }

 Q_SIGNALS:
  void fired();

 private:
  Wakeup() = default;
  bool _fired = false;
};

}  // namespace kovrel::cloud::client::detail
