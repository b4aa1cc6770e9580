#pragma once

// Helpers of the plugin tests: the code of the error a task ends with, and a task left running
// while the test drives a dialog.

#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "kovrel/engine/method_channel.h"
#include "wait.h"

namespace kovrel::plugins::testing {

// `task` as one with a value, for the helpers that hand values back.
inline QCoro::Task<bool> completed(QCoro::Task<void> task) {
  co_await std::move(task);
  co_return true;
}

template <typename T>
QString errorCode(QCoro::Task<T> task) {
  try {
    engine::testing::run(std::move(task));
  } catch (const engine::ChannelError& error) {
    return error.code();
  }
  return QStringLiteral("(no error)");
}

inline QString errorCode(QCoro::Task<void> task) { return errorCode(completed(std::move(task))); }

// Starts `task` at once; result() waits for its end and returns its value or rethrows its error.
template <typename T>
class Pending {
 public:
  explicit Pending(QCoro::Task<T> task)
      : _waiter(engine::testing::detail::awaitInto<T>(std::move(task), _value, _error, _done)) {}

  bool done() const { return *_done; }

  T result() {
    if (!engine::testing::waitUntil([this] { return *_done; })) throw std::runtime_error("the task did not finish");
    if (*_error) std::rethrow_exception(*_error);
    return std::move(**_value);
  }

  QString errorCode() {
    try {
      result();
    } catch (const engine::ChannelError& error) {
      return error.code();
    }
    return QStringLiteral("(no error)");
  }

 private:
  std::shared_ptr<std::optional<T>> _value = std::make_shared<std::optional<T>>();
  std::shared_ptr<std::exception_ptr> _error = std::make_shared<std::exception_ptr>();
  std::shared_ptr<bool> _done = std::make_shared<bool>(false);
  QCoro::Task<void> _waiter;
};

}  // namespace kovrel::plugins::testing
