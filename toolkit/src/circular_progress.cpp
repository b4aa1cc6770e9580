/*
 * Draws a ring that shows either a share done, as an arc over a faint track, or, while there is no
 * such share, an arc that turns as its length swells and shrinks. A new value and a show or hide
 * all end in updateTimer(), which runs the frame timer just while the turning arc is on screen. A
 * tick counts one frame and asks for a repaint, and paintEvent() derives the arc from that count.
 */
#include "kovrel/toolkit/circular_progress.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kovrel::toolkit {
namespace {

// Qt's arcs count in sixteenths of a degree, counter-clockwise from three o'clock.
constexpr int kSixteenths = 16;
constexpr int kTopAngle = 90 * kSixteenths;
// The spinning arc grows and shrinks between these sweeps once per turn.
constexpr double kShortestSweep = 20;
constexpr double kLongestSweep = 270;
constexpr int kTrackAlpha = 48;

}  // namespace

CircularProgress::CircularProgress(QWidget* parent, Timers& timers) : QWidget(parent), _timers(timers) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

CircularProgress::~CircularProgress() = default;

void CircularProgress::setValue(double value) {
  // Negative input becomes -1, so going from -1 to -5 counts as no change; 1.7 is capped to 1.
  value = value < 0 ? -1 : std::min(value, 1.0);
  if (value == _value) return;
  _value = value;
  updateTimer();
  update();
}

bool CircularProgress::isSpinning() const { return _timer && _timer->isActive(); }

void CircularProgress::updateTimer() {
  const bool spin = isIndeterminate() && _onScreen;
  if (spin && !isSpinning()) {
    // Made on the first spin, so a ring that has only shown shares creates no timer. The frame
    // count survives a stop, and the next spin goes on from it.
    if (!_timer) {
      _timer = _timers.createTimer();
      _timer->setCallback([this] {
        ++_frame;
        update();
      });
    }
    _timer->start(kFrame, true);
  } else if (!spin && _timer) {
    _timer->stop();
  }
}

void CircularProgress::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _onScreen = true;
  updateTimer();
}

void CircularProgress::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _onScreen = false;
  updateTimer();
}

void CircularProgress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int side = std::min(width(), height());
  // The pen is centred on its path, so half a stroke of inset keeps the outer edge inside the
  // widget.
  const qreal inset = kStrokeWidth / 2.0;
  const QRectF ring(QPointF((width() - side) / 2.0 + inset, (height() - side) / 2.0 + inset),
                    QSizeF(side - kStrokeWidth, side - kStrokeWidth));
  const QColor colour = palette().color(QPalette::Highlight);
  QPen pen(colour, kStrokeWidth, Qt::SolidLine, Qt::FlatCap);

  if (!isIndeterminate()) {
    QColor track = colour;
    track.setAlpha(kTrackAlpha);
    pen.setColor(track);
    painter.setPen(pen);
    painter.drawEllipse(ring);
    pen.setColor(colour);
    painter.setPen(pen);
    // Negative spans run clockwise: 0.25 gives -1440 sixteenths, a quarter ring from the top to
    // three o'clock.
    painter.drawArc(ring, kTopAngle, -int(std::lround(_value * 360 * kSixteenths)));
    return;
  }
  const double turns = double(_frame * kFrame.count()) / double(kTurn.count());
  const double phase = turns - std::floor(turns);
  // The cosine eases between the limits: phase 0 gives 20 degrees, 0.25 gives 145 and 0.5 gives
  // 270, after which the arc shrinks again.
  const double sweep =
      kShortestSweep + (kLongestSweep - kShortestSweep) * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase));
  const double start = 90 - 360 * phase * 1.5;
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.drawArc(ring, int(std::lround(start * kSixteenths)), -int(std::lround(sweep * kSixteenths)));
}

}  // namespace kovrel::toolkit
