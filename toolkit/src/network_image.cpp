#include "kovrel/toolkit/network_image.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "kovrel/toolkit/circular_progress.h"

namespace kovrel::toolkit {
namespace {

// Where a picture of `image` size lands in a box of `box` size.
QRectF placement(QSizeF image, QSizeF box, ImageFit fit) {
  const double sx = box.width() / image.width();
  const double sy = box.height() / image.height();
  const double scale = fit == ImageFit::contain ? std::min(sx, sy) : fit == ImageFit::cover ? std::max(sx, sy) : sx;
  const QSizeF size = image * scale;
  return {QPointF((box.width() - size.width()) / 2, (box.height() - size.height()) / 2), size};
}

// The visible part of `image` placed in a box of `box` device pixels: only that part is scaled, so
// a wide panorama in a small avatar costs no more than the avatar. Large reductions first sample
// down to twice the size, then smooth the rest.
QImage scaledPart(const QImage& image, QSize box, ImageFit fit, QPoint& at) {
  const QRectF placed = placement(QSizeF(image.size()), QSizeF(box), fit);
  const QRectF visible = placed.intersected(QRectF(QPointF(0, 0), QSizeF(box)));
  if (visible.isEmpty()) return {};
  const double scale = placed.width() / image.width();
  const QRect source = QRectF((visible.x() - placed.x()) / scale, (visible.y() - placed.y()) / scale,
                              visible.width() / scale, visible.height() / scale)
                           .toAlignedRect()
                           .intersected(image.rect());
  const QSize target = visible.toRect().size().expandedTo(QSize(1, 1));
  at = visible.toRect().topLeft();
  QImage part = image.copy(source);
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

void NetworkImage::setAddress(const QString& address) {
  if (address == _address && _load) return;
  _address = address;
  if (_load) _load->disconnect(this);
  follow(_loader.load(address));
}

void NetworkImage::follow(ImageLoad* load) {
  _load = load;
  _image = QImage();
  _scaled = QPixmap();
  if (load->isFinished()) return settle();
  connect(load, &ImageLoad::progress, this, &NetworkImage::showProgress);
  connect(load, &ImageLoad::finished, this, &NetworkImage::settle);
  _progress->setValue(-1);
  showProgress(load->bytesReceived(), load->bytesTotal());
  setState(State::loading);
}

void NetworkImage::showProgress(qint64 received, qint64 total) {
  _progress->setValue(total > 0 ? double(received) / double(total) : -1);
}

void NetworkImage::settle() {
  if (!_load) return;
  _load->disconnect(this);
  _failure = _load->failure();
  if (_load->state() == ImageLoad::State::ready) {
    _image = _load->image();
    setState(State::ready);
  } else {
    setState(State::failed);
  }
}

ImageFailure NetworkImage::failure() const { return _state == State::failed ? _failure : ImageFailure::none; }

void NetworkImage::setState(State state) {
  _state = state;
  _scaled = QPixmap();
  layoutChildren();
  update();
  emit stateChanged(state);
}

void NetworkImage::setFit(ImageFit fit) {
  if (fit == _fit) return;
  _fit = fit;
  _scaled = QPixmap();
  update();
}

void NetworkImage::setCircular(bool circular) {
  if (circular == _circular) return;
  _circular = circular;
  update();
}

void NetworkImage::setFallback(const QPixmap& pixmap) {
  _fallbackImage = pixmap.toImage();
  _scaled = QPixmap();
  layoutChildren();
  update();
}

void NetworkImage::setFallbackWidget(QWidget* widget) {
  if (_fallbackWidget == widget) return;
  if (_fallbackWidget) _fallbackWidget->deleteLater();
  _fallbackWidget = widget;
  if (widget) widget->setParent(this);
  layoutChildren();
}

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
  _scaled = QPixmap();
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
  if (_scaled.isNull()) {
    QPoint at;
    const QSize box(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    _scaled = QPixmap::fromImage(scaledPart(*image, box, _fit, at));
    _scaled.setDevicePixelRatio(ratio);
    _scaledAt = QPoint(int(at.x() / ratio), int(at.y() / ratio));
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (_circular) {
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    painter.setClipPath(circle);
  }
  painter.drawPixmap(_scaledAt, _scaled);
}

}  // namespace kovrel::toolkit
