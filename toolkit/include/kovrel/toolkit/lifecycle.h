#pragma once

// App-lifecycle events of the desktop window: minimising it pauses the app, restoring it resumes
// it, closing it detaches it. Only these three; nothing else of the window's state is reported.

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace kovrel::toolkit {

enum class AppLifecycleState { resumed, paused, detached };

class LifecycleObserver : public QObject {
  Q_OBJECT

 public:
  explicit LifecycleObserver(QObject* parent = nullptr);

  // Follows `window` (its top-level window) from now on; replaces any window followed before.
  void watch(QWidget* window);
  AppLifecycleState state() const { return _state; }

  // Reports `state` as if the window had changed; also what tests use.
  void notify(AppLifecycleState state);

  // The app-wide source that the services listen to.
  static LifecycleObserver& app();

 signals:
  void stateChanged(kovrel::toolkit::AppLifecycleState state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> _window;
  AppLifecycleState _state = AppLifecycleState::resumed;
  bool _closing = false;
};

}  // namespace kovrel::toolkit
