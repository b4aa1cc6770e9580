#include "services/async.h"

#include <QDebug>
#include <QEventLoopLocker>
#include <QObject>

#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorosignal.h>

#include "kovrel/toolkit/clock.h"

namespace kovrel::app {
namespace {

// Where the first of the task and the timer leaves its outcome.
class Race : public QObject {
  Q_OBJECT

 public:
  void finish(WaitOutcome outcome) {
    if (_outcome) return;
    _outcome = outcome;
    emit decided();
  }
  const std::optional<WaitOutcome>& outcome() const { return _outcome; }

 signals:
  void decided();

 private:
  std::optional<WaitOutcome> _outcome;
};

QCoro::Task<void> runDetached(QCoro::Task<void> task, QString prefix) {
  try {
    co_await std::move(task);
  } catch (const std::exception& error) {
    qWarning().noquote() << prefix + QString::fromUtf8(error.what());
  }
}

QCoro::Task<void> holdExitFor(QCoro::Task<void> task, std::chrono::milliseconds limit, toolkit::Timers& timers) {
  const QEventLoopLocker holdsTheLoop;
  co_await waitAtMost(std::move(task), limit, timers);
}

QCoro::Task<void> runInRace(QCoro::Task<void> task, std::shared_ptr<Race> race) {
  try {
    co_await std::move(task);
    race->finish(WaitOutcome::finished);
  } catch (const std::exception&) {
    race->finish(WaitOutcome::failed);
  }
}

}  // namespace

void startDetached(QCoro::Task<void> task, QString prefix) { runDetached(std::move(task), std::move(prefix)); }

void finishBeforeExit(QCoro::Task<void> task, QString prefix, std::chrono::milliseconds limit, toolkit::Timers& timers) {
  holdExitFor(runDetached(std::move(task), std::move(prefix)), limit, timers);
}

QCoro::Task<WaitOutcome> waitAtMost(QCoro::Task<void> task, std::chrono::milliseconds limit, toolkit::Timers& timers) {
  auto race = std::make_shared<Race>();
  runInRace(std::move(task), race);
  if (race->outcome()) co_return *race->outcome();
  const auto timer = timers.singleShot(limit, [race] { race->finish(WaitOutcome::timedOut); });
  co_await qCoro(race.get(), &Race::decided);
  co_return *race->outcome();
}

}  // namespace kovrel::app

#include "async.moc"
