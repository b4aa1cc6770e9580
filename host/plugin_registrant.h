#pragma once

// The eight platform plugins: four in their own libraries next to the program, and the four cloud
// plugins, whose registration functions are entry points of kovrel.exe itself (the cloud client
// lives in the application library, so they only take their registrar).

#include <array>

#include "kovrel/engine/embedding.h"

#define KOVREL_CLOUD_AUTH_PLUGIN_NAME "kovrel_cloud_auth"
#define KOVREL_CLOUD_CORE_PLUGIN_NAME "kovrel_cloud_core"
#define KOVREL_CLOUD_DATABASE_PLUGIN_NAME "kovrel_cloud_database"
#define KOVREL_CLOUD_STORAGE_PLUGIN_NAME "kovrel_cloud_storage"

extern "C" {
__declspec(dllexport) void KovrelRegisterCloudAuthPlugin(KovrelPluginRegistrarRef registrar);
__declspec(dllexport) void KovrelRegisterCloudCorePlugin(KovrelPluginRegistrarRef registrar);
__declspec(dllexport) void KovrelRegisterCloudDatabasePlugin(KovrelPluginRegistrarRef registrar);
__declspec(dllexport) void KovrelRegisterCloudStoragePlugin(KovrelPluginRegistrarRef registrar);
}

namespace kovrel::host {

struct PluginRegistration {
  const char* name;
  void (*registerWith)(KovrelPluginRegistrarRef registrar);
};

// Every plugin of the program, in ascending order of their registration names.
const std::array<PluginRegistration, 8>& AllPlugins();

// Registers every plugin with `engine`, in that order.
void RegisterAllPlugins(KovrelEngineRef engine);

}  // namespace kovrel::host
