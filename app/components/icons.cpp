/*
 * Paints each icon on request, in the colour the caller gives, as vector shapes on one small grid.
 * Every icon function hands a painting lambda to drawn(), which prepares the pixmap and the scaled
 * painter, runs the lambda at once and wraps the result. Line icons take their pen from stroke();
 * solid ones switch the pen off and fill with a brush. Nothing is cached, so each call paints
 * anew.
 */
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

// Runs `draw` before returning, which is why the lambdas may capture the colour by reference. The
// pixmap is 24 * 2 = 48 pixels a side, while `draw` works in grid units from 0 to 24.
QIcon drawn(const std::function<void(QPainter&)>& draw) {
  QPixmap pixmap(static_cast<int>(kGrid * kScale), static_cast<int>(kGrid * kScale));
  // A new pixmap's content is undefined, so it is cleared before anything is painted.
  pixmap.fill(toolkit::theme::kTransparent);
  {
    // The inner block ends the painter before the pixmap is changed and copied into the icon.
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(kScale, kScale);
    draw(painter);
  }
  // Set only after painting: a painter opened on a pixmap with ratio 2 already scales by 2, and
  // together with scale() the drawing would come out twice too large. With the ratio set, the 48
  // pixels count as 24 logical ones.
  pixmap.setDevicePixelRatio(kScale);
  return QIcon(pixmap);
}

QPen stroke(const QColor& colour, qreal width) {
  QPen pen(colour, width);
  // Round caps and joins let separately drawn lines that share an end point, such as an arrow's
  // shaft and barbs, meet without notches.
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

}  // namespace

QIcon back(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(stroke(colour, 2.2));
    p.drawLine(QPointF(4.5, 12), QPointF(20, 12));
    p.drawLine(QPointF(4.5, 12), QPointF(11, 5.5));
    p.drawLine(QPointF(4.5, 12), QPointF(11, 18.5));
  });
}

QIcon reply(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(stroke(colour, 2));
    p.setBrush(Qt::NoBrush);
    // An arrow back to the left, its tail curving down: answering what came before.
    QPainterPath tail;
    tail.moveTo(5, 10);
    tail.lineTo(14, 10);
    tail.cubicTo(18.5, 10, 20, 13, 20, 18.5);
    p.drawPath(tail);
    p.drawLine(QPointF(5, 10), QPointF(10, 5));
    p.drawLine(QPointF(5, 10), QPointF(10, 15));
  });
}

QIcon close(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(stroke(colour, 2.2));
    p.drawLine(QPointF(6, 6), QPointF(18, 18));
    p.drawLine(QPointF(18, 6), QPointF(6, 18));
  });
}

QIcon attach(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(stroke(colour, 1.9));
    p.setBrush(Qt::NoBrush);
    // A paper clip, standing at a slant.
    p.translate(12, 12);
    // The origin now lies at the grid's centre, so the clip turns about it and the coordinates
    // below run to both sides of zero.
    p.rotate(40);
    QPainterPath clip;
    clip.moveTo(2.2, -4);
    clip.lineTo(2.2, 5.5);
    // The arc starts at angle 0 of its box, the point (2.2, 5.5) where the line above ended, so
    // the two join seamlessly. The negative sweep runs clockwise, through the bottom, to (-2.2,
    // 5.5).
    clip.arcTo(QRectF(-2.2, 3.3, 4.4, 4.4), 0, -180);
    clip.lineTo(-2.2, -6.5);
    clip.arcTo(QRectF(-2.2 - 2.3, -9.5, 9, 6), 180, -180);
    clip.lineTo(4.5, 6.5);
    p.drawPath(clip);
  });
}

QIcon file(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // A sheet with its top right corner folded, and lines of text on it.
    QPainterPath sheet;
    sheet.moveTo(5, 2);
    sheet.lineTo(14.5, 2);
    sheet.lineTo(20, 7.5);
    sheet.lineTo(20, 22);
    sheet.lineTo(5, 22);
    sheet.closeSubpath();
    QPainterPath fold;
    fold.moveTo(14, 2);
    fold.lineTo(14, 8);
    fold.lineTo(20, 8);
    fold.closeSubpath();
    QPainterPath lines;
    for (qreal y : {12.0, 15.5, 19.0}) lines.addRect(QRectF(8, y - 0.75, 9, 1.5));
    // The fold and the text lines are cut out rather than painted over, so whatever lies behind
    // the icon shows through them. The line at y = 12 is a gap from 11.25 to 12.75.
    p.drawPath(sheet.subtracted(fold).subtracted(lines));
  });
}

QIcon check(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(stroke(colour, 2.2));
    p.drawLine(QPointF(4.5, 12.5), QPointF(9.5, 17.5));
    p.drawLine(QPointF(9.5, 17.5), QPointF(19.5, 7));
  });
}

QIcon doubleCheck(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(stroke(colour, 2));
    p.drawLine(QPointF(1.5, 12.5), QPointF(6.5, 17.5));
    p.drawLine(QPointF(6.5, 17.5), QPointF(16.5, 7));
    // The second check is the first one moved 5 units to the right. Only the end of its short arm
    // is drawn, since the whole arm would cross the first check's long arm.
    p.drawLine(QPointF(10.5, 16.5), QPointF(11.5, 17.5));
    p.drawLine(QPointF(11.5, 17.5), QPointF(21.5, 7));
  });
}

QIcon groupAdd(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The front person: head and shoulders.
    p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
    QPainterPath body;
    body.moveTo(2, 20);
    // The control points at y = 14 only pull the curve: the shoulders peak at (20 + 3 * 14 + 3 *
    // 14 + 20) / 8 = 15.5.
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

QIcon group(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The one in front, and one on either side a little behind.
    p.drawEllipse(QPointF(12, 8), 3.2, 3.2);
    QPainterPath front;
    front.moveTo(6, 19);
    front.cubicTo(6, 13, 18, 13, 18, 19);
    front.closeSubpath();
    p.drawPath(front);
    // Both side figures come from one shape placed around x: 5 gives shoulders from 1 to 9, and 19
    // gives 15 to 23. Where they overlap the front figure the same solid colour merges them.
    for (const qreal x : {5.0, 19.0}) {
      p.drawEllipse(QPointF(x, 9.5), 2.4, 2.4);
      QPainterPath side;
      side.moveTo(x - 4, 18);
      side.cubicTo(x - 4, 14, x + 4, 14, x + 4, 18);
      side.closeSubpath();
      p.drawPath(side);
    }
  });
}

QIcon camera(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath body;
    body.addRoundedRect(QRectF(2, 7, 20, 13), 2.5, 2.5);
    body.addRect(QRectF(8, 4, 8, 4));
    // The lens, cut out of the body.
    QPainterPath lens;
    lens.addEllipse(QPointF(12, 13.5), 4.2, 4.2);
    // Cutting radius 4.2 and then filling radius 2.4 leaves a clear ring 1.8 wide around the lens.
    p.drawPath(body.simplified().subtracted(lens));
    p.drawEllipse(QPointF(12, 13.5), 2.4, 2.4);
  });
}

QIcon arrowBack(const QColor& colour) {
  return drawn([&](QPainter& p) {
    // The same three lines as in back(), with a pen of 2 instead of 2.2.
    p.setPen(stroke(colour, 2));
    p.drawLine(QPointF(20, 12), QPointF(4.5, 12));
    p.drawLine(QPointF(11, 5.5), QPointF(4.5, 12));
    p.drawLine(QPointF(11, 18.5), QPointF(4.5, 12));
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
    // The handle starts about 6.4 from the circle's centre, just past its radius of 6, so the
    // thick strokes overlap and leave no gap.
    p.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
  });
}

QIcon refresh(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(stroke(colour, 2.2));
    p.setBrush(Qt::NoBrush);
    const QRectF circle(5, 5, 14, 14);
    // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. The arc runs
    // from 60 to 350 degrees and leaves 70 degrees open on the right; the head sits over its
    // start, near (15.5, 5.9).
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

QIcon edit(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The pencil's body, slanted, and its tip at the lower left.
    QPainterPath body;
    body.moveTo(14.5, 5.5);
    body.lineTo(18.5, 9.5);
    body.lineTo(8.5, 19.5);
    body.lineTo(4.5, 19.5);
    body.lineTo(4.5, 15.5);
    body.closeSubpath();
    p.drawPath(body);
    // The eraser end, apart from the body by a gap.
    QPainterPath eraser;
    eraser.moveTo(16, 4);
    eraser.lineTo(17.5, 2.5);
    eraser.lineTo(21.5, 6.5);
    eraser.lineTo(20, 8);
    eraser.closeSubpath();
    p.drawPath(eraser);
  });
}

QIcon save(const QColor& colour) {
  return drawn([&](QPainter& p) {
    // A diskette: the case with a cut corner, the label window, the shutter.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath disk;
    disk.moveTo(4, 3);
    disk.lineTo(17, 3);
    disk.lineTo(21, 7);
    disk.lineTo(21, 21);
    disk.lineTo(3, 21);
    disk.lineTo(3, 4);
    disk.closeSubpath();
    QPainterPath label;
    label.addRect(QRectF(6, 12.5, 12, 6));
    QPainterPath shutter;
    shutter.addRect(QRectF(7, 5, 8, 4));
    p.drawPath(disk.subtracted(label).subtracted(shutter));
  });
}

QIcon info(const QColor& colour) {
  return drawn([&](QPainter& p) {
    p.setPen(stroke(colour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    // Without a pen the dot keeps its radius of 1.3; the ring's 2 wide pen would add 1 to it.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(12, 7.5), 1.3, 1.3);
  });
}

}  // namespace kovrel::app::icons
