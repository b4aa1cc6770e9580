#pragma once

// The surface the application draws into: a plain widget with a native window (winId() is the
// handle the host embeds) holding the application's root widget, which fills it.

#include <QPointer>
#include <QWidget>

namespace kovrel::engine {

class View : public QWidget {
  Q_OBJECT

 public:
  explicit View(QSize size, QWidget* parent = nullptr);

  // Takes ownership of `root`; a previous root is deleted.
  void setRootWidget(QWidget* root);
  QWidget* rootWidget() const { return _root; }

  WId nativeWindow() { return winId(); }

 private:
  QPointer<QWidget> _root;
};

}  // namespace kovrel::engine
