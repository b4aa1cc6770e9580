#pragma once

// Running a cloud operation that nobody awaits, and waiting for one at most so long.

#include <QString>

#include <chrono>

#include <qcoro/qcorotask.h>

namespace kovrel::toolkit {
class Timers;
}

namespace kovrel::app {

// Lets `task` run on by itself; a failure ends as one console line: `prefix` and what failed.
void startDetached(QCoro::Task<void> task, QString prefix);

enum class WaitOutcome { finished, failed, timedOut };

// Waits for `task` until it ends or `limit` has passed on `timers`, whichever comes first. A
// failure of the task is an outcome, not an exception; a task still running afterwards goes on by
// itself and its end is ignored.
QCoro::Task<WaitOutcome> waitAtMost(QCoro::Task<void> task, std::chrono::milliseconds limit, toolkit::Timers& timers);

}  // namespace kovrel::app
