/*
 * A push button that paints itself and forwards its clicks to a callback given at construction.
 * The base class still handles the input and the pressed state; only the look is replaced.
 */
#include "components/my_button.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "kovrel/toolkit/theme.h"

namespace kovrel::app {

namespace look = toolkit::theme;

MyButton::MyButton(const QString& text, std::function<void()> onTap, QWidget* parent)
    : QPushButton(text, parent), _onTap(std::move(onTap)) {
  QFont label = font();
  label.setPointSize(look::form::kButtonTextPoint);
  label.setBold(true);
  setFont(label);
  setCursor(Qt::PointingHandCursor);
  // Measured after setFont, so that the height fits the bold label with padding above and below.
  setMinimumHeight(fontMetrics().height() + 2 * look::form::kButtonPadding);
  connect(this, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function throws, so a button without a callback ignores the tap.
    if (_onTap) _onTap();
  });
}

void MyButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the smoothed edge inside the widget. At a height of 40 the area is
  // 39 high, which caps the radius at 19.5.
  const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // A radius past half the height rounds the ends fully.
  const qreal radius = std::min<qreal>(look::form::kButtonRadius, area.height() / 2);
  QPainterPath pill;
  pill.addRoundedRect(area, radius, radius);
  painter.fillPath(pill, isDown() ? look::form::kButtonFillPressed : look::form::kButtonFill);
  painter.setPen(look::form::kButtonText);
  painter.setFont(font());
  painter.drawText(area, Qt::AlignCenter, text());
}

}  // namespace kovrel::app
