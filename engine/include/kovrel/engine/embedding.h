/* The engine's embedding interface: plain C with opaque handles, for hosts and plugins written
 * without Qt (the Windows host and its plugins) and for any engine build that serves them.
 *
 * A host creates a view controller from a project, embeds the view's native window in a window of
 * its own, offers that window's messages to the engine first, registers plugins through their
 * registrars and shows its window once the engine reports a frame. Plugins serve named method
 * channels: a call carries a method name and UTF-8 JSON arguments, and is answered once, possibly
 * later and from any thread, with a JSON result or an error (code, message, JSON details).
 *
 * Threads: every function runs on the engine's UI thread (the thread that created the view
 * controller), except KovrelMethodReplySuccess and KovrelMethodReplyError, which may be called from
 * any thread; callbacks run on the UI thread.
 *
 * Texts are UTF-8 and NUL-terminated, except the project's paths, which are UTF-16. JSON values
 * follow the channels' QVariant values: object = map, array = list, integer = int, null = null. */
#ifndef KOVREL_ENGINE_EMBEDDING_H_
#define KOVREL_ENGINE_EMBEDDING_H_

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#if defined(KOVREL_ENGINE_BUILDING)
#define KOVREL_ENGINE_API __declspec(dllexport)
#else
#define KOVREL_ENGINE_API __declspec(dllimport)
#endif
#else
#define KOVREL_ENGINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A UTF-16 code unit: wchar_t on Windows, so that the host hands its wide texts as they are. */
#if defined(_WIN32)
typedef wchar_t KovrelChar16;
#elif defined(__cplusplus)
typedef char16_t KovrelChar16;
#else
typedef uint_least16_t KovrelChar16;
#endif

typedef struct KovrelEngine_* KovrelEngineRef;
typedef struct KovrelView_* KovrelViewRef;
typedef struct KovrelViewController_* KovrelViewControllerRef;
typedef struct KovrelPluginRegistrar_* KovrelPluginRegistrarRef;
typedef struct KovrelMethodReply_* KovrelMethodReplyRef;

/* HWND on Windows; the window id (cast to a pointer) elsewhere. */
typedef void* KovrelNativeWindow;
/* HMONITOR on Windows; elsewhere the engine's screen, or NULL for the primary one. */
typedef void* KovrelMonitor;

/* What the engine is started from. Relative paths are resolved against the executable's folder;
 * the host hands them as they are. */
typedef struct {
  size_t struct_size; /* sizeof(KovrelProject) */
  const KovrelChar16* assets_path;
  const KovrelChar16* icu_data_path;
  const KovrelChar16* app_library_path;
  const char* entry_point; /* NULL or empty: the engine's default entry point */
  size_t entry_point_argument_count;
  const char* const* entry_point_arguments; /* UTF-8, in order */
} KovrelProject;

/* ---- View controller: the engine and its view ---------------------------------------------- */

/* Creates and starts the engine from `project`, then a view of `width` x `height` pixels. Returns
 * NULL only when `project` is NULL or of an unknown size; otherwise a controller whose engine, or
 * view, is NULL when that part could not be created. */
KOVREL_ENGINE_API KovrelViewControllerRef KovrelViewControllerCreate(int width, int height,
                                                                     const KovrelProject* project);
/* Shuts the view and the engine down. NULL is ignored. */
KOVREL_ENGINE_API void KovrelViewControllerDestroy(KovrelViewControllerRef controller);
KOVREL_ENGINE_API KovrelEngineRef KovrelViewControllerGetEngine(KovrelViewControllerRef controller);
KOVREL_ENGINE_API KovrelViewRef KovrelViewControllerGetView(KovrelViewControllerRef controller);
/* Schedules a frame, also while the view is not shown yet. */
KOVREL_ENGINE_API void KovrelViewControllerForceRedraw(KovrelViewControllerRef controller);
/* Offers a message of the host's top-level window to the engine before the host handles it. True
 * when the engine took it: the host then returns *result and does nothing else with the message.
 * Engines without such messages answer false. */
KOVREL_ENGINE_API bool KovrelViewControllerHandleTopLevelWindowMessage(KovrelViewControllerRef controller,
                                                                      KovrelNativeWindow window, uint32_t message,
                                                                      uintptr_t wparam, intptr_t lparam,
                                                                      intptr_t* result);

KOVREL_ENGINE_API KovrelNativeWindow KovrelViewGetNativeWindow(KovrelViewRef view);

/* ---- Engine ---------------------------------------------------------------------------------- */

typedef void (*KovrelCallback)(void* user_data);

/* The engine picks up changed system fonts. */
KOVREL_ENGINE_API void KovrelEngineReloadSystemFonts(KovrelEngineRef engine);
/* `callback` runs once, on the UI thread, when the engine has produced its next frame. */
KOVREL_ENGINE_API void KovrelEngineAddNextFrameCallback(KovrelEngineRef engine, KovrelCallback callback,
                                                        void* user_data);
/* The registrar that a plugin's registration function takes; one per name, created at first
 * request and kept as long as the engine. */
KOVREL_ENGINE_API KovrelPluginRegistrarRef KovrelEngineGetRegistrarForPlugin(KovrelEngineRef engine,
                                                                             const char* plugin_name);

/* The DPI of `monitor` (96 is 100 %). */
KOVREL_ENGINE_API unsigned int KovrelGetDpiForMonitor(KovrelMonitor monitor);
/* After the host has connected its standard streams to a console: the engine's own output follows
 * them. Needs no engine. */
KOVREL_ENGINE_API void KovrelEngineResyncOutputStreams(void);

/* ---- Channels -------------------------------------------------------------------------------- */

/* One answer. `error_code` is NULL on success, and `result_json` then holds the result ("null" for
 * none); on failure `error_message` and `error_details_json` may be NULL. */
typedef struct {
  const char* result_json;
  const char* error_code;
  const char* error_message;
  const char* error_details_json;
} KovrelMethodResponse;

/* The codes of the engine's own errors: no handler on the channel, a method the handler does not
 * know (for handlers to use), an argument or answer that is not JSON. */
#define KOVREL_ERROR_MISSING_PLUGIN "missingPlugin"
#define KOVREL_ERROR_NOT_IMPLEMENTED "notImplemented"
#define KOVREL_ERROR_INVALID_JSON "invalidJson"

/* A plugin's handler: called on the UI thread; must answer `reply` exactly once, at once or later.
 * `arguments_json` is valid JSON ("null" without arguments) and lives only during the call. */
typedef void (*KovrelMethodHandler)(const char* method, const char* arguments_json, KovrelMethodReplyRef reply,
                                    void* user_data);

/* Installs the handler of `channel`, replacing an earlier one; a NULL handler removes it. Calls in
 * flight still get their answers. */
KOVREL_ENGINE_API void KovrelPluginRegistrarSetMethodHandler(KovrelPluginRegistrarRef registrar, const char* channel,
                                                             KovrelMethodHandler handler, void* user_data);
KOVREL_ENGINE_API KovrelEngineRef KovrelPluginRegistrarGetEngine(KovrelPluginRegistrarRef registrar);
/* The engine's view, or NULL while it has none (a plugin's dialogs are owned by its window). */
KOVREL_ENGINE_API KovrelViewRef KovrelPluginRegistrarGetView(KovrelPluginRegistrarRef registrar);

/* Answers a call; `reply` is gone afterwards. Any thread. A NULL result is JSON null; a result that
 * is not JSON reaches the caller as the error KOVREL_ERROR_INVALID_JSON. */
KOVREL_ENGINE_API void KovrelMethodReplySuccess(KovrelMethodReplyRef reply, const char* result_json);
KOVREL_ENGINE_API void KovrelMethodReplyError(KovrelMethodReplyRef reply, const char* code, const char* message,
                                              const char* details_json);

/* Calls `method` on `channel` as the application would; `callback` gets the answer on the UI
 * thread, possibly before this returns. The response lives only during the callback. */
typedef void (*KovrelResponseCallback)(const KovrelMethodResponse* response, void* user_data);
KOVREL_ENGINE_API void KovrelEngineInvokeMethod(KovrelEngineRef engine, const char* channel, const char* method,
                                                const char* arguments_json, KovrelResponseCallback callback,
                                                void* user_data);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KOVREL_ENGINE_EMBEDDING_H_ */
