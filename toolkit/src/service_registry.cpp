/*
 * Stores one entry per type in registration order and fills in its object at the first lookup. The
 * process-wide pointer set by install() does not own the registry; whoever created it must keep it
 * alive.
 */
#include "kovrel/toolkit/service_registry.h"

#include <ranges>

namespace kovrel::toolkit {
namespace {

ServiceRegistry* gApp = nullptr;

}  // namespace

ServiceRegistry::~ServiceRegistry() {
  teardown();
  // Another registry may have been installed since; its pointer must stay.
  if (gApp == this) gApp = nullptr;
}

void ServiceRegistry::addEntry(std::type_index type, std::function<void*()> factory,
                               std::function<void(void*)> destroy, Teardown teardown) {
  if (find(type)) throw std::logic_error(std::string("service registered twice: ") + type.name());
  _entries.push_back(Entry{type, std::move(factory), std::move(destroy), teardown});
}

// The pointer leads into _entries and is valid only until the next entry is added.
const ServiceRegistry::Entry* ServiceRegistry::find(std::type_index type) const {
  for (const Entry& entry : _entries) {
    if (entry.type == type) return &entry;
  }
  return nullptr;
}

bool ServiceRegistry::created(std::type_index type) const {
  const Entry* entry = find(type);
  return entry && entry->object;
}

void* ServiceRegistry::instance(std::type_index type) {
  if (_tornDown) throw std::logic_error(std::string("service registry torn down: ") + type.name());
  auto* entry = const_cast<Entry*>(find(type));
  if (!entry) throw std::out_of_range(std::string("no service registered for ") + type.name());
  // The factory may look up other services but must not register any, as that could move the
  // entry. If it throws, object stays null and the next lookup tries again.
  if (!entry->object) entry->object = entry->factory();
  return entry->object;
}

void ServiceRegistry::teardown() {
  if (_tornDown) return;
  // Set first, so a destructor that looks up a service gets an exception instead of a half-deleted
  // object.
  _tornDown = true;
  for (Entry& entry : std::views::reverse(_entries)) {
    if (entry.object && entry.teardown == Teardown::dispose) entry.destroy(entry.object);
    entry.object = nullptr;
  }
}

ServiceRegistry& ServiceRegistry::app() {
  if (!gApp) throw std::logic_error("no app-wide service registry installed");
  return *gApp;
}

bool ServiceRegistry::hasApp() { return gApp != nullptr; }

void ServiceRegistry::install() { gApp = this; }

}  // namespace kovrel::toolkit
