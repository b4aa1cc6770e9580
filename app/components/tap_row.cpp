#include "components/tap_row.h"

#include <QEnterEvent>
#include <QMouseEvent>

namespace kovrel::app {

void TapRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  _pressed = true;
  event->accept();
}

void TapRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !_pressed) return QWidget::mouseReleaseEvent(event);
  _pressed = false;
  event->accept();
  // Dragging off the row before releasing cancels the tap.
  if (rect().contains(event->position().toPoint()) && acceptsTap()) emit tapped();
}

void TapRow::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QWidget::enterEvent(event);
}

void TapRow::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QWidget::leaveEvent(event);
}

}  // namespace kovrel::app
