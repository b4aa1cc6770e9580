// kovrel.exe: attaches to its parent's console (or opens one under a debugger), starts the engine
// with the application library from the folder "data" in its main window, and runs the message
// loop until the window is destroyed.

#include <windows.h>
#include <objbase.h>

#include <memory>

#include "engine_window.h"
#include "utils.h"

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    ConnectStandardStreamsToConsole();
  } else if (GetLastError() == ERROR_ACCESS_DENIED) {
    // Already attached (a GUI child of a console program may be); its streams may still go nowhere.
    ConnectStandardStreamsToConsole();
  } else if (IsDebuggerPresent()) {
    OpenDebugConsole();
  }

  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  kovrel::host::EngineProject project = kovrel::host::EngineProject::FromDataFolder(L"data");
  project.entryPointArguments = CommandLineArguments();

  auto window = std::make_unique<kovrel::host::EngineWindow>(project);
  if (!window->Create(L"kovrel", {10, 10}, {1280, 720})) {
    window.reset();
    return EXIT_FAILURE;
  }
  window->SetExitOnClose(true);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  CoUninitialize();
  window.reset();
  return EXIT_SUCCESS;
}
