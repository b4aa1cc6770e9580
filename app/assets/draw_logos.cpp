// Paints the program's images: logo1.png, the large mark of the sign-in and registration pages (a
// rounded square in the accent colour, a white speech bubble and the name beneath it), logo.png,
// the small mark of title bars (the square and the bubble alone: at 30 to 45 pixels the name would
// not be readable), default_avatar.png, the picture of an account that has none (a light
// silhouette of head and shoulders on a grey-blue disc) and placeholder_image.png, the profile
// page's picture until one is chosen. The committed PNGs in this folder were
// made with it:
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
constexpr int kAvatarSize = 256;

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

QImage drawDefaultAvatar(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(kovrel::toolkit::theme::kTransparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF disc(0, 0, size, size);
  QPainterPath clip;
  clip.addEllipse(disc);
  painter.setClipPath(clip);
  painter.fillRect(disc, QColor(0xB0, 0xBE, 0xC5));

  // Head and shoulders, the shoulders cut off by the disc's edge.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xEC, 0xEF, 0xF1));
  painter.drawEllipse(QPointF(size * 0.5, size * 0.39), size * 0.19, size * 0.19);
  painter.drawEllipse(QRectF(size * 0.17, size * 0.64, size * 0.66, size * 0.62));
  return image;
}

// placeholder_image.png: where a picture has not been chosen yet, a light grey square with the
// outline of a landscape picture (a sun over two hills) in a darker grey.
QImage drawPlaceholderImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(0xE0, 0xE0, 0xE0));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xBD, 0xBD, 0xBD));
  painter.drawEllipse(QPointF(size * 0.66, size * 0.34), size * 0.09, size * 0.09);
  QPainterPath hills;
  hills.moveTo(size * 0.10, size * 0.78);
  hills.lineTo(size * 0.38, size * 0.44);
  hills.lineTo(size * 0.56, size * 0.64);
  hills.lineTo(size * 0.68, size * 0.52);
  hills.lineTo(size * 0.90, size * 0.78);
  hills.closeSubpath();
  painter.drawPath(hills);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  const bool saved = drawLogo(kLargeSize, true).save(folder.filePath(QStringLiteral("logo1.png"))) &&
                     drawLogo(kSmallSize, false).save(folder.filePath(QStringLiteral("logo.png"))) &&
                     drawDefaultAvatar(kAvatarSize).save(folder.filePath(QStringLiteral("default_avatar.png"))) &&
                     drawPlaceholderImage(kAvatarSize).save(folder.filePath(QStringLiteral("placeholder_image.png")));
  if (!saved) {
    std::fprintf(stderr, "kovrel_draw_logos: cannot write into %s\n", qPrintable(folder.absolutePath()));
    return 1;
  }
  return 0;
}
