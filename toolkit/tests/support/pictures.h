#pragma once

// Picture files made in memory for the image tests.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

namespace kovrel::toolkit::testing {

inline QByteArray encode(const QImage& image, const char* format = "PNG") {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

inline QByteArray png(int width, int height, const QColor& colour = Qt::red) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return encode(image);
}

// Left half `left`, right half `right`: shows which part of a picture a fit keeps.
inline QByteArray halvesPng(int width, int height, const QColor& left, const QColor& right) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(right);
  QPainter painter(&image);
  painter.fillRect(0, 0, width / 2, height, left);
  painter.end();
  return encode(image);
}

// A small PNG whose header announces `width` x `height`: the chunks of a 1 x 1 picture under a
// patched size. Decoding it would allocate the announced size; only the header tells.
inline QByteArray pngClaiming(int width, int height) {
  QByteArray bytes = png(1, 1);
  // Signature (8), then IHDR: length (4), type (4), width (4), height (4), five bytes, CRC (4).
  auto put32 = [&](int at, quint32 value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
  };
  put32(16, quint32(width));
  put32(20, quint32(height));
  // CRC-32 over the chunk's type and data.
  quint32 crc = 0xFFFFFFFF;
  for (int i = 12; i < 29; ++i) {
    crc ^= quint8(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put32(29, ~crc);
  return bytes;
}

}  // namespace kovrel::toolkit::testing
