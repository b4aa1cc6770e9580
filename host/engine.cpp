/*
 * Wraps the C embedding interface in a class that owns one view controller and turns paths,
 * arguments and callbacks into the plain pointers the interface takes. The constructor creates the
 * controller and fetches its engine and view, which the other methods use until the destructor
 * destroys it. Without an engine or view, the calls that need one do nothing or return null.
 */
#include "engine.h"

namespace kovrel::host {

EngineProject EngineProject::FromDataFolder(const std::wstring& folder) {
  EngineProject project;
  project.assetsPath = folder + L"\\" + kAssetsFolderName;
  project.icuDataPath = folder + L"\\icudtl.dat";
  project.appLibraryPath = folder + L"\\app.so";
  return project;
}

EngineViewController::EngineViewController(int width, int height, const EngineProject& project) {
  // These pointers borrow from the project's strings, so both need to last only through the create
  // call.
  std::vector<const char*> arguments;
  for (const std::string& argument : project.entryPointArguments) arguments.push_back(argument.c_str());
  KovrelProject description{};
  description.struct_size = sizeof description;
  description.assets_path = project.assetsPath.c_str();
  description.icu_data_path = project.icuDataPath.c_str();
  description.app_library_path = project.appLibraryPath.c_str();
  // Null, not empty text, says that no entry point was named.
  description.entry_point = project.entryPoint.empty() ? nullptr : project.entryPoint.c_str();
  description.entry_point_argument_count = arguments.size();
  description.entry_point_arguments = arguments.data();
  _controller = KovrelViewControllerCreate(width, height, &description);
  _engine = KovrelViewControllerGetEngine(_controller);
  _view = KovrelViewControllerGetView(_controller);
}

EngineViewController::~EngineViewController() { KovrelViewControllerDestroy(_controller); }

HWND EngineViewController::ViewNativeWindow() const {
  return _view ? static_cast<HWND>(KovrelViewGetNativeWindow(_view)) : nullptr;
}

std::optional<LRESULT> EngineViewController::HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                                      LPARAM lparam) {
  intptr_t result = 0;
  // An empty optional means the message was not taken, which a handled message with result 0 must
  // not be confused with.
  if (!_controller ||
      !KovrelViewControllerHandleTopLevelWindowMessage(_controller, window, message, wparam, lparam, &result)) {
    return std::nullopt;
  }
  return static_cast<LRESULT>(result);
}

void EngineViewController::ReloadSystemFonts() {
  if (_engine) KovrelEngineReloadSystemFonts(_engine);
}

void EngineViewController::SetNextFrameCallback(std::function<void()> callback) {
  if (!_engine) return;
  // Each callback gets its own heap allocation, so the address given to the engine stays valid
  // when the vector grows.
  _nextFrame.push_back(std::make_unique<std::function<void()>>(std::move(callback)));
  KovrelEngineAddNextFrameCallback(
      _engine, [](void* userData) { (*static_cast<std::function<void()>*>(userData))(); }, _nextFrame.back().get());
}

void EngineViewController::ForceRedraw() { KovrelViewControllerForceRedraw(_controller); }

}  // namespace kovrel::host
