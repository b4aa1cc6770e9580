/*
 * Tests the geolocation and permissions clients, mostly against the real handlers and once against
 * a scripted one. Calls pass through a Messenger in the same process, so a test covers the
 * argument format, the handler and the reading of the answer together. The scripted handler
 * supplies what the real one never sends, namely a position and malformed answers. A last test
 * checks that the status names survive conversion to text and back.
 */
#include <gtest/gtest.h>

#include <QVariantMap>

#include "kovrel/plugins/geolocation.h"
#include "kovrel/plugins/permissions.h"
#include "support.h"

using kovrel::engine::Messenger;
using kovrel::engine::PluginRegistrar;
using kovrel::engine::testing::run;
using namespace kovrel::plugins;
using kovrel::plugins::testing::errorCode;

namespace {

// Both plugins on one messenger, each on its own channel. The messenger is declared first because
// the registrars are built from it, and the constructor body runs once all three exist.
struct RealPlugins {
  RealPlugins() {
    registerGeolocationPlugin(geolocation);
    registerPermissionsPlugin(permissions);
  }
  Messenger messenger;
  PluginRegistrar geolocation{messenger, QString::fromLatin1(kGeolocationPluginName)};
  PluginRegistrar permissions{messenger, QString::fromLatin1(kPermissionsPluginName)};
};

}  // namespace

TEST(GeolocationPlugin, ReportsTheServiceOffWithoutALocationSource) {
  RealPlugins plugins;
  GeolocationClient client(plugins.messenger);
  EXPECT_EQ(run(client.checkPermission()), LocationPermission::deniedForever);
  // A request gives the same answer as a check, since nobody is asked.
  EXPECT_EQ(run(client.requestPermission()), LocationPermission::deniedForever);
  EXPECT_FALSE(run(client.isLocationServiceEnabled()));
  EXPECT_EQ(errorCode(client.getCurrentPosition()), kLocationServicesDisabled);
}

TEST(PermissionsPlugin, LocationIsPermanentlyDeniedAndTheRestGranted) {
  RealPlugins plugins;
  PermissionsClient client(plugins.messenger);
  EXPECT_EQ(run(client.status(QString::fromUtf8("location"))), PermissionStatus::permanentlyDenied);
  // Goes through the list-and-map form of requestPermissions, while status() sends a bare name;
  // both must agree.
  EXPECT_EQ(run(client.request(QString::fromUtf8("locationWhenInUse"))), PermissionStatus::permanentlyDenied);
  EXPECT_EQ(run(client.serviceStatus(QString::fromUtf8("location"))), ServiceStatus::disabled);
  EXPECT_EQ(run(client.status(QString::fromUtf8("storage"))), PermissionStatus::granted);
  EXPECT_EQ(run(client.request(QString::fromUtf8("photos"))), PermissionStatus::granted);
  // A name in neither list must fail rather than fall through to granted.
  EXPECT_EQ(errorCode(client.status(QString::fromUtf8("telepathy"))), kUnknownPermission);
}

TEST(GeolocationClient, ReadsAnswersOfAnInstalledHandler) {
  Messenger messenger;
  messenger.channel(QString::fromLatin1(kGeolocationChannel))
      .setMethodCallHandler([](const QString& method, const QVariant&) -> QCoro::Task<QVariant> {
        if (method == QLatin1String("checkPermission")) co_return QString::fromUtf8("whileInUse");
        // "sometimes" is no known permission name, so the client has to refuse it below.
        if (method == QLatin1String("requestPermission")) co_return QString::fromUtf8("sometimes");
        // Every other method gets this map, including isLocationServiceEnabled, where it serves as
        // an answer of the wrong type.
        co_return QVariantMap{{QString::fromUtf8("latitude"), 52.52},
                              {QString::fromUtf8("longitude"), 13.405},
                              {QString::fromUtf8("accuracy"), 12.5},
                              {QString::fromUtf8("timestamp"), qint64(1'700'000'000'000)}};
      });
  GeolocationClient client(messenger);
  EXPECT_EQ(run(client.checkPermission()), LocationPermission::whileInUse);
  const Position position = run(client.getCurrentPosition());
  EXPECT_DOUBLE_EQ(position.latitude, 52.52);
  EXPECT_DOUBLE_EQ(position.longitude, 13.405);
  EXPECT_DOUBLE_EQ(position.accuracy, 12.5);
  // Compared in milliseconds, which leaves time zones out of the check; the value needs 64 bits.
  EXPECT_EQ(position.timestamp.toMSecsSinceEpoch(), 1'700'000'000'000);
  EXPECT_EQ(errorCode(client.requestPermission()), "invalidResponse");
  EXPECT_EQ(errorCode(client.isLocationServiceEnabled()), "invalidResponse") << "a map is not a bool";

  // With no handler installed the error comes from the channel itself, so it is kMissingPlugin and
  // not invalidResponse.
  Messenger empty;
  GeolocationClient unserved(empty);
  EXPECT_EQ(errorCode(unserved.checkPermission()), kovrel::engine::kMissingPlugin);
}

// An enumerator missing from a name table becomes empty text and reads back as nullopt, failing
// here. The lists are written by hand, so a new enumerator must be added to them as well.
TEST(PermissionNames, RoundTrip) {
  for (auto status : {PermissionStatus::denied, PermissionStatus::granted, PermissionStatus::restricted,
                      PermissionStatus::limited, PermissionStatus::permanentlyDenied}) {
    EXPECT_EQ(permissionStatusFromString(toString(status)), status);
  }
  for (auto permission : {LocationPermission::denied, LocationPermission::deniedForever, LocationPermission::whileInUse,
                          LocationPermission::always, LocationPermission::unableToDetermine}) {
    EXPECT_EQ(locationPermissionFromString(toString(permission)), permission);
  }
}
