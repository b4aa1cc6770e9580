/*
 * Checks a registry that holds one factory per type and builds each service at its first lookup.
 * Small services write their creation and disposal into a shared event log, which the tests
 * compare with the exact sequence expected. The fixture registers its types before each test
 * without creating any of them.
 */
#include <gtest/gtest.h>

#include <QObject>

#include <string>
#include <vector>

#include "kovrel/toolkit/service_registry.h"

using kovrel::toolkit::ServiceRegistry;
using kovrel::toolkit::Teardown;

namespace {

std::vector<std::string> gEvents;

// Q_OBJECT in a .cpp file needs the generated moc code included at its end, or the signal would
// not link.
class Notifier : public QObject {
  Q_OBJECT

 public:
  explicit Notifier(std::string name) : _name(std::move(name)) { gEvents.push_back("create " + _name); }
  ~Notifier() override { gEvents.push_back("dispose " + _name); }
  void notify() { emit changed(); }

 signals:
  void changed();

 private:
  std::string _name;
};

class First : public Notifier {
 public:
  First() : Notifier("first") {}
};
class Second : public Notifier {
 public:
  Second() : Notifier("second") {}
};
class Kept : public Notifier {
 public:
  Kept() : Notifier("kept") {}
};

class ServiceRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is global and outlives each test, so entries from an earlier one must go first.
    gEvents.clear();
    registry.add<First>([] { return new First; });
    registry.add<Second>([] { return new Second; });
    registry.add<Kept>([] { return new Kept; }, Teardown::keep);
  }
  ServiceRegistry registry;
};

}  // namespace

TEST_F(ServiceRegistryTest, CreatesAtFirstLookupAndSharesTheInstance) {
  EXPECT_TRUE(gEvents.empty());
  Second& a = registry.lookup<Second>();
  Second& b = registry.lookup<Second>();
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(gEvents, std::vector<std::string>{"create second"});
  EXPECT_FALSE(registry.isCreated<First>());
  EXPECT_TRUE(registry.isCreated<Second>());
}

TEST_F(ServiceRegistryTest, TeardownDisposesOnlyCreatedDisposeEntries) {
  registry.lookup<First>();
  // Taken before teardown, because lookups throw afterwards; the pointer stays valid since a keep
  // entry is not deleted.
  Kept* kept = &registry.lookup<Kept>();
  gEvents.clear();
  registry.teardown();
  EXPECT_EQ(gEvents, std::vector<std::string>{"dispose first"});
  EXPECT_THROW(registry.lookup<First>(), std::logic_error);
  delete kept;  // its owner's job
}

TEST_F(ServiceRegistryTest, ListeningLookupFollowsChangedUntilTheListenerGoes) {
  int calls = 0;
  auto* listener = new QObject;
  First& service = registry.lookup<First>(listener, [&] { ++calls; });
  registry.lookup<First>();  // a plain lookup adds no listener
  service.notify();
  EXPECT_EQ(calls, 1);
  // Deleting the listener ends its connection while the service lives on in the registry, so the
  // next notify must leave calls at 1.
  delete listener;
  service.notify();
  EXPECT_EQ(calls, 1);
}

TEST_F(ServiceRegistryTest, UnknownTypesAndDuplicatesAreRefused) {
  // First derives from QObject, yet asking for the base type does not find it.
  EXPECT_THROW(registry.lookup<QObject>(), std::out_of_range);
  EXPECT_THROW(registry.add<First>([] { return new First; }), std::logic_error);
}

TEST(ServiceRegistryApp, InstalledRegistryIsTheAppOneUntilDestroyed) {
  {
    ServiceRegistry registry;
    registry.install();
    EXPECT_EQ(&ServiceRegistry::app(), &registry);
  }
  EXPECT_FALSE(ServiceRegistry::hasApp());
}

#include "service_registry_tests.moc"
