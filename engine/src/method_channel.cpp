/*
 * Runs method calls as coroutines on a channel's current handler; deliver() adapts them for
 * callers that want a callback, turning a thrown error into an exception_ptr.
 */
#include "kovrel/engine/method_channel.h"

#include <QPointer>

namespace kovrel::engine {
namespace {

// Parameters are taken by value because the coroutine can outlive its caller's arguments.
QCoro::Task<void> deliver(QCoro::Task<QVariant> call, QPointer<QObject> context, MethodChannel::Completion done) {
  QVariant result;
  std::exception_ptr error;
  try {
    result = co_await std::move(call);
  } catch (...) {
    error = std::current_exception();
  }
  // Outside the try block, so an exception from `done` is not mistaken for a failed call.
  if (context) done(result, error);
}

}  // namespace

ChannelError::ChannelError(QString code, QString message, QVariant details)
    : std::runtime_error(code.toStdString()),
      _code(std::move(code)),
      _message(std::move(message)),
      _details(std::move(details)) {}

void MethodChannel::setMethodCallHandler(MethodHandler handler) {
  // A new object, not an assignment into the old one, which suspended calls may still be running.
  _handler = std::make_shared<MethodHandler>(std::move(handler));
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) {
  std::shared_ptr<MethodHandler> handler = _handler;
  if (!*handler) {
    throw ChannelError(QString::fromLatin1(kMissingPlugin),
                       QStringLiteral("no handler for %1 on channel %2").arg(method, _name));
  }
  co_return co_await (*handler)(method, arguments);
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments, QObject* context, Completion done) {
  // The task starts at once and runs to completion on its own; nothing needs to hold it.
  static_cast<void>(deliver(invokeMethod(method, arguments), context, std::move(done)));
}

MethodChannel& Messenger::channel(const QString& name) {
  auto& slot = _channels[name];
  // Heap allocation keeps returned references valid as the map grows.
  if (!slot) slot = std::make_unique<MethodChannel>(name);
  return *slot;
}

}  // namespace kovrel::engine
