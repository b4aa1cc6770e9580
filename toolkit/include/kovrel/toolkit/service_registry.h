#pragma once

// The app-wide services and controllers, looked up by type.
//
// Invariants: an entry's object is made by its factory at the first lookup of its type, never
// earlier; every later lookup returns that same object; factories run in the order of lookups, and
// teardown() deletes the created objects of entries registered with Teardown::dispose in reverse
// registration order. Entries registered with Teardown::keep are never deleted by the registry:
// their owner (the root screen) ends them itself.

#include <QObject>
#include <QPointer>

#include <concepts>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

namespace kovrel::toolkit {

enum class Teardown { dispose, keep };

class ServiceRegistry {
 public:
  ServiceRegistry() = default;
  ~ServiceRegistry();
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  template <typename T>
  void add(std::function<T*()> factory, Teardown teardown = Teardown::dispose) {
    addEntry(typeid(T), [factory = std::move(factory)]() -> void* { return factory(); },
             [](void* object) { delete static_cast<T*>(object); }, teardown);
  }

  // The shared instance, created now when this is the first lookup. Throws std::out_of_range for
  // a type that was never registered.
  template <typename T>
  T& lookup() {
    return *static_cast<T*>(instance(typeid(T)));
  }

  // The same, and `onChanged` runs in `listener`'s context on every changed() of the service
  // until the listener is destroyed.
  template <typename T, typename Callback>
    requires std::derived_from<T, QObject>
  T& lookup(QObject* listener, Callback&& onChanged) {
    T& service = lookup<T>();
    QObject::connect(&service, &T::changed, listener, std::forward<Callback>(onChanged));
    return service;
  }

  template <typename T>
  bool isCreated() const {
    return created(typeid(T));
  }
  template <typename T>
  bool contains() const {
    return find(typeid(T)) != nullptr;
  }

  // Deletes the created objects of the Teardown::dispose entries; lookups afterwards throw.
  void teardown();

  // The registry that screens use; set by install(), cleared when that registry is destroyed.
  static ServiceRegistry& app();
  static bool hasApp();
  void install();

 private:
  struct Entry {
    std::type_index type;
    std::function<void*()> factory;
    std::function<void(void*)> destroy;
    Teardown teardown;
    void* object = nullptr;
  };

  void addEntry(std::type_index type, std::function<void*()> factory, std::function<void(void*)> destroy,
                Teardown teardown);
  void* instance(std::type_index type);
  bool created(std::type_index type) const;
  const Entry* find(std::type_index type) const;

  std::vector<Entry> _entries;
  bool _tornDown = false;
};

}  // namespace kovrel::toolkit
