#pragma once

// What every screen, service and controller works with, resolved once at start-up
// (makeAppContext) and handed to each through its constructor: the cloud app's clients, the timers
// and the clock, the window's lifecycle, the platform plugins' clients and the app-wide services.
// Nothing below start-up reaches for a default of its own. Tests build one from their own cloud
// app and test clock (tests/support/test_context.h).
//
// A context is a small value: a copy holds the same references and channel handles, so each object
// keeps its own copy. What it refers to outlives every screen and service made from it.

#include "kovrel/plugins/file_selector.h"
#include "kovrel/plugins/geolocation.h"
#include "kovrel/plugins/permissions.h"
#include "kovrel/plugins/url_launcher.h"
#include "services/clock.h"

namespace kovrel::cloud::client {
class Auth;
class Database;
class Functions;
class Messaging;
class Storage;
}  // namespace kovrel::cloud::client

namespace kovrel::toolkit {
class LifecycleObserver;
class ServiceRegistry;
class Timers;
}  // namespace kovrel::toolkit

namespace kovrel::app {

struct AppContext {
  // The deployment's cloud, all of one app (one session).
  cloud::client::Auth& auth;
  cloud::client::Database& database;
  cloud::client::Storage& storage;
  cloud::client::Functions& functions;
  cloud::client::Messaging& messaging;

  // What waits (presence timers, snack bars, bounded waits) and the time written records carry.
  toolkit::Timers& timers;
  TimestampSource clock;

  // The program's window: minimised, restored, closed.
  toolkit::LifecycleObserver& lifecycle;

  // The platform plugins, through the engine's channels.
  plugins::GeolocationClient geolocation;
  plugins::PermissionsClient permissions;
  plugins::FileSelectorClient fileSelector;
  plugins::UrlLauncherClient urlLauncher;

  // The app-wide services and controllers by type, each made at its first lookup.
  toolkit::ServiceRegistry& services;
};

}  // namespace kovrel::app
