#pragma once

// The start-up steps that the entry point runs before the first screen, apart so that tests can
// drive them with a messenger of their own.

#include <memory>

#include <qcoro/qcorotask.h>

#include "kovrel/plugins/geolocation.h"
#include "kovrel/toolkit/service_registry.h"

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

// The app-wide services by type, in their registration order; nothing is created until its first
// lookup.
std::unique_ptr<toolkit::ServiceRegistry> makeServiceRegistry();

}  // namespace kovrel::app
