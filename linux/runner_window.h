#pragma once

// The runner's top-level window: it starts the engine for its project, registers the plugins,
// embeds the engine's view and shows itself only once the engine has drawn its first frame.

#include <QWidget>

#include <memory>

#include "kovrel/engine/view_controller.h"

namespace kovrel::runner {

inline constexpr const char* kWindowTitle = "kovrel";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 720;

class RunnerWindow : public QWidget {
  Q_OBJECT

 public:
  explicit RunnerWindow(engine::Project project);
  ~RunnerWindow() override;

  // False when the engine or its view cannot be created (the reason is in error()); the window
  // then never becomes visible.
  bool create();
  const QString& error() const { return _error; }
  engine::ViewController* viewController() const { return _controller.get(); }

 private:
  engine::Project _project;
  std::unique_ptr<engine::ViewController> _controller;
  QString _error;
};

// Registers every plugin of this build with `engine`, in ascending order of their names.
void registerAllPlugins(engine::Engine& engine);

}  // namespace kovrel::runner
