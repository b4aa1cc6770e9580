#pragma once

// What the entry point resolves before the first screen, apart so that tests can drive it: the
// one context of the program, the app-wide services it hands out, and the start-up's location
// permission request.

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/plugins/geolocation.h"

namespace kovrel::cloud::client {
class App;
}

namespace kovrel::engine {
class Messenger;
}

namespace kovrel::app {

// Console lines of requestLocationPermission.
inline constexpr const char* kLocationDeniedLine = "Location permissions are denied";
inline constexpr const char* kLocationDeniedForeverLine =
    "Location permissions are permanently denied, we cannot request permissions.";
inline constexpr const char* kLocationGrantedLine = "User granted permission";
inline constexpr const char* kLocationPositionPrefix = "User location: ";
inline constexpr const char* kLocationFailedPrefix = "Location unavailable: ";

// Asks for the location permission once (requesting it when it is plainly denied) and prints what
// it found; reads the position once when granted. Stores nothing and never throws: a failing
// channel or position is one console line, and start-up goes on without a location.
QCoro::Task<void> requestLocationPermission(plugins::GeolocationClient geolocation);

// The program's context: the clients of `cloud`, the plugins on `platform`, the system's timers
// and clock, the app's lifecycle source, and `services` with the app-wide services registered.
AppContext makeAppContext(cloud::client::App& cloud, engine::Messenger& platform, toolkit::ServiceRegistry& services);

// Registers the app-wide services by type, in their order; each is made from `context` at its
// first lookup, never before.
void registerAppServices(toolkit::ServiceRegistry& registry, const AppContext& context);

}  // namespace kovrel::app
