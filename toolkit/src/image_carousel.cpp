/*
 * Shows slides one at a time in a centred box and moves between them in an endless ring, by timer,
 * by call or by dragging. The state behind it is `_position`, counted in slides and fractional
 * between two; layoutSlides() turns it into geometry and must run after a change to it. Moves go
 * through moveTo(), are advanced by onFrame() and end in finishMove(), which brings the position
 * back into range and reports the current slide. A press halts both the automatic advance and a
 * running move, and the release settles on a whole slide.
 */
#include "kovrel/toolkit/image_carousel.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/network_image.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::toolkit {
namespace {

// A drag further than this share of a slide moves on to the neighbour when released.
constexpr double kDragThreshold = 0.2;

}  // namespace

// The image and the caption are children of `view`, so deleting `view` frees all three.
struct ImageCarousel::Slide {
  QWidget* view;
  NetworkImage* image;
  QLabel* caption;
};

ImageCarousel::ImageCarousel(ImageLoader& loader, QWidget* parent, Clock& clock, Timers& timers)
    : QWidget(parent),
      _loader(loader),
      _clock(clock),
      _timers(timers),
      _viewport(new QWidget(this)),
      _waiting(new CircularProgress(this, timers)) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Lets presses on the slides fall through to the carousel, which handles dragging and finds the
  // tapped slide itself.
  _viewport->setAttribute(Qt::WA_TransparentForMouseEvents);
  _autoPlay = _timers.createTimer();
  _autoPlay->setCallback([this] { next(); });
  _frames = _timers.createTimer();
  _frames->setCallback([this] { onFrame(); });
  layoutSlides();
}

ImageCarousel::~ImageCarousel() = default;

QEasingCurve ImageCarousel::moveCurve() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
  return curve;
}

void ImageCarousel::setSlides(const QList<CarouselSlide>& slides) {
  // The views go first, while the entries still hold their pointers; clearing the list alone would
  // leave the widgets in the viewport.
  for (const auto& slide : _slides) delete slide->view;
  _slides.clear();
  for (const CarouselSlide& slide : slides) {
    auto* view = new QWidget(_viewport);
    auto* image = new NetworkImage(_loader, view, _timers);
    image->setFit(ImageFit::fitWidth);
    image->setAddress(slide.address);
    auto* caption = new QLabel(slide.caption, view);
    QFont font = caption->font();
    font.setPointSize(kCaptionPointSize);
    caption->setFont(font);
    caption->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: rgba(%2, %3, %4, %5); }")
                               .arg(theme::kCaptionText.name())
                               .arg(theme::kCaptionBand.red())
                               .arg(theme::kCaptionBand.green())
                               .arg(theme::kCaptionBand.blue())
                               .arg(theme::kCaptionBand.alpha()));
    caption->setVisible(!slide.caption.isEmpty());
    _slides.push_back(std::make_unique<Slide>(Slide{view, image, caption}));
  }
  // A move or drag begun on the old list must not carry on over the new one. The return to slide 0
  // emits no currentChanged.
  _frames->stop();
  _moving = false;
  _dragging = false;
  _pressed = false;
  _position = 0;
  layoutSlides();
  updateAutoPlay();
}

int ImageCarousel::currentIndex() const {
  if (_slides.empty()) return -1;
  // Rounding can reach the count itself: with 3 slides, 2.7 rounds to 3, and the remainder makes
  // it 0.
  return int(std::lround(wrapped(_position))) % count();
}

double ImageCarousel::position() const { return wrapped(_position); }

double ImageCarousel::wrapped(double position) const {
  if (_slides.empty()) return 0;
  const double n = count();
  const double w = std::fmod(position, n);
  // fmod keeps the sign of its input: with 4 slides, -0.25 stays -0.25 and becomes 3.75 here.
  return w < 0 ? w + n : w;
}

QWidget* ImageCarousel::slideView(int index) const { return _slides.at(size_t(index))->view; }
NetworkImage* ImageCarousel::slideImage(int index) const { return _slides.at(size_t(index))->image; }
QLabel* ImageCarousel::slideCaption(int index) const { return _slides.at(size_t(index))->caption; }

int ImageCarousel::heightForWidth(int width) const { return width * kAspectHeight / kAspectWidth; }

QSize ImageCarousel::sizeHint() const { return {640, heightForWidth(640)}; }

QRect ImageCarousel::viewBox() const {
  // The largest 16:9 box that fits, centred.
  int w = width();
  int h = heightForWidth(w);
  // At 800 by 360 the full width would need a height of 450, so the height decides: the box is 640
  // by 360 with 80 free on either side.
  if (h > height()) {
    h = height();
    w = h * kAspectWidth / kAspectHeight;
  }
  return {(width() - w) / 2, (height() - h) / 2, w, h};
}

void ImageCarousel::layoutSlides() {
  const QRect box = viewBox();
  _viewport->setGeometry(box);
  const int side = std::min({CircularProgress::kDiameter, width(), height()});
  _waiting->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
  _waiting->setVisible(_slides.empty());
  const double n = count();
  for (int k = 0; k < count(); ++k) {
    const Slide& slide = *_slides[size_t(k)];
    // The slide's offset from the one in view, in slides, taken the short way round.
    double offset = std::fmod(k - _position, n);
    // The remainder lies between -n and n, so one correction is enough. With 5 slides at position
    // 4.5, slide 0 has -4.5, which becomes 0.5: it enters from the right as slide 4 leaves at
    // -0.5.
    if (offset < -n / 2) offset += n;
    if (offset >= n / 2) offset -= n;
    // The bound is strict, so a carousel at rest shows one slide and one between two positions
    // shows both.
    const bool inView = std::abs(offset) < 1.0;
    if (inView) {
      const int x = int(std::lround(offset * box.width()));
      slide.view->setGeometry(x, 0, box.width(), box.height());
      slide.image->setGeometry(0, 0, box.width(), box.height());
      const QSize caption = slide.caption->sizeHint();
      slide.caption->setGeometry(kCaptionInset, box.height() - kCaptionInset - caption.height(),
                                 std::min(caption.width(), std::max(0, box.width() - kCaptionInset)), caption.height());
    }
    // Slides out of view are hidden, so their spinners keep no timers.
    slide.view->setVisible(inView);
  }
}

void ImageCarousel::updateAutoPlay() {
  const bool play = _onScreen && count() > 1 && !_pressed;
  // A running timer is left alone, so calling this again does not put off the next advance. A
  // press stops it, and the release starts a full interval.
  if (play && !_autoPlay->isActive()) {
    _autoPlay->start(kCarouselInterval, true);
  } else if (!play) {
    _autoPlay->stop();
  }
}

void ImageCarousel::next() {
  if (count() < 2) return;
  // During a move the step counts from its target, so two quick calls go two slides on. The target
  // may equal the count, such as 3 of 3 slides: the motion runs on past the last slide, and
  // finishMove() turns 3 into 0.
  moveTo(_moving ? _moveTo + 1 : std::round(_position) + 1);
}

void ImageCarousel::previous() {
  if (count() < 2) return;
  moveTo(_moving ? _moveTo - 1 : std::round(_position) - 1);
}

void ImageCarousel::moveTo(double target) {
  // Starts from wherever the slides are now, so redirecting a running move causes no jump.
  _moveFrom = _position;
  _moveTo = target;
  _moveStart = _clock.now();
  _moving = true;
  // The frame timer is not started while the carousel is off screen; the move completes at once.
  if (!_onScreen) return finishMove();
  _frames->start(kFrame, true);
}

void ImageCarousel::onFrame() {
  // Progress comes from the clock and not from the number of ticks, so late frames skip ahead and
  // the move keeps its duration. The clamp holds the start if the clock is set back.
  const double elapsed = double(_moveStart.msecsTo(_clock.now()));
  const double t = std::clamp(elapsed / double(kCarouselMoveDuration.count()), 0.0, 1.0);
  if (t >= 1.0) return finishMove();
  static const QEasingCurve curve = moveCurve();
  _position = _moveFrom + (_moveTo - _moveFrom) * curve.valueForProgress(t);
  layoutSlides();
}

void ImageCarousel::finishMove() {
  // The timer, the flag and the position are settled before the signal, so a slot may start
  // another move. The signal also comes when a short drag falls back to the slide it began on.
  _frames->stop();
  _moving = false;
  _position = wrapped(_moveTo);
  layoutSlides();
  emit currentChanged(currentIndex());
}

void ImageCarousel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSlides();
}

void ImageCarousel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _onScreen = true;
  updateAutoPlay();
}

void ImageCarousel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _onScreen = false;
  // Nothing runs while hidden: a move under way ends where it was heading.
  if (_moving) finishMove();
  _pressed = false;
  _dragging = false;
  updateAutoPlay();
}

int ImageCarousel::slideAt(QPoint point) const {
  const QPoint local = point - _viewport->pos();
  for (int k = 0; k < count(); ++k) {
    const QWidget* view = _slides[size_t(k)]->view;
    // Hidden slides keep their last geometry and could still contain the point, so they are
    // skipped. A point beside the box gives -1.
    if (!view->isHidden() && view->geometry().contains(local)) return k;
  }
  return -1;
}

void ImageCarousel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || _slides.empty()) return event->ignore();
  _pressed = true;
  _dragging = false;
  _pressPoint = event->position().toPoint();
  // A press stops a move where it is, so the slide can be caught and dragged.
  if (_moving) {
    _frames->stop();
    _moving = false;
  }
  // Taken after the move is halted; the drag is measured from this possibly fractional position.
  _pressPosition = _position;
  updateAutoPlay();
  event->accept();
}

void ImageCarousel::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed) return event->ignore();
  const int dx = event->position().toPoint().x() - _pressPoint.x();
  // Shorter movement still counts as a tap. A lone slide is never dragged, so its release is a tap
  // wherever on the slide it ends.
  if (!_dragging && std::abs(dx) >= QApplication::startDragDistance() && count() > 1) _dragging = true;
  if (_dragging && viewBox().width() > 0) {
    // Dragging left moves forward: with a box 640 wide, -160 pixels from position 2 gives 2.25.
    // The value may leave the range of slides, which layoutSlides() copes with.
    _position = _pressPosition - double(dx) / viewBox().width();
    layoutSlides();
  }
  event->accept();
}

void ImageCarousel::mouseReleaseEvent(QMouseEvent* event) {
  if (!_pressed || event->button() != Qt::LeftButton) return event->ignore();
  _pressed = false;
  event->accept();
  if (_dragging) {
    _dragging = false;
    const double moved = _position - _pressPosition;
    // From 2, a release at 2.25 goes on to 3, one at 1.75 goes back to 1, and one at 2.15 returns
    // to 2.
    moveTo(moved > kDragThreshold ? std::ceil(_position)
           : moved < -kDragThreshold ? std::floor(_position)
                                     : std::round(_position));
  } else {
    // A press that caught a move leaves the carousel between slides: settle it.
    if (_position != std::round(_position)) moveTo(std::round(_position));
    // A settling move started just above has not shifted the slides yet, so the hit test matches
    // what was on screen at the release.
    const int index = slideAt(event->position().toPoint());
    if (index >= 0) emit slideTapped(index);
  }
  updateAutoPlay();
}

}  // namespace kovrel::toolkit
