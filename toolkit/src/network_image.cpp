/*
 * Shows the picture behind an address, with a progress ring while it loads and a fallback or error
 * text if it fails. An address goes to the shared ImageLoader, and the ImageLoad it returns drives
 * this widget through its progress and finished signals until it settles. Each state change
 * rearranges the children and asks for a repaint. Painting scales the visible part of the picture
 * to device pixels and keeps the result, keyed by picture, size and fit, so that later paints only
 * copy it.
 */
#include "kovrel/toolkit/network_image.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "kovrel/toolkit/circular_progress.h"

namespace kovrel::toolkit {
namespace {

// Pictures with more pixels to scale than this are scaled on a decoder thread; until then the
// widget draws them unsmoothed, which costs only the widget's own pixels.
constexpr qint64 kScaleOnUiThreadPixels = 1024 * 1024;

// Which part of a picture shows, and where: `source` in the picture's pixels, `target` in the
// widget's device pixels. Only the visible part is ever scaled, so a wide panorama in a small
// avatar costs no more than the avatar.
struct Scaling {
  QRect source;
  QRect target;
};

// Centres the scaled picture in the box, cuts it to the box, then maps the cut back to picture
// pixels. For cover, a 400x200 picture in a 100x100 box scales by 0.5 to 200x100 placed at x =
// -50, so the source is the 200x200 square starting at x = 100. The picture must not be empty,
// since its sides are divisors.
Scaling scalingFor(QSize image, QSize box, ImageFit fit) {
  const double sx = double(box.width()) / image.width();
  const double sy = double(box.height()) / image.height();
  const double scale = fit == ImageFit::contain ? std::min(sx, sy) : fit == ImageFit::cover ? std::max(sx, sy) : sx;
  const QSizeF size = QSizeF(image) * scale;
  const QRectF placed(QPointF((box.width() - size.width()) / 2, (box.height() - size.height()) / 2), size);
  const QRectF visible = placed.intersected(QRectF(QPointF(0, 0), QSizeF(box)));
  if (visible.isEmpty()) return {};
  // Rounding outward can step past the picture's edge, so the result is cut to the picture again.
  const QRect source = QRectF((visible.x() - placed.x()) / scale, (visible.y() - placed.y()) / scale,
                              visible.width() / scale, visible.height() / scale)
                           .toAlignedRect()
                           .intersected(QRect(QPoint(0, 0), image));
  return {source, visible.toRect()};
}

// Safe on any thread. Large reductions first sample down to twice the size, then smooth the rest.
QImage scaled(const QImage& image, QRect source, QSize target) {
  QImage part;
  if (source == image.rect()) {
    part = image;
  } else if (image.depth() == 32) {
    // A view of the picture's own pixels (decoded pictures are 32 bits a pixel), not a copy.
    part = QImage(image.constScanLine(source.y()) + source.x() * 4, source.width(), source.height(),
                  image.bytesPerLine(), image.format());
  } else {
    // The four-byte step above fits only 32-bit pixels; a fallback picture may have another depth.
    part = image.copy(source);
  }
  // Taking 4000x3000 down to 100x75 samples to 200x150 first, so the smooth pass reads 30,000
  // pixels instead of 12 million.
  if (part.width() > 2 * target.width() && part.height() > 2 * target.height()) {
    part = part.scaled(target * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  return part.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

NetworkImage::NetworkImage(ImageLoader& loader, QWidget* parent, Timers& timers)
    : QWidget(parent),
      _loader(loader),
      _progress(new CircularProgress(this, timers)),
      _error(new QLabel(QString::fromLatin1(kImageErrorText), this)) {
  _error->setAlignment(Qt::AlignCenter);
  _error->setWordWrap(true);
  _error->setAttribute(Qt::WA_TransparentForMouseEvents);
  layoutChildren();
}

NetworkImage::~NetworkImage() = default;

// Repeating the address does nothing while its load is held. The old load is disconnected first,
// or its late signals would change the state of the new one.
void NetworkImage::setAddress(const QString& address) {
  if (address == _address && _load) return;
  _address = address;
  if (_load) _load->disconnect(this);
  follow(_loader.load(address));
}

void NetworkImage::follow(ImageLoad* load) {
  _load = load;
  _image = QImage();
  // A cached or refused address comes back already finished and will not emit finished() again, so
  // it is settled here.
  if (load->isFinished()) return settle();
  connect(load, &ImageLoad::progress, this, &NetworkImage::showProgress);
  connect(load, &ImageLoad::finished, this, &NetworkImage::settle);
  _progress->setValue(-1);
  // Another widget may have started this load earlier, so its progress so far is shown at once.
  showProgress(load->bytesReceived(), load->bytesTotal());
  setState(State::loading);
}

// Without a known total there is no fraction to show, and -1 is passed instead.
void NetworkImage::showProgress(qint64 received, qint64 total) {
  _progress->setValue(total > 0 ? double(received) / double(total) : -1);
}

void NetworkImage::settle() {
  if (!_load) return;
  _load->disconnect(this);
  _failure = _load->failure();
  if (_load->state() == ImageLoad::State::ready) {
    // The widget keeps its own QImage, because the loader may forget the entry right after
    // finished().
    _image = _load->image();
    setState(State::ready);
  } else {
    setState(State::failed);
  }
}

// _failure keeps its old value while a new address loads, hence the check of the state.
ImageFailure NetworkImage::failure() const { return _state == State::failed ? _failure : ImageFailure::none; }

// The signal comes last, so its slots find the children already arranged. It is emitted even if
// the state is the same as before.
void NetworkImage::setState(State state) {
  _state = state;
  layoutChildren();
  update();
  emit stateChanged(state);
}

void NetworkImage::setFit(ImageFit fit) {
  if (fit == _fit) return;
  _fit = fit;
  update();
}

void NetworkImage::setCircular(bool circular) {
  if (circular == _circular) return;
  _circular = circular;
  // The circle is only a clip at paint time, so the scaled pixmap stays valid.
  update();
}

void NetworkImage::setFallback(const QPixmap& pixmap) {
  _fallbackImage = pixmap.toImage();
  layoutChildren();
  update();
}

// Takes ownership: the widget becomes a child, and the one it replaces is deleted later. Null
// removes it.
void NetworkImage::setFallbackWidget(QWidget* widget) {
  if (_fallbackWidget == widget) return;
  if (_fallbackWidget) _fallbackWidget->deleteLater();
  _fallbackWidget = widget;
  if (widget) widget->setParent(this);
  layoutChildren();
}

// On failure a fallback widget wins over a fallback picture, and either one replaces the error
// text. The pointer refers to a member, so use it before that member changes.
const QImage* NetworkImage::shownImage() const {
  if (_state == State::ready) return &_image;
  if (_state == State::failed && !_fallbackWidget && !_fallbackImage.isNull()) return &_fallbackImage;
  return nullptr;
}

void NetworkImage::layoutChildren() {
  const bool failed = _state == State::failed;
  const int side = std::min({CircularProgress::kDiameter, width(), height()});
  _progress->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
  _progress->setVisible(_state == State::loading);
  _error->setGeometry(rect());
  _error->setVisible(failed && !_fallbackWidget && _fallbackImage.isNull());
  if (_fallbackWidget) {
    _fallbackWidget->setGeometry(rect());
    _fallbackWidget->setVisible(failed);
  }
}

void NetworkImage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutChildren();
}

QSize NetworkImage::sizeHint() const {
  if (const QImage* image = shownImage()) return image->size();
  return {CircularProgress::kDiameter * 2, CircularProgress::kDiameter * 2};
}

void NetworkImage::paintEvent(QPaintEvent*) {
  const QImage* image = shownImage();
  if (!image || image->isNull() || width() <= 0 || height() <= 0) return;
  const qreal ratio = devicePixelRatioF();
  const QSize box(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
  const Scaling scaling = scalingFor(image->size(), box, _fit);
  if (scaling.target.isEmpty()) return;

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (_circular) {
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    painter.setClipPath(circle);
  }
  const ScaleKey key{image->cacheKey(), box, _fit};
  if (_scaled.isNull() || _scaledKey != key) {
    _scaled = QPixmap();
    // Only the visible source counts: 1200x900 is 1,080,000 pixels, over the limit of 1,048,576,
    // and goes to a decoder thread.
    if (qint64(scaling.source.width()) * scaling.source.height() > kScaleOnUiThreadPixels) {
      // Repaints while the job runs find the same key and do not queue it again.
      if (_pendingKey != key) {
        _pendingKey = key;
        _loader.runInBackground(
            this, [picture = *image, scaling] { return scaled(picture, scaling.source, scaling.target.size()); },
            [this, key, ratio](const QImage& result) {
              if (_pendingKey != key) return;  // asked for another size meanwhile
              _pendingKey = ScaleKey{};
              _scaled = QPixmap::fromImage(result);
              _scaled.setDevicePixelRatio(ratio);
              _scaledKey = key;
              update();
            });
      }
      painter.drawImage(QRectF(QPointF(scaling.target.topLeft()) / ratio, QSizeF(scaling.target.size()) / ratio),
                        *image, QRectF(scaling.source));
      return;
    }
    // The pixmap is made in device pixels; setting its ratio keeps the painter from enlarging it
    // on a dense screen.
    _scaled = QPixmap::fromImage(scaled(*image, scaling.source, scaling.target.size()));
    _scaled.setDevicePixelRatio(ratio);
    _scaledKey = key;
  }
  painter.drawPixmap(QPointF(scaling.target.topLeft()) / ratio, _scaled);
}

}  // namespace kovrel::toolkit
