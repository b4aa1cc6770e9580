#pragma once

// The navigation stack of a window: pages are widgets owned by the stack; only the top one is
// shown. pop() and replace() delete the page they take off (later, via deleteLater, so a page may
// pop itself from its own slot).

#include <QWidget>

class QStackedLayout;

namespace kovrel::toolkit {

class PageStack : public QWidget {
  Q_OBJECT

 public:
  explicit PageStack(QWidget* parent = nullptr);

  void push(QWidget* page);
  // Removes the top page; the first page is never popped. False when only one page (or none) is left.
  bool pop();
  // Puts `page` in place of the top page (or pushes it on an empty stack).
  void replace(QWidget* page);
  void popToFirst();

  QWidget* top() const;
  QWidget* page(int index) const;
  int depth() const;

  // The stack that holds `widget` (nearest enclosing), or nullptr.
  static PageStack* of(const QWidget* widget);

 signals:
  void changed();

 private:
  void removeTop();

  QStackedLayout* _layout;
};

}  // namespace kovrel::toolkit
