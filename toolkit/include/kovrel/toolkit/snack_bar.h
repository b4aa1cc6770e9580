#pragma once

// A short message in a bar along the bottom of a window, shown for kSnackBarDuration. A window
// shows one bar at a time: showing a new one removes the one shown.

#include <QLabel>
#include <QPointer>

#include <chrono>
#include <memory>

#include "kovrel/toolkit/clock.h"

namespace kovrel::toolkit {

inline constexpr std::chrono::milliseconds kSnackBarDuration{4000};

class SnackBar : public QLabel {
  Q_OBJECT

 public:
  // Shows `text` over the window of `anchor`; the bar is a child of that window and deletes itself
  // when its time is up.
  static SnackBar* show(QWidget* anchor, const QString& text, Timers& timers = systemClock());
  // The bar shown in the window of `anchor`, or nullptr.
  static SnackBar* current(const QWidget* anchor);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SnackBar(QWidget* window, const QString& text, Timers& timers);
  void place();

  std::unique_ptr<Timer> _timer;
};

}  // namespace kovrel::toolkit
