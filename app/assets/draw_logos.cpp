// Paints the program's two logo images: logo1.png, the large mark of the sign-in and registration
// pages (a rounded square in the accent colour, a white speech bubble and the name beneath it),
// and logo.png, the small mark of title bars (the square and the bubble alone: at 30 to 45 pixels
// the name would not be readable). The committed PNGs in this folder were made with it:
//
//   QT_QPA_PLATFORM=offscreen <build>/app/kovrel_draw_logos app/assets

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

#include "kovrel/toolkit/theme.h"

namespace {

constexpr int kLargeSize = 480;
constexpr int kSmallSize = 256;

// A bubble with a tail at its lower left, filling `box`.
QPainterPath speechBubble(const QRectF& box) {
  const QRectF body(box.left(), box.top(), box.width(), box.height() * 0.78);
  QPainterPath path;
  path.addRoundedRect(body, body.height() * 0.32, body.height() * 0.32);
  QPainterPath tail;
  tail.moveTo(body.left() + body.width() * 0.18, body.bottom() - 2);
  tail.lineTo(body.left() + body.width() * 0.12, box.bottom());
  tail.lineTo(body.left() + body.width() * 0.42, body.bottom() - 2);
  tail.closeSubpath();
  return path.united(tail);
}

QImage drawLogo(int size, bool withName) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(kovrel::toolkit::theme::kTransparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  const kovrel::toolkit::theme::Palette& colours = kovrel::toolkit::theme::form::palette();
  const QColor accent = colours.primary;
  const QRectF square(0, 0, size, size);
  painter.setPen(Qt::NoPen);
  painter.setBrush(accent);
  painter.drawRoundedRect(square, size * 0.22, size * 0.22);

  // The bubble sits higher when the name goes beneath it.
  const double bubbleWidth = size * (withName ? 0.56 : 0.64);
  const double bubbleHeight = bubbleWidth * 0.82;
  const double bubbleTop = withName ? size * 0.14 : (size - bubbleHeight) / 2;
  const QRectF bubbleBox((size - bubbleWidth) / 2, bubbleTop, bubbleWidth, bubbleHeight);
  painter.setBrush(colours.onPrimary);
  painter.drawPath(speechBubble(bubbleBox));

  // Three dots in the bubble, in the accent colour.
  painter.setBrush(accent);
  const double dot = bubbleWidth * 0.11;
  const double dotsY = bubbleBox.top() + bubbleBox.height() * 0.78 / 2;
  for (int i = -1; i <= 1; ++i) {
    painter.drawEllipse(QPointF(bubbleBox.center().x() + i * dot * 2.1, dotsY), dot / 2, dot / 2);
  }

  if (withName) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(size * 15 / 100);
    painter.setFont(font);
    painter.setPen(colours.onPrimary);
    painter.drawText(QRectF(0, size * 0.70, size, size * 0.22), Qt::AlignCenter, QStringLiteral("Kovrel"));
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  const bool saved = drawLogo(kLargeSize, true).save(folder.filePath(QStringLiteral("logo1.png"))) &&
                     drawLogo(kSmallSize, false).save(folder.filePath(QStringLiteral("logo.png")));
  if (!saved) {
    std::fprintf(stderr, "kovrel_draw_logos: cannot write into %s\n", qPrintable(folder.absolutePath()));
    return 1;
  }
  return 0;
}
