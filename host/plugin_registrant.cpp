/*
 * Builds the table of plugins, sorts it by name, and passes each entry's registration function the
 * registrar that the engine returns for that name. RegisterAllPlugins walks the table that
 * AllPlugins keeps; EngineWindow::OnCreate calls it once the engine exists and before the view is
 * embedded.
 */
#include "plugin_registrant.h"

#include <algorithm>
#include <cstring>

#include "kovrel/plugins/windows/plugins.h"

// The cloud plugins' registrars are taken so that the engine knows them by name; their channels
// are served by the cloud client inside the application library.
void KovrelRegisterCloudAuthPlugin(KovrelPluginRegistrarRef) {}
void KovrelRegisterCloudCorePlugin(KovrelPluginRegistrarRef) {}
void KovrelRegisterCloudDatabasePlugin(KovrelPluginRegistrarRef) {}
void KovrelRegisterCloudStoragePlugin(KovrelPluginRegistrarRef) {}

namespace kovrel::host {
namespace {

std::array<PluginRegistration, 8> SortedPlugins() {
  // The size must match the entries: an unfilled place would hold a null name, which strcmp cannot
  // take.
  std::array<PluginRegistration, 8> plugins{{
      {KOVREL_CLOUD_DATABASE_PLUGIN_NAME, &KovrelRegisterCloudDatabasePlugin},
      {KOVREL_FILE_SELECTOR_PLUGIN_NAME, &KovrelRegisterFileSelectorPlugin},
      {KOVREL_CLOUD_AUTH_PLUGIN_NAME, &KovrelRegisterCloudAuthPlugin},
      {KOVREL_CLOUD_CORE_PLUGIN_NAME, &KovrelRegisterCloudCorePlugin},
      {KOVREL_CLOUD_STORAGE_PLUGIN_NAME, &KovrelRegisterCloudStoragePlugin},
      {KOVREL_GEOLOCATION_PLUGIN_NAME, &KovrelRegisterGeolocationPlugin},
      {KOVREL_PERMISSIONS_PLUGIN_NAME, &KovrelRegisterPermissionsPlugin},
      {KOVREL_URL_LAUNCHER_PLUGIN_NAME, &KovrelRegisterUrlLauncherPlugin},
  }};
  // strcmp compares bytes, so the order of the entries above is free: kovrel_cloud_auth sorts
  // before kovrel_cloud_core.
  std::ranges::sort(plugins, [](const PluginRegistration& a, const PluginRegistration& b) {
    return std::strcmp(a.name, b.name) < 0;
  });
  return plugins;
}

}  // namespace

const std::array<PluginRegistration, 8>& AllPlugins() {
  // Built once, on the first call; the returned reference stays valid until the program exits.
  static const std::array<PluginRegistration, 8> plugins = SortedPlugins();
  return plugins;
}

void RegisterAllPlugins(KovrelEngineRef engine) {
  for (const PluginRegistration& plugin : AllPlugins()) {
    plugin.registerWith(KovrelEngineGetRegistrarForPlugin(engine, plugin.name));
  }
}

}  // namespace kovrel::host
