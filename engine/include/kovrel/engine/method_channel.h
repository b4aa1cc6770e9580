#pragma once

// Named method channels: the application's only way to platform code. A plugin installs one
// handler per channel; callers invoke methods by name with QVariant arguments and get a QVariant
// result or a ChannelError. Everything runs on the UI thread.

#include <QObject>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace kovrel::engine {

// A failure reported through a channel. `code` is stable and meant for code; `message` for people.
class ChannelError : public std::runtime_error {
 public:
  ChannelError(QString code, QString message = {}, QVariant details = {});
  const QString& code() const { return _code; }
  const QString& message() const { return _message; }
  const QVariant& details() const { return _details; }

 private:
  QString _code;
  QString _message;
  QVariant _details;
};

// The code of the error for a channel that no plugin serves, or a method its handler does not know.
inline constexpr const char* kMissingPlugin = "missingPlugin";
inline constexpr const char* kNotImplemented = "notImplemented";

using MethodHandler = std::function<QCoro::Task<QVariant>(const QString& method, const QVariant& arguments)>;

class MethodChannel {
 public:
  explicit MethodChannel(QString name) : _name(std::move(name)) {}
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const QString& name() const { return _name; }

  // Replaces the handler; an empty one removes it. Calls in flight finish on the handler they began on.
  void setMethodCallHandler(MethodHandler handler);
  bool hasHandler() const { return static_cast<bool>(*_handler); }

  // Throws ChannelError(kMissingPlugin) when no handler is installed, or what the handler throws.
  QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {});

  // The same for callers without coroutines: `done` runs with the result or the error, only
  // while `context` lives.
  using Completion = std::function<void(const QVariant& result, std::exception_ptr error)>;
  void invokeMethod(const QString& method, const QVariant& arguments, QObject* context, Completion done);

 private:
  QString _name;
  // Shared so that a call in flight keeps the handler it started on alive.
  std::shared_ptr<MethodHandler> _handler = std::make_shared<MethodHandler>();
};

// The engine's set of channels, one per name, created at first use.
class Messenger {
 public:
  MethodChannel& channel(const QString& name);
  bool hasChannel(const QString& name) const { return _channels.contains(name); }

 private:
  std::map<QString, std::unique_ptr<MethodChannel>> _channels;
};

}  // namespace kovrel::engine
