/*
 * Keeps the pages in a QStackedLayout whose last widget is the top page, so depth and order are
 * read from the layout and stored nowhere else. Each change to the stack ends in one changed(),
 * sent after the new top page is current.
 */
#include "kovrel/toolkit/page_stack.h"

#include <QStackedLayout>

namespace kovrel::toolkit {

PageStack::PageStack(QWidget* parent) : QWidget(parent), _layout(new QStackedLayout(this)) {
  _layout->setContentsMargins(0, 0, 0, 0);
}

void PageStack::push(QWidget* page) {
  _layout->addWidget(page);
  _layout->setCurrentWidget(page);
  page->setFocus();
  emit changed();
}

void PageStack::removeTop() {
  QWidget* page = top();
  if (!page) return;
  _layout->removeWidget(page);
  // Off the layout the page is still a child of the stack, so it must be hidden until its deferred
  // deletion.
  page->hide();
  page->deleteLater();
}

bool PageStack::pop() {
  if (depth() <= 1) return false;
  removeTop();
  // With three pages, index 2 was removed, depth() is now 2 and index 1 is shown.
  _layout->setCurrentIndex(depth() - 1);
  emit changed();
  return true;
}

void PageStack::replace(QWidget* page) {
  removeTop();
  push(page);
}

void PageStack::popToFirst() {
  if (depth() <= 1) return;
  while (depth() > 1) removeTop();
  _layout->setCurrentIndex(0);
  emit changed();
}

QWidget* PageStack::top() const { return depth() > 0 ? _layout->widget(depth() - 1) : nullptr; }

QWidget* PageStack::page(int index) const { return _layout->widget(index); }

int PageStack::depth() const { return _layout->count(); }

PageStack* PageStack::of(const QWidget* widget) {
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* stack = qobject_cast<PageStack*>(w)) return stack;
  }
  return nullptr;
}

}  // namespace kovrel::toolkit
