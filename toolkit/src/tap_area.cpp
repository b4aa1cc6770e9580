/*
 * Wraps one content widget and reports a tap when a left press is followed by a left release
 * inside the area, first through the signal and then through the callback. Children may consume
 * presses before they bubble up to the mouse handlers, so the pan-down callback is fed by an
 * application-wide event filter, installed only while that callback is set.
 */
#include "kovrel/toolkit/tap_area.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace kovrel::toolkit {

TapArea::TapArea(QWidget* content, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (content) setContent(content);
}

void TapArea::setContent(QWidget* content) {
  if (_content == content) return;
  if (_content) {
    layout()->removeWidget(_content);
    _content->deleteLater();
  }
  _content = content;
  if (_content) layout()->addWidget(_content);
}

void TapArea::setOnPanDown(std::function<void()> onPanDown) {
  if (!_onPanDown && onPanDown) qApp->installEventFilter(this);
  if (_onPanDown && !onPanDown) qApp->removeEventFilter(this);
  _onPanDown = std::move(onPanDown);
}

bool TapArea::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
  auto* press = static_cast<QMouseEvent*>(event);
  auto* widget = static_cast<QWidget*>(watched);
  // A press that no child accepts is offered to the filter again for each parent it bubbles to,
  // with an unchanged timestamp. The first delivery inside the area runs the callback; repeats are
  // dropped until the zero timer clears the flag.
  if (press->button() != Qt::LeftButton || (_inPanDown && press->timestamp() == _panDownTimestamp)) return false;
  if (widget != this && !isAncestorOf(widget)) return false;
  _inPanDown = true;
  _panDownTimestamp = press->timestamp();
  QTimer::singleShot(0, this, [this] { _inPanDown = false; });
  if (_onPanDown) _onPanDown();
  return false;
}

void TapArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  _pressed = true;
  event->accept();
}

void TapArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !_pressed) {
    event->ignore();
    return;
  }
  _pressed = false;
  event->accept();
  // Dragging off the area before releasing cancels the tap.
  if (!rect().contains(event->position().toPoint())) return;
  emit tapped();
  if (_onTap) _onTap();
}

}  // namespace kovrel::toolkit
