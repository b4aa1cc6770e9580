#include "kovrel/engine/view_controller.h"

namespace kovrel::engine {

ViewController::ViewController(int width, int height, const Project& project) {
  _engine = Engine::create(project, &_error);
  if (!_engine) return;
  _view = new View(QSize(width, height));
  _engine->attachView(_view);
  _engine->start();
}

ViewController::~ViewController() {
  // The application's widgets go before the engine whose channels they may still use.
  delete _view.data();
  _engine.reset();
}

void ViewController::forceRedraw() {
  if (_engine) _engine->forceRedraw();
}

}  // namespace kovrel::engine
