#pragma once

// A carousel of pictures from web addresses, one slide per address, each a NetworkImage with an
// optional caption over its lower left corner. Slides fill the whole width of a 16:9 view and run
// endlessly: after the last comes the first again, in both directions. It plays by itself, a move
// to the next slide every kCarouselInterval taking kCarouselMoveDuration on moveCurve(), and the
// user can drag it either way. A click on a slide reports its index.
//
// Time comes from the given Clock and Timers, so a test steps through moves with a TestClock; the
// timers run only while the carousel is shown. With no slides it shows a centred spinning
// progress indicator (the addresses are still on their way); with one slide it stands still.

#include <QEasingCurve>
#include <QList>
#include <QWidget>

#include <memory>

#include "kovrel/toolkit/clock.h"

class QLabel;

namespace kovrel::toolkit {

class CircularProgress;
class ImageLoader;
class NetworkImage;

inline constexpr std::chrono::milliseconds kCarouselInterval{4000};
inline constexpr std::chrono::milliseconds kCarouselMoveDuration{800};

struct CarouselSlide {
  QString address;
  // Empty for none.
  QString caption;
};

class ImageCarousel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kAspectWidth = 16;
  static constexpr int kAspectHeight = 9;
  // The caption's distance from the slide's left and bottom edges.
  static constexpr int kCaptionInset = 20;
  static constexpr int kCaptionPointSize = 20;
  static constexpr std::chrono::milliseconds kFrame{16};

  explicit ImageCarousel(ImageLoader& loader, QWidget* parent = nullptr, Clock& clock = systemClock(),
                         Timers& timers = systemClock());
  ~ImageCarousel() override;

  // Replaces the slides and starts again at slide 0.
  void setSlides(const QList<CarouselSlide>& slides);
  int count() const { return int(_slides.size()); }
  // The slide in view, or while a move runs the one nearest to the middle.
  int currentIndex() const;
  bool isMoving() const { return _moving; }
  // Where the carousel stands, in slides from slide 0 (fractional during a move), in [0, count).
  double position() const;

  // "Fast out, slow in": the cubic Bézier with control points (0.4, 0) and (0.2, 1). It gets up to
  // speed within the first fifth and spends the rest slowing down: 78 % of the way at half time.
  static QEasingCurve moveCurve();

  QWidget* slideView(int index) const;
  NetworkImage* slideImage(int index) const;
  QLabel* slideCaption(int index) const;
  CircularProgress* waitingIndicator() const { return _waiting; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 public slots:
  void next();
  void previous();

 signals:
  void slideTapped(int index);
  // When a move has come to rest on a slide.
  void currentChanged(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Slide;

  void moveTo(double target);
  void onFrame();
  void finishMove();
  void layoutSlides();
  void updateAutoPlay();
  QRect viewBox() const;
  int slideAt(QPoint point) const;
  double wrapped(double position) const;

  ImageLoader& _loader;
  Clock& _clock;
  Timers& _timers;
  QWidget* _viewport;
  CircularProgress* _waiting;
  std::vector<std::unique_ptr<Slide>> _slides;
  // Unwrapped during moves and drags; wrapped into [0, count) at rest.
  double _position = 0;
  bool _moving = false;
  double _moveFrom = 0;
  double _moveTo = 0;
  QDateTime _moveStart;
  // Between a show and a hide event: a minimised window's widgets stay "visible" but get a hide.
  bool _onScreen = false;
  std::unique_ptr<Timer> _autoPlay;
  std::unique_ptr<Timer> _frames;
  bool _pressed = false;
  bool _dragging = false;
  QPoint _pressPoint;
  double _pressPosition = 0;
};

}  // namespace kovrel::toolkit
