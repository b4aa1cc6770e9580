#pragma once

// A row of the home page's lists that paints itself: it notes whether the pointer is over it
// (repainting as that changes) and emits tapped() for a left-button press and release inside it.
// Buttons on the row take their own presses, so a tap on them is never the row's.

#include <QWidget>

namespace kovrel::app {

class TapRow : public QWidget {
  Q_OBJECT

 public:
  explicit TapRow(QWidget* parent = nullptr) : QWidget(parent) {}

 signals:
  // A tap on the row itself (not on one of its buttons).
  void tapped();

 protected:
  bool hovered() const { return _hovered; }
  // Whether a tap counts now; a row that is not ready yet can refuse it.
  virtual bool acceptsTap() const { return true; }

  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool _pressed = false;
  bool _hovered = false;
};

}  // namespace kovrel::app
