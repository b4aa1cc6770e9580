#pragma once

// A circular progress indicator: a ring filled clockwise from the top by a fraction, or an arc
// that spins when no fraction is known. The spin runs on the given Timers, and only while the
// indicator is shown: a hidden one keeps no timer.

#include <QWidget>

#include <memory>

#include "kovrel/toolkit/clock.h"

namespace kovrel::toolkit {

class CircularProgress : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDiameter = 36;
  static constexpr int kStrokeWidth = 4;
  // One turn of the spinning arc.
  static constexpr std::chrono::milliseconds kTurn{1333};
  static constexpr std::chrono::milliseconds kFrame{16};

  explicit CircularProgress(QWidget* parent = nullptr, Timers& timers = systemClock());
  ~CircularProgress() override;

  // A fraction from 0 to 1 (clamped), or a negative value to spin without one.
  void setValue(double value);
  double value() const { return _value; }
  bool isIndeterminate() const { return _value < 0; }
  // True while the spin timer runs.
  bool isSpinning() const;

  QSize sizeHint() const override { return {kDiameter, kDiameter}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void updateTimer();

  Timers& _timers;
  std::unique_ptr<Timer> _timer;
  double _value = -1;
  // Between a show and a hide event: a minimised window's widgets stay "visible" but get a hide.
  bool _onScreen = false;
  // Frames drawn since the spin began; the arc's angle follows from it.
  qint64 _frame = 0;
};

}  // namespace kovrel::toolkit
