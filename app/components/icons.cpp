#include "components/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

#include "kovrel/toolkit/theme.h"

namespace kovrel::app::icons {
namespace {

// Icons are drawn on a 24 × 24 grid at twice the size, for sharp edges on high-density screens.
constexpr int kGrid = 24;
constexpr qreal kScale = 2;

QIcon drawn(const std::function<void(QPainter&)>& draw) {
  QPixmap pixmap(static_cast<int>(kGrid * kScale), static_cast<int>(kGrid * kScale));
  pixmap.fill(toolkit::theme::kTransparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(kScale, kScale);
    draw(painter);
  }
  pixmap.setDevicePixelRatio(kScale);
  return QIcon(pixmap);
}

QPen stroke(const QColor& colour, qreal width) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

}  // namespace

QIcon groupAdd(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The front person: head and shoulders.
    p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
    QPainterPath body;
    body.moveTo(2, 20);
    body.cubicTo(2, 14, 16, 14, 16, 20);
    body.closeSubpath();
    p.drawPath(body);
    // The one behind, only its head shows.
    p.drawEllipse(QPointF(15.5, 7), 2.8, 2.8);
    // The plus.
    p.setPen(stroke(colour, 2));
    p.drawLine(QPointF(19.5, 12), QPointF(19.5, 20));
    p.drawLine(QPointF(15.5, 16), QPointF(23.5, 16));
  });
}

QIcon moreVertical(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (qreal y : {5.0, 12.0, 19.0}) p.drawEllipse(QPointF(12, y), 2.1, 2.1);
  });
}

QIcon search(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(stroke(colour, 2.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(10, 10), 6, 6);
    p.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
  });
}

QIcon refresh(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(stroke(colour, 2.2));
    p.setBrush(Qt::NoBrush);
    const QRectF circle(5, 5, 14, 14);
    p.drawArc(circle, 60 * 16, 290 * 16);
    // The arrow head at the open end of the arc.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath head;
    head.moveTo(13, 2);
    head.lineTo(19.5, 5.5);
    head.lineTo(13.5, 9.5);
    head.closeSubpath();
    p.drawPath(head);
  });
}

}  // namespace kovrel::app::icons
