#pragma once

// The bar at the top of a page pushed from the home page's menu: something leading (a back arrow
// or a "Back" button), the title (with a logo in front when the page has one) and text actions at
// the end, in the colours the page gives.

#include <QColor>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace kovrel::app {

// A page of the menu takes the theme's background, as the home page does.
void fillPageBackground(QWidget* page);

class PageBar : public QWidget {
  Q_OBJECT

 public:
  // `fill` invalid: the bar takes the page's background.
  PageBar(const QString& title, QColor fill, QColor text, QWidget* parent = nullptr);

  QToolButton* addBackArrow();
  QPushButton* addLeadingButton(const QString& label);
  void setLogo(const QPixmap& logo, int side);
  QPushButton* addAction(const QString& label, const QColor& colour);

  QLabel* title() const { return _title; }

 private:
  QPushButton* _textButton(const QString& label, const QColor& colour);

  QColor _text;
  QHBoxLayout* _row;
  QLabel* _logo = nullptr;
  QLabel* _title;
  int _leadingAt = 0;
};

}  // namespace kovrel::app
