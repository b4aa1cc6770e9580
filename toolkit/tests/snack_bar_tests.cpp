/*
 * Shows snack bars on a window and steps a test clock by hand, so time limits are checked exactly
 * and without waiting. The bar belongs to the top-level window even when an inner widget asked for
 * it, and a new bar takes the place of the current one.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/test_clock.h"
#include "kovrel/toolkit/theme.h"

using namespace std::chrono_literals;
using kovrel::toolkit::SnackBar;
using kovrel::toolkit::TestClock;

namespace {

void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

TEST(SnackBar, ShowsAtTheBottomForFourSeconds) {
  TestClock clock;
  QWidget window;
  window.resize(640, 480);
  auto* inner = new QWidget(&window);
  window.show();

  QPointer<SnackBar> bar = SnackBar::show(inner, QStringLiteral("Saved"), clock);
  EXPECT_EQ(bar->parentWidget(), &window);
  EXPECT_EQ(bar->text(), "Saved");
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->geometry(), QRect(0, 480 - kovrel::toolkit::theme::kSnackBarHeight, 640,
                                   kovrel::toolkit::theme::kSnackBarHeight));
  window.resize(800, 600);
  EXPECT_EQ(bar->width(), 800);

  // The bar is still up at 3999 ms and gone at 4000 ms, which pins the limit to the millisecond.
  clock.advance(3999ms);
  EXPECT_EQ(SnackBar::current(inner), bar);
  clock.advance(1ms);
  EXPECT_EQ(SnackBar::current(inner), nullptr);
  flushDeletes();
  EXPECT_TRUE(bar.isNull());
}

TEST(SnackBar, NewBarReplacesTheShownOneWithItsOwnFullTime) {
  TestClock clock;
  QWidget window;
  window.resize(300, 200);
  window.show();
  QPointer<SnackBar> first = SnackBar::show(&window, QStringLiteral("first"), clock);
  clock.advance(3s);
  QPointer<SnackBar> second = SnackBar::show(&window, QStringLiteral("second"), clock);
  flushDeletes();
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(SnackBar::current(&window), second);
  // This takes the clock to 6 s: past the first bar's end at 4 s, but the second, shown at 3 s,
  // runs until 7 s.
  clock.advance(3s);
  EXPECT_EQ(SnackBar::current(&window), second) << "the old bar's time does not end the new one";
  clock.advance(1s);
  EXPECT_EQ(SnackBar::current(&window), nullptr);
}
