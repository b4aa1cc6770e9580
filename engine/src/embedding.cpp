// The embedding interface over the Qt engine: the handles are the engine's own objects, and
// channel traffic is bridged between UTF-8 JSON and the channels' QVariant values, so a plugin on
// this interface and a typed client of the application see the same values. A QApplication must
// exist on the calling thread.

#include "kovrel/engine/embedding.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>
#include <QScreen>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include <qcoro/qcorosignal.h>

#include "kovrel/engine/engine.h"
#include "kovrel/engine/view_controller.h"

namespace {

using kovrel::engine::ChannelError;
using kovrel::engine::Engine;
using kovrel::engine::PluginRegistrar;
using kovrel::engine::View;
using kovrel::engine::ViewController;

Engine* engineOf(KovrelEngineRef engine) { return reinterpret_cast<Engine*>(engine); }
KovrelEngineRef handleOf(Engine* engine) { return reinterpret_cast<KovrelEngineRef>(engine); }
PluginRegistrar* registrarOf(KovrelPluginRegistrarRef registrar) { return reinterpret_cast<PluginRegistrar*>(registrar); }
View* viewOf(KovrelViewRef view) { return reinterpret_cast<View*>(view); }

QString fromUtf16(const KovrelChar16* text) {
  return text ? QString::fromUtf16(text) : QString();
}

// JSON text of any value, scalars included (QJsonDocument holds only objects and arrays).
QByteArray toJson(const QVariant& value) {
  const QByteArray wrapped = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
  return wrapped.mid(1, wrapped.size() - 2);
}

std::optional<QVariant> fromJson(const char* text) {
  if (!text) return QVariant();
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray("[") + QByteArray(text) + QByteArray("]"), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
    return std::nullopt;
  }
  return document.array().at(0).toVariant();
}

ChannelError invalidJson(const QString& what) {
  return ChannelError(QString::fromLatin1(KOVREL_ERROR_INVALID_JSON), what + QStringLiteral(" is not JSON"));
}

}  // namespace

// A call waiting for its plugin's answer; the answer may come from any thread.
class PendingReply : public QObject {
  Q_OBJECT

 public:
  void answer(std::optional<QVariant> result, QString code = {}, QString message = {}, QVariant details = {}) {
    // Queued to the thread the call was made on, whichever thread answers.
    QMetaObject::invokeMethod(
        this,
        [this, result = std::move(result), code = std::move(code), message = std::move(message),
         details = std::move(details)] {
          _result = result;
          _code = code;
          _message = message;
          _details = details;
          _answered = true;
          emit answered();
        },
        Qt::QueuedConnection);
  }

  bool isAnswered() const { return _answered; }
  QVariant take() const {
    if (!_result) throw ChannelError(_code, _message, _details);
    return *_result;
  }

 signals:
  void answered();

 private:
  bool _answered = false;
  std::optional<QVariant> _result;
  QString _code;
  QString _message;
  QVariant _details;
};

struct KovrelMethodReply_ {
  QPointer<PendingReply> pending;
};

struct KovrelViewController_ {
  std::unique_ptr<ViewController> controller;
};

namespace {

QCoro::Task<QVariant> callPlugin(KovrelMethodHandler handler, void* userData, QString method, QVariant arguments) {
  auto pending = std::make_shared<PendingReply>();
  // The handler may answer before it returns, or much later; either way through `pending`.
  handler(method.toUtf8().constData(), toJson(arguments).constData(), new KovrelMethodReply_{pending.get()}, userData);
  if (!pending->isAnswered()) co_await qCoro(pending.get(), &PendingReply::answered);
  co_return pending->take();
}

}  // namespace

KovrelViewControllerRef KovrelViewControllerCreate(int width, int height, const KovrelProject* project) {
  if (!project || project->struct_size != sizeof(KovrelProject)) return nullptr;
  kovrel::engine::Project description;
  description.assetsPath = fromUtf16(project->assets_path);
  description.icuDataPath = fromUtf16(project->icu_data_path);
  description.appLibraryPath = fromUtf16(project->app_library_path);
  description.entryPointName = QString::fromUtf8(project->entry_point ? project->entry_point : "");
  for (size_t i = 0; i < project->entry_point_argument_count; ++i) {
    description.entryPointArguments.emplace_back(project->entry_point_arguments[i]);
  }
  return new KovrelViewController_{std::make_unique<ViewController>(width, height, description)};
}

void KovrelViewControllerDestroy(KovrelViewControllerRef controller) { delete controller; }

KovrelEngineRef KovrelViewControllerGetEngine(KovrelViewControllerRef controller) {
  return controller ? handleOf(controller->controller->engine()) : nullptr;
}

KovrelViewRef KovrelViewControllerGetView(KovrelViewControllerRef controller) {
  return controller ? reinterpret_cast<KovrelViewRef>(controller->controller->view()) : nullptr;
}

void KovrelViewControllerForceRedraw(KovrelViewControllerRef controller) {
  if (controller) controller->controller->forceRedraw();
}

bool KovrelViewControllerHandleTopLevelWindowMessage(KovrelViewControllerRef, KovrelNativeWindow, uint32_t, uintptr_t,
                                                     intptr_t, intptr_t*) {
  return false;  // Qt's windows take no messages from a host's window here
}

KovrelNativeWindow KovrelViewGetNativeWindow(KovrelViewRef view) {
  return view ? reinterpret_cast<KovrelNativeWindow>(viewOf(view)->nativeWindow()) : nullptr;
}

void KovrelEngineReloadSystemFonts(KovrelEngineRef engine) {
  if (engine) engineOf(engine)->reloadSystemFonts();
}

void KovrelEngineAddNextFrameCallback(KovrelEngineRef engine, KovrelCallback callback, void* userData) {
  if (engine && callback) engineOf(engine)->addNextFrameCallback([callback, userData] { callback(userData); });
}

KovrelPluginRegistrarRef KovrelEngineGetRegistrarForPlugin(KovrelEngineRef engine, const char* pluginName) {
  if (!engine || !pluginName) return nullptr;
  return reinterpret_cast<KovrelPluginRegistrarRef>(
      &engineOf(engine)->registrarForPlugin(QString::fromUtf8(pluginName)));
}

unsigned int KovrelGetDpiForMonitor(KovrelMonitor monitor) {
  const QScreen* screen = monitor ? static_cast<const QScreen*>(monitor) : QGuiApplication::primaryScreen();
  return static_cast<unsigned int>(kovrel::engine::dpiOfScreen(screen));
}

void KovrelEngineResyncOutputStreams(void) {
  // The engine writes through the C streams: flush what went to the old place and clear the
  // failures of writes made while they went nowhere.
  std::fflush(stdout);
  std::fflush(stderr);
  std::clearerr(stdout);
  std::clearerr(stderr);
  std::cout.clear();
  std::cerr.clear();
}

void KovrelPluginRegistrarSetMethodHandler(KovrelPluginRegistrarRef registrar, const char* channel,
                                           KovrelMethodHandler handler, void* userData) {
  if (!registrar || !channel) return;
  kovrel::engine::MethodChannel& target = registrarOf(registrar)->channel(QString::fromUtf8(channel));
  if (!handler) {
    target.setMethodCallHandler({});
    return;
  }
  target.setMethodCallHandler([handler, userData](const QString& method, const QVariant& arguments) {
    return callPlugin(handler, userData, method, arguments);
  });
}

KovrelEngineRef KovrelPluginRegistrarGetEngine(KovrelPluginRegistrarRef registrar) {
  return registrar ? handleOf(registrarOf(registrar)->engine()) : nullptr;
}

KovrelViewRef KovrelPluginRegistrarGetView(KovrelPluginRegistrarRef registrar) {
  Engine* engine = registrar ? registrarOf(registrar)->engine() : nullptr;
  return engine ? reinterpret_cast<KovrelViewRef>(engine->view()) : nullptr;
}

void KovrelMethodReplySuccess(KovrelMethodReplyRef reply, const char* resultJson) {
  if (!reply) return;
  std::unique_ptr<KovrelMethodReply_> owned(reply);
  if (!owned->pending) return;  // the call's engine is gone
  std::optional<QVariant> result = fromJson(resultJson ? resultJson : "null");
  if (result) {
    owned->pending->answer(std::move(result));
  } else {
    owned->pending->answer(std::nullopt, QString::fromLatin1(KOVREL_ERROR_INVALID_JSON),
                           QStringLiteral("the plugin's answer is not JSON"));
  }
}

void KovrelMethodReplyError(KovrelMethodReplyRef reply, const char* code, const char* message,
                            const char* detailsJson) {
  if (!reply) return;
  std::unique_ptr<KovrelMethodReply_> owned(reply);
  if (!owned->pending) return;
  const QVariant details = detailsJson ? fromJson(detailsJson).value_or(QVariant()) : QVariant();
  owned->pending->answer(std::nullopt, QString::fromUtf8(code ? code : ""), QString::fromUtf8(message ? message : ""),
                         details);
}

void KovrelEngineInvokeMethod(KovrelEngineRef engine, const char* channel, const char* method,
                              const char* argumentsJson, KovrelResponseCallback callback, void* userData) {
  if (!engine || !channel || !method) return;
  const auto respond = [callback, userData](const QVariant& result, std::exception_ptr error) {
    if (!callback) return;
    QByteArray resultJson, code, message, details;
    bool hasDetails = false;
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const ChannelError& failure) {
        code = failure.code().toUtf8();
        message = failure.message().toUtf8();
        hasDetails = failure.details().isValid();
        if (hasDetails) details = toJson(failure.details());
      } catch (const std::exception& failure) {
        code = "error";
        message = failure.what();
      }
    } else {
      resultJson = toJson(result);
    }
    KovrelMethodResponse response{};
    response.result_json = error ? nullptr : resultJson.constData();
    response.error_code = error ? code.constData() : nullptr;
    response.error_message = error ? message.constData() : nullptr;
    response.error_details_json = hasDetails ? details.constData() : nullptr;
    callback(&response, userData);
  };
  const std::optional<QVariant> arguments = fromJson(argumentsJson ? argumentsJson : "null");
  if (!arguments) {
    respond({}, std::make_exception_ptr(invalidJson(QStringLiteral("the arguments"))));
    return;
  }
  engineOf(engine)->channel(QString::fromUtf8(channel)).invokeMethod(QString::fromUtf8(method), *arguments,
                                                                     engineOf(engine), respond);
}

#include "embedding.moc"
