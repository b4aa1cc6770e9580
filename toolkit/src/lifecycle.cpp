#include "kovrel/toolkit/lifecycle.h"

#include <QEvent>

namespace kovrel::toolkit {

LifecycleObserver::LifecycleObserver(QObject* parent) : QObject(parent) {}

void LifecycleObserver::watch(QWidget* window) {
  if (_window) _window->removeEventFilter(this);
  _window = window ? window->window() : nullptr;
  if (_window) _window->installEventFilter(this);
}

void LifecycleObserver::notify(AppLifecycleState state) {
  if (state == _state) return;
  _state = state;
  emit stateChanged(state);
}

bool LifecycleObserver::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window) {
    switch (event->type()) {
      case QEvent::WindowStateChange:
        if (_window->windowState() & Qt::WindowMinimized) {
          notify(AppLifecycleState::paused);
        } else if (_state == AppLifecycleState::paused) {
          notify(AppLifecycleState::resumed);
        }
        break;
      case QEvent::Close:
        // The filter runs before the window decides. An accepted close hides the window at once,
        // inside the same call; a refused one does not, and the flag is dropped on the next turn
        // of the event loop.
        _closing = true;
        QMetaObject::invokeMethod(this, [this] { _closing = false; }, Qt::QueuedConnection);
        break;
      case QEvent::Hide:
        if (_closing && !event->spontaneous()) {
          _closing = false;
          notify(AppLifecycleState::detached);
        }
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

LifecycleObserver& LifecycleObserver::app() {
  static auto* observer = new LifecycleObserver();
  return *observer;
}

}  // namespace kovrel::toolkit
