/* The embedding interface is plain C: this file compiles it as C and takes every function's address. */
#include "kovrel/engine/embedding.h"

/* C lets one function pointer type be cast to another, so functions of different signatures fit
   one table; they are compared here, never called through this type. */
typedef void (*AnyFunction)(void);

/* The C++ contract test repeats this declaration by hand, so both must change together. */
int kovrel_embedding_c_functions(void);

int kovrel_embedding_c_functions(void) {
  const AnyFunction functions[] = {
      (AnyFunction)KovrelViewControllerCreate,       (AnyFunction)KovrelViewControllerDestroy,
      (AnyFunction)KovrelViewControllerGetEngine,    (AnyFunction)KovrelViewControllerGetView,
      (AnyFunction)KovrelViewControllerForceRedraw,  (AnyFunction)KovrelViewControllerHandleTopLevelWindowMessage,
      (AnyFunction)KovrelViewGetNativeWindow,        (AnyFunction)KovrelEngineReloadSystemFonts,
      (AnyFunction)KovrelEngineAddNextFrameCallback, (AnyFunction)KovrelEngineGetRegistrarForPlugin,
      (AnyFunction)KovrelGetDpiForMonitor,           (AnyFunction)KovrelEngineResyncOutputStreams,
      (AnyFunction)KovrelPluginRegistrarSetMethodHandler, (AnyFunction)KovrelPluginRegistrarGetEngine,
      (AnyFunction)KovrelPluginRegistrarGetView,     (AnyFunction)KovrelMethodReplySuccess,
      (AnyFunction)KovrelMethodReplyError,           (AnyFunction)KovrelEngineInvokeMethod,
  };
  int present = 0;
  /* Each comparison yields 1 for a non-null address, so the sum is the table's length: 18 entries
     give 18, the number IsPlainC expects. A new entry must raise it there too. */
  for (unsigned i = 0; i < sizeof functions / sizeof functions[0]; ++i) present += functions[i] != 0;
  return present;
}
