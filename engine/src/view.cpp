/*
 * Keeps one root widget in a margin-free layout, so it follows the view's size.
 */
#include "kovrel/engine/view.h"

#include <QVBoxLayout>

namespace kovrel::engine {

View::View(QSize size, QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NativeWindow);
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  resize(size);
}

void View::setRootWidget(QWidget* root) {
  // Without this return, setting the current root again would delete it and then use it.
  if (_root == root) return;
  if (_root) {
    layout()->removeWidget(_root);
    delete _root;
  }
  _root = root;
  if (_root) {
    layout()->addWidget(_root);
    _root->show();
  }
  update();
}

}  // namespace kovrel::engine
