/*
 * Paints small single-colour icons in code, in whatever colour the caller passes. Each public
 * function gives a drawing routine to one shared helper, which prepares a transparent pixmap,
 * scales the painter to the grid, runs the routine and wraps the result as an icon. No state is
 * kept between calls.
 */
#include "group_chat/group_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

#include "kovrel/toolkit/theme.h"

namespace kovrel::app::group_chat::icons {
namespace {

// Drawn on a 24 x 24 grid at twice the size, as the app's other icons are.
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
  // Set only after painting: the pixmap is 24 x 2 = 48 pixels wide and shows as 24. Set earlier,
  // Qt would scale the painter by it too, doubling the drawing.
  pixmap.setDevicePixelRatio(kScale);
  return QIcon(pixmap);
}

}  // namespace

QIcon palette(const QColor& colour) {
  return drawn([&](QPainter& p) {
    QPainterPath board;
    board.addEllipse(QRectF(3, 3, 18, 18));
    QPainterPath thumb;
    thumb.addEllipse(QRectF(13.5, 13.5, 5, 5));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(board.subtracted(thumb));
    p.setBrush(toolkit::theme::kTransparent);
    // Clear mode erases to transparent, so the dots become holes in the board.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    for (const QPointF& dot : {QPointF(8, 9), QPointF(12, 6.5), QPointF(16, 9), QPointF(7.5, 14)}) {
      p.drawEllipse(dot, 1.6, 1.6);
    }
  });
}

QIcon textFields(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRect(QRectF(2.5, 4, 11, 3));
    // Centred under its bar: 2.5 + 11 / 2 = 8 and 6.5 + 3 / 2 = 8.
    p.drawRect(QRectF(6.5, 4, 3, 16));
    p.drawRect(QRectF(12.5, 10, 9, 2.5));
    p.drawRect(QRectF(15.75, 10, 2.5, 10));
  });
}

QIcon personAdd(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(9, 4, 8, 8));
    QPainterPath body;
    body.moveTo(5, 20);
    body.cubicTo(5, 15, 9, 13.5, 13, 13.5);
    body.cubicTo(17, 13.5, 21, 15, 21, 20);
    body.closeSubpath();
    p.drawPath(body);
    p.drawRect(QRectF(1, 9, 7, 2));
    p.drawRect(QRectF(3.5, 6.5, 2, 7));
  });
}

}  // namespace kovrel::app::group_chat::icons
