#pragma once

// The registration functions of the Windows plugin libraries, each taking the engine's registrar
// for the plugin's name. The libraries lie next to kovrel.exe.

#include "kovrel/engine/embedding.h"

#if defined(KOVREL_PLUGIN_BUILDING)
#define KOVREL_PLUGIN_API __declspec(dllexport)
#else
#define KOVREL_PLUGIN_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KOVREL_FILE_SELECTOR_PLUGIN_NAME "kovrel_file_selector"
#define KOVREL_GEOLOCATION_PLUGIN_NAME "kovrel_geolocation"
#define KOVREL_PERMISSIONS_PLUGIN_NAME "kovrel_permissions"
#define KOVREL_URL_LAUNCHER_PLUGIN_NAME "kovrel_url_launcher"

/* kovrel_file_selector.dll: channel "kovrel/file_selector", the system's file-open dialog. */
KOVREL_PLUGIN_API void KovrelRegisterFileSelectorPlugin(KovrelPluginRegistrarRef registrar);
/* kovrel_geolocation.dll: channel "kovrel/geolocation"; no location source, the service is off. */
KOVREL_PLUGIN_API void KovrelRegisterGeolocationPlugin(KovrelPluginRegistrarRef registrar);
/* kovrel_permissions.dll: channel "kovrel/permissions"; location permanently denied. */
KOVREL_PLUGIN_API void KovrelRegisterPermissionsPlugin(KovrelPluginRegistrarRef registrar);
/* kovrel_url_launcher.dll: channel "kovrel/url_launcher", http and https addresses only. */
KOVREL_PLUGIN_API void KovrelRegisterUrlLauncherPlugin(KovrelPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
