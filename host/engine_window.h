#pragma once

// The main window: starts the engine for its project in OnCreate, registers the plugins, embeds the
// engine's view and shows itself once the engine has drawn its first frame.

#include <memory>

#include "engine.h"
#include "win32_window.h"

namespace kovrel::host {

class EngineWindow : public Win32Window {
 public:
  explicit EngineWindow(const EngineProject& project);
  ~EngineWindow() override;

 protected:
  bool OnCreate() override;
  void OnDestroy() override;
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  EngineProject _project;
  std::unique_ptr<EngineViewController> _viewController;
};

}  // namespace kovrel::host
