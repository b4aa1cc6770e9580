#pragma once

// Drives the event loop for tests: run() awaits a task to completion (or throws when it does not
// finish before the deadline), waitUntil() spins until a condition holds.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/exception.h"

namespace kovrel::app::testing {
using cloud::client::Exception;
}

namespace kovrel::app::testing {

inline constexpr std::chrono::milliseconds kDeadline{15'000};

namespace detail {

template <typename T>
struct RunState {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  bool done = false;
  std::optional<Stored> value;
  std::exception_ptr error;
  QEventLoop* loop = nullptr;
};

// The state is shared, so a task that outlives its deadline still finishes into live memory.
template <typename T>
QCoro::Task<void> awaitInto(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      state->value = true;
    } else {
      state->value = co_await task;
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
  if (state->loop) state->loop->quit();
}

}  // namespace detail

template <typename T>
T run(QCoro::Task<T> task, std::chrono::milliseconds deadline = kDeadline) {
  auto state = std::make_shared<detail::RunState<T>>();
  auto waiter = detail::awaitInto<T>(std::move(task), state);
  if (!state->done) {
    QEventLoop loop;
    state->loop = &loop;
    QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
    loop.exec();
    state->loop = nullptr;
  }
  if (!state->done) throw std::runtime_error("the task did not finish before the deadline");
  if (state->error) {
    // KOVREL_TEST_VERBOSE shows the server's message of every refusal a test sees.
    if (std::getenv("KOVREL_TEST_VERBOSE")) {
      try {
        std::rethrow_exception(state->error);
      } catch (const Exception& error) {
        std::fprintf(stderr, "[refusal] %s: %s\n", error.code().c_str(), error.message().c_str());
      } catch (...) {
      }
    }
    std::rethrow_exception(state->error);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// Runs the event loop until `condition` holds; false when the deadline passed first.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline) {
  if (condition()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  poll.start(std::chrono::milliseconds(2));
  QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
  loop.exec();
  return condition();
}

// Lets queued events run for a while (to show that nothing more arrives).
inline void settle(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace kovrel::app::testing
