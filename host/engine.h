#pragma once

// Thin owning wrappers over the engine's embedding interface, as the host uses it.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kovrel/engine/embedding.h"

namespace kovrel::host {

// The engine's project: its asset folder, its ICU data file and the application library (paths
// handed to the engine unchanged), the entry point (empty: the engine's default) and its arguments.
struct EngineProject {
  std::wstring assetsPath;
  std::wstring icuDataPath;
  std::wstring appLibraryPath;
  std::string entryPoint;
  std::vector<std::string> entryPointArguments;

  // The layout of the program folder's `folder`: assets, icudtl.dat and app.so inside it.
  static EngineProject FromDataFolder(const std::wstring& folder);
};

inline constexpr const wchar_t* kAssetsFolderName = L"assets";

class EngineViewController {
 public:
  EngineViewController(int width, int height, const EngineProject& project);
  ~EngineViewController();
  EngineViewController(const EngineViewController&) = delete;
  EngineViewController& operator=(const EngineViewController&) = delete;

  // Either is null when its creation failed.
  KovrelEngineRef engine() const { return _engine; }
  KovrelViewRef view() const { return _view; }
  HWND ViewNativeWindow() const;

  // The engine's answer when it takes the message; nothing when the host should handle it.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void ReloadSystemFonts();
  // `callback` runs once, after the engine's next frame.
  void SetNextFrameCallback(std::function<void()> callback);
  void ForceRedraw();

 private:
  KovrelViewControllerRef _controller = nullptr;
  KovrelEngineRef _engine = nullptr;
  KovrelViewRef _view = nullptr;
  // Callbacks handed to the engine; kept here, so none outlives the controller's owner.
  std::vector<std::unique_ptr<std::function<void()>>> _nextFrame;
};

}  // namespace kovrel::host
