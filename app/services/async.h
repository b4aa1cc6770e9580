#pragma once

// Running a cloud operation that nobody awaits, waiting for one at most so long, and keeping the
// program alive for the writes that closing its window starts.

#include <QString>

#include <chrono>

#include <qcoro/qcorotask.h>

namespace kovrel::toolkit {
class Timers;
}

namespace kovrel::app {

// Lets `task` run on by itself; a failure ends as one console line: `prefix` and what failed.
void startDetached(QCoro::Task<void> task, QString prefix);

// How long the status writes of a sign-out, or of closing the window, may hold it up.
inline constexpr std::chrono::seconds kStatusWriteWait{3};

enum class WaitOutcome { finished, failed, timedOut };

// Waits for `task` until it ends or `limit` has passed on `timers`, whichever comes first. A
// failure of the task is an outcome, not an exception; a task still running afterwards goes on by
// itself and its end is ignored.
QCoro::Task<WaitOutcome> waitAtMost(QCoro::Task<void> task, std::chrono::milliseconds limit, toolkit::Timers& timers);

// Lets `task` run on by itself as startDetached does, and keeps the event loop from quitting until
// it has ended or `limit` has passed on `timers`: once the window is closed, the loop quits (and the
// program with it) as soon as nothing holds it, and a write still queued would be lost.
void finishBeforeExit(QCoro::Task<void> task, QString prefix, std::chrono::milliseconds limit, toolkit::Timers& timers);

}  // namespace kovrel::app
