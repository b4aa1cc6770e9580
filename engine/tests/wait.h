#pragma once

// Event-loop helpers for the engine's tests: wait on a condition with a generous deadline, or run
// a task to completion.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace kovrel::engine::testing {

inline bool waitUntil(const std::function<bool()>& condition, int deadlineMs = 10'000) {
  QDeadlineTimer deadline(deadlineMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

namespace detail {

template <typename T>
QCoro::Task<void> awaitInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> value,
                            std::shared_ptr<std::exception_ptr> error, std::shared_ptr<bool> done) {
  try {
    *value = co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
}

}  // namespace detail

// Runs `task` to its end (QCoro::waitFor never returns for a task that is already finished).
template <typename T>
T run(QCoro::Task<T> task) {
  auto value = std::make_shared<std::optional<T>>();
  auto error = std::make_shared<std::exception_ptr>();
  auto done = std::make_shared<bool>(false);
  auto waiter = detail::awaitInto<T>(std::move(task), value, error, done);
  if (!waitUntil([&] { return *done; })) throw std::runtime_error("the task did not finish before the deadline");
  if (*error) std::rethrow_exception(*error);
  return std::move(**value);
}

}  // namespace kovrel::engine::testing
