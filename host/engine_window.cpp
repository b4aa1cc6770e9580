#include "engine_window.h"

#include "plugin_registrant.h"

namespace kovrel::host {

EngineWindow::EngineWindow(const EngineProject& project) : _project(project) {}

EngineWindow::~EngineWindow() {
  // The engine goes before the window it draws into.
  _viewController.reset();
}

bool EngineWindow::OnCreate() {
  if (!Win32Window::OnCreate()) return false;
  const RECT frame = ClientArea();
  _viewController =
      std::make_unique<EngineViewController>(frame.right - frame.left, frame.bottom - frame.top, _project);
  if (!_viewController->engine() || !_viewController->view()) return false;

  RegisterAllPlugins(_viewController->engine());
  AttachContent(_viewController->ViewNativeWindow());
  _viewController->SetNextFrameCallback([this] { Show(); });
  // The engine may have drawn its first frame before the callback existed: make sure one is pending.
  _viewController->ForceRedraw();
  return true;
}

void EngineWindow::OnDestroy() {
  if (_viewController) _viewController.reset();
  Win32Window::OnDestroy();
}

LRESULT EngineWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The engine sees every top-level message first and may take it.
  if (_viewController) {
    if (const auto result = _viewController->HandleTopLevelWindowProc(window, message, wparam, lparam)) {
      return *result;
    }
  }
  if (message == WM_FONTCHANGE && _viewController) _viewController->ReloadSystemFonts();
  return Win32Window::HandleMessage(window, message, wparam, lparam);
}

}  // namespace kovrel::host
