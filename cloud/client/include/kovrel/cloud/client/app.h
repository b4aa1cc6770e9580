#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "kovrel/cloud/client/app_options.h"

namespace kovrel::cloud::client {

class Auth;
class Database;
class Functions;
class Messaging;
class Storage;

namespace detail {
class Api;
class Transport;
}  // namespace detail

// One deployment's clients, sharing one HTTP connection pool, one session and one live
// connection. The program initialises the default App once at start-up; tests make independent
// Apps, each with its own data folder (session and installation files).
class App : public QObject {
  Q_OBJECT

 public:
  // The default App, with its data in the user's application-data folder. A second call throws
  // Exception("already-exists"). Needs a QCoreApplication, which then owns the App.
  static App& initialize(AppOptions options);
  // Throws Exception("failed-precondition") before initialize().
  static App& instance();
  static bool isInitialized();

  App(AppOptions options, QString dataFolder, QObject* parent = nullptr);
  ~App() override;

  const AppOptions& options() const { return _options; }
  const QString& dataFolder() const { return _dataFolder; }

  Auth& auth() const { return *_auth; }
  Database& database() const { return *_database; }
  Storage& storage() const { return *_storage; }
  Functions& functions() const { return *_functions; }
  Messaging& messaging() const { return *_messaging; }

 private:
  AppOptions _options;
  QString _dataFolder;
  // Declared in the order they are made; destroyed in reverse, the transport last.
  std::unique_ptr<detail::Transport> _transport;
  std::unique_ptr<detail::Api> _api;
  std::unique_ptr<Auth> _auth;
  std::unique_ptr<Database> _database;
  std::unique_ptr<Storage> _storage;
  std::unique_ptr<Functions> _functions;
  std::unique_ptr<Messaging> _messaging;
};

}  // namespace kovrel::cloud::client
