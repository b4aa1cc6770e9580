/*
 * Keeps the one default app of the process and wires its clients together. initialize() makes the
 * app a child of the QCoreApplication, so it is deleted with it; the QPointer in defaultApp() then
 * turns null and instance() throws again. The constructor builds upwards: folder, transport, the
 * Api over it, and then the clients, which all work through that one Api.
 */
#include "kovrel/cloud/client/app.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/functions.h"
#include "kovrel/cloud/client/messaging.h"
#include "kovrel/cloud/client/storage.h"
#include "kovrel/cloud/error.h"
#include "transport.h"

namespace kovrel::cloud::client {

namespace {

QPointer<App>& defaultApp() {
  static QPointer<App> app;
  return app;
}

}  // namespace

App& App::initialize(AppOptions options) {
  if (defaultApp()) throw Exception(code::kAlreadyExists, "The default app is initialised already.");
  auto* application = QCoreApplication::instance();
  if (!application) throw Exception(code::kFailedPrecondition, "The default app needs a QCoreApplication.");
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  defaultApp() = new App(std::move(options), folder, application);
  return *defaultApp();
}

App& App::instance() {
  if (!defaultApp()) throw Exception(code::kFailedPrecondition, "The default app is not initialised.");
  return *defaultApp();
}

bool App::isInitialized() { return !defaultApp().isNull(); }

App::App(AppOptions options, QString dataFolder, QObject* parent)
    : QObject(parent), _options(std::move(options)), _dataFolder(std::move(dataFolder)) {
  // The folder must exist before Auth is made, since its constructor already looks for the session
  // file there.
  QDir().mkpath(_dataFolder);
  QFile::setPermissions(_dataFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  _transport = std::make_unique<detail::Transport>(_options.serverAddress);
  _api = std::make_unique<detail::Api>(*_transport);
  _auth = std::make_unique<Auth>(*_api, QDir(_dataFolder).filePath(QStringLiteral("session.json")));
  // Auth needs the Api to exist and the Api needs Auth in return, so this link is closed in a
  // second step, before the other clients are made.
  _api->setAuth(_auth.get());
  _database = std::make_unique<Database>(*_api, *_auth);
  _storage = std::make_unique<Storage>(*_api);
  _functions = std::make_unique<Functions>(*_api, _options.functionsBaseAddress);
  _messaging = std::make_unique<Messaging>(*_api, QDir(_dataFolder).filePath(QStringLiteral("installation-id")));
}

App::~App() {
  // Every request under way completes now, while the clients its coroutine returns to exist.
  _transport->shutDown();
}

}  // namespace kovrel::cloud::client
