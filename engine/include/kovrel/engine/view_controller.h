#pragma once

// What the host creates: the engine started from a project and a view of a given pixel size.
// Either part is nullptr when creation failed; destroying the controller shuts both down.

#include <QPointer>
#include <QString>

#include <memory>

#include "kovrel/engine/engine.h"
#include "kovrel/engine/project.h"
#include "kovrel/engine/view.h"

namespace kovrel::engine {

class ViewController {
 public:
  ViewController(int width, int height, const Project& project);
  ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  Engine* engine() const { return _engine.get(); }
  View* view() const { return _view; }
  const QString& error() const { return _error; }

  void forceRedraw();

 private:
  std::unique_ptr<Engine> _engine;
  // The host may parent the view into its window; whoever goes first deletes it.
  QPointer<View> _view;
  QString _error;
};

}  // namespace kovrel::engine
