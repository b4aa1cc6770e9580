/*
 * Drives the carousel through its timing, layout, input, failed pictures and hiding. Pictures come
 * from a local server and arrive in real time, so tests that need them wait with waitUntil; the
 * carousel's own time comes from a test clock and moves only when a test advances it. One interval
 * is 4000 ms from the start of one move to the start of the next, and a move takes 800 ms, so
 * advancing 4800 ms from a fresh start leaves the carousel at rest one slide on.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/image_carousel.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/network_image.h"
#include "kovrel/toolkit/test_clock.h"
#include "support/image_server.h"
#include "support/pictures.h"

using namespace std::chrono_literals;
using kovrel::toolkit::CarouselSlide;
using kovrel::toolkit::ImageCarousel;
using kovrel::toolkit::ImageLoader;
using kovrel::toolkit::NetworkImage;
using kovrel::toolkit::TestClock;
using kovrel::toolkit::testing::Answer;
using kovrel::toolkit::testing::ImageServer;
using kovrel::toolkit::testing::png;
using kovrel::toolkit::testing::waitUntil;

namespace {

const QStringList kCaptions{"Create User", "Change User Account", "Block/Unblock/Delete User"};

// Members are destroyed in reverse order, so the carousel goes before the loader and clock it
// refers to, and the server goes last. The loader isn't given the test clock, so the timers
// counted on that clock are the carousel's.
struct Fixture {
  explicit Fixture(int slides = 3) : carousel(loader, nullptr, clock, clock) {
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};
    QList<CarouselSlide> list;
    for (int i = 0; i < slides; ++i) {
      const QByteArray path = "/slide" + QByteArray::number(i) + ".png";
      server.answer(path, Answer{200, png(160, 90, colours[i % 5])});
      // Slides past the third get an empty caption, which lets a test with five slides cover the
      // case without one.
      list.append({server.url(path), i < kCaptions.size() ? kCaptions[i] : QString()});
    }
    carousel.resize(320, 180);
    // Addresses are set after the server knows its answers, so no slide asks for a path that has
    // none yet.
    carousel.setSlides(list);
    carousel.show();
  }

  // True once no slide is loading any more. A failed picture counts as settled too, so a test that
  // needs a good one checks for the ready state itself.
  bool allLoaded() {
    return waitUntil([&] {
      for (int i = 0; i < carousel.count(); ++i) {
        if (carousel.slideImage(i)->state() == NetworkImage::State::loading) return false;
      }
      return true;
    });
  }

  // Which slides are in view, by index.
  QList<int> inView() const {
    QList<int> shown;
    for (int i = 0; i < carousel.count(); ++i) {
      if (carousel.slideView(i)->isVisible()) shown.append(i);
    }
    return shown;
  }

  ImageServer server;
  TestClock clock;
  ImageLoader loader;
  ImageCarousel carousel;
};

}  // namespace

TEST(ImageCarousel, MovesEveryFourSecondsOverEightHundredMillisecondsAndWraps) {
  Fixture f;
  ASSERT_TRUE(f.allLoaded());
  // The spy records the index at the end of each move; the three moves below must give 1, 2 and 0.
  QSignalSpy rested(&f.carousel, &ImageCarousel::currentChanged);
  EXPECT_EQ(f.inView(), QList<int>{0});
  EXPECT_EQ(f.carousel.slideView(0)->geometry(), QRect(0, 0, 320, 180));

  f.clock.advance(3999ms);
  EXPECT_FALSE(f.carousel.isMoving());
  f.clock.advance(1ms);
  EXPECT_TRUE(f.carousel.isMoving());

  // Half way through the time, most of the way across: the curve leaves fast and settles slowly.
  f.clock.advance(400ms);
  // At 400 of 800 ms a linear move would stand at 0.5; the easing puts it between 0.75 and 0.8,
  // which shifts the first slide left by at least 240 of its 320 pixels.
  EXPECT_GT(f.carousel.position(), 0.75);
  EXPECT_LT(f.carousel.position(), 0.8);
  EXPECT_EQ(f.inView(), (QList<int>{0, 1}));
  EXPECT_LT(f.carousel.slideView(0)->x(), -200);
  EXPECT_EQ(f.carousel.slideView(1)->x(), f.carousel.slideView(0)->x() + 320) << "side by side, no gap";
  EXPECT_EQ(f.carousel.slideView(1)->size(), f.carousel.slideView(0)->size()) << "no enlarged centre slide";

  f.clock.advance(399ms);
  // 799 ms into the move, one short of its end.
  EXPECT_TRUE(f.carousel.isMoving());
  f.clock.advance(1ms);
  EXPECT_FALSE(f.carousel.isMoving());
  EXPECT_EQ(f.carousel.currentIndex(), 1);
  EXPECT_EQ(f.inView(), QList<int>{1});

  // Then 2, then round to 0 again, each 4 s after the last began.
  f.clock.advance(4000ms);
  // The clock stands at 8800 ms: the second move began at 8000 and has just ended.
  EXPECT_EQ(f.carousel.currentIndex(), 2);
  f.clock.advance(3200ms);
  // At 12000 ms the third move begins, the one that wraps.
  EXPECT_TRUE(f.carousel.isMoving());
  f.clock.advance(100ms);
  // The list is in index order and not in screen order, so the wrap shows up in the x positions
  // checked next.
  EXPECT_EQ(f.inView(), (QList<int>{0, 2})) << "the first comes in after the last";
  EXPECT_GT(f.carousel.slideView(0)->x(), f.carousel.slideView(2)->x());
  f.clock.advance(700ms);
  EXPECT_EQ(f.carousel.currentIndex(), 0);
  ASSERT_EQ(rested.size(), 3);
  EXPECT_EQ(rested[0][0].toInt(), 1);
  EXPECT_EQ(rested[1][0].toInt(), 2);
  EXPECT_EQ(rested[2][0].toInt(), 0);
}

TEST(ImageCarousel, SlidesAreSixteenByNineWithTheirCaptionsInTheLowerLeftCorner) {
  Fixture f(5);
  // 1600 * 9 / 16 = 900.
  EXPECT_EQ(f.carousel.heightForWidth(1600), 900);
  // Taller than 16:9: the slides keep their shape, centred.
  f.carousel.resize(320, 400);
  EXPECT_EQ(f.carousel.slideView(0)->size(), QSize(320, 180));
  // The 180 pixel slide leaves 400 - 180 = 220 pixels of height, half of it above: 110.
  EXPECT_EQ(f.carousel.slideView(0)->mapTo(&f.carousel, QPoint(0, 0)), QPoint(0, 110));
  f.carousel.resize(320, 180);

  for (int i = 0; i < 3; ++i) {
    QLabel* caption = f.carousel.slideCaption(i);
    EXPECT_EQ(caption->text(), kCaptions[i]);
    // isHidden() asks whether the caption itself was hidden. isVisible() would be false for slides
    // 1 and 2 in any case, since their views are out of sight.
    EXPECT_FALSE(caption->isHidden());
  }
  // A slide past the captions has none.
  EXPECT_TRUE(f.carousel.slideCaption(3)->isHidden());

  QLabel* caption = f.carousel.slideCaption(0);
  EXPECT_EQ(caption->x(), ImageCarousel::kCaptionInset);
  // QRect::bottom() is the last row inside the rectangle, y + height - 1, so one more is taken off
  // to get the gap below the caption.
  EXPECT_EQ(180 - caption->geometry().bottom() - 1, ImageCarousel::kCaptionInset);
  EXPECT_EQ(caption->font().pointSize(), ImageCarousel::kCaptionPointSize);

  ASSERT_TRUE(f.allLoaded());
  // White text on a half-black band over the red picture.
  QImage frame(f.carousel.size(), QImage::Format_ARGB32_Premultiplied);
  frame.fill(Qt::transparent);
  f.carousel.render(&frame);
  // One pixel in from the caption's corner there is band but no text yet. Slide 0 sits at the
  // carousel's origin, so the caption's position serves as a position in the frame. Half black
  // over red 255 gives about 128.
  const QColor band = frame.pixelColor(caption->geometry().topLeft() + QPoint(1, 1));
  EXPECT_NEAR(band.red(), 128, 3);
  EXPECT_NEAR(band.green(), 0, 3);
  // Far from the caption, the picture must come through untouched.
  EXPECT_EQ(frame.pixelColor(300, 10), QColor(Qt::red));
}

TEST(ImageCarousel, AClickReportsTheSlideAndADragMovesEitherWay) {
  Fixture f;
  QSignalSpy tapped(&f.carousel, &ImageCarousel::slideTapped);
  QTest::mouseClick(&f.carousel, Qt::LeftButton, {}, QPoint(160, 90));
  ASSERT_EQ(tapped.size(), 1);
  EXPECT_EQ(tapped[0][0].toInt(), 0);

  // One interval plus one move brings slide 1 to rest, so the next click must report 1.
  f.clock.advance(4800ms);
  QTest::mouseClick(&f.carousel, Qt::LeftButton, {}, QPoint(40, 150));  // on the caption
  ASSERT_EQ(tapped.size(), 2);
  EXPECT_EQ(tapped[1][0].toInt(), 1);

  // Dragging right from slide 1 goes back to 0; from 0 it goes round to the last.
  auto drag = [&](int dx) {
    // The press starts at the centre and the pointer travels in four equal steps; for 120 they end
    // at x = 190, 220, 250 and 280.
    QTest::mousePress(&f.carousel, Qt::LeftButton, {}, QPoint(160, 90));
    for (int step = 1; step <= 4; ++step) {
      // A move is caused by no button, but the left one is listed as held, which is what marks it
      // as part of a drag.
      QMouseEvent move(QEvent::MouseMove, QPointF(160 + dx * step / 4, 90), f.carousel.mapToGlobal(QPointF(160 + dx * step / 4, 90)),
                       Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&f.carousel, &move);
    }
    QTest::mouseRelease(&f.carousel, Qt::LeftButton, {}, QPoint(160 + dx, 90));
    // A full move's length lets the slide settle after the release, whether it went on or sprang
    // back.
    f.clock.advance(800ms);
  };
  drag(120);
  EXPECT_EQ(f.carousel.currentIndex(), 0);
  drag(120);
  EXPECT_EQ(f.carousel.currentIndex(), 2);
  // A drag to the left goes forward, so from the last slide it wraps to the first.
  drag(-120);
  EXPECT_EQ(f.carousel.currentIndex(), 0);
  // A short drag springs back.
  drag(30);
  // 30 of 320 pixels isn't enough to change the slide, while the 120 used above is.
  EXPECT_EQ(f.carousel.currentIndex(), 0);
  EXPECT_EQ(f.carousel.position(), 0.0);
  EXPECT_EQ(tapped.size(), 2) << "a drag is no click";

  // Play resumes a full interval after the hand lets go.
  f.clock.advance(3199ms);
  // The drag helper already spent 800 ms after the release, so 3199 more make 3999, one short of
  // the interval.
  EXPECT_EQ(f.carousel.currentIndex(), 0);
  EXPECT_FALSE(f.carousel.isMoving());
  f.clock.advance(1ms);
  EXPECT_TRUE(f.carousel.isMoving());
}

TEST(ImageCarousel, AFailedPictureShowsTheErrorInItsOwnSlideOnly) {
  Fixture f;
  f.server.answer("/broken.png", Answer{404, "gone"});
  QList<CarouselSlide> slides{{f.server.url("/slide0.png"), kCaptions[0]},
                              {f.server.url("/broken.png"), kCaptions[1]},
                              {f.server.url("/slide2.png"), kCaptions[2]}};
  // Replaces the slides set by the fixture; the middle address now leads to a 404.
  f.carousel.setSlides(slides);
  ASSERT_TRUE(f.allLoaded());
  // Finds the error label by its text, and a slide without such a label counts as showing no
  // error. isHidden() is used because slide 1 is still out of view, where isVisible() would be
  // false even with the error showing.
  auto errorShown = [&](int i) {
    for (QLabel* label : f.carousel.slideImage(i)->findChildren<QLabel*>()) {
      if (label->text() == QLatin1String(kovrel::toolkit::kImageErrorText)) return !label->isHidden();
    }
    return false;
  };
  EXPECT_FALSE(errorShown(0));
  EXPECT_TRUE(errorShown(1));
  EXPECT_FALSE(errorShown(2));
  EXPECT_EQ(f.carousel.slideImage(0)->state(), NetworkImage::State::ready);
  EXPECT_EQ(f.carousel.slideImage(2)->state(), NetworkImage::State::ready);
  EXPECT_EQ(f.carousel.slideCaption(1)->text(), kCaptions[1]) << "the caption stays over the error";
  f.clock.advance(4800ms);
  EXPECT_EQ(f.carousel.currentIndex(), 1) << "the carousel goes on past it";
}

TEST(ImageCarousel, RunsNoTimerWhileHidden) {
  Fixture f;
  ASSERT_TRUE(f.allLoaded());
  // The move began at 4000 ms and is halfway to slide 1.
  f.clock.advance(4400ms);  // in the middle of a move
  EXPECT_EQ(f.clock.activeTimerCount(), 2) << "the play timer and the move's frames";
  f.carousel.hide();
  EXPECT_EQ(f.clock.activeTimerCount(), 0);
  EXPECT_EQ(f.carousel.currentIndex(), 1) << "a move under way ends where it was heading";
  EXPECT_FALSE(f.carousel.isMoving());
  // Long enough for many intervals, so a timer that had survived would have moved the slide.
  f.clock.advance(60s);
  EXPECT_EQ(f.carousel.currentIndex(), 1);

  f.carousel.show();
  EXPECT_EQ(f.clock.activeTimerCount(), 1);
  // Showing starts a fresh interval, so the next move begins after 4000 ms and rests at 4800, as
  // it does at the start.
  f.clock.advance(4800ms);
  EXPECT_EQ(f.carousel.currentIndex(), 2);

  // A minimised window still counts its widgets as visible, but shows nothing.
  f.carousel.showMinimized();
  // The window system reports a changed window state through events, so the timers stop and start
  // some time after the call.
  ASSERT_TRUE(waitUntil([&] { return f.clock.activeTimerCount() == 0; }, 2000));
  f.carousel.showNormal();
  ASSERT_TRUE(waitUntil([&] { return f.clock.activeTimerCount() == 1; }, 2000));

  // A parent page hidden under another hides the carousel too.
  QWidget page;
  // setParent() hides the widget it moves, which is why the carousel is shown again below.
  f.carousel.setParent(&page);
  page.show();
  f.carousel.show();
  EXPECT_EQ(f.clock.activeTimerCount(), 1);
  page.hide();
  EXPECT_EQ(f.clock.activeTimerCount(), 0);
  // The page is destroyed before the fixture and deletes its children. The carousel is a member of
  // the fixture, so it must be taken out first or it would be destroyed twice.
  f.carousel.setParent(nullptr);
}

TEST(ImageCarousel, WaitsWithoutSlidesAndStandsStillWithOne) {
  TestClock clock;
  // Built by hand, because the fixture sets slides at once. The loader shares the clock here, so
  // the timer count below covers it as well.
  ImageLoader loader(ImageLoader::Options{}, clock);
  ImageCarousel carousel(loader, nullptr, clock, clock);
  carousel.resize(320, 180);
  carousel.show();
  EXPECT_EQ(carousel.count(), 0);
  EXPECT_TRUE(carousel.waitingIndicator()->isVisible());
  EXPECT_TRUE(carousel.waitingIndicator()->isIndeterminate());
  EXPECT_EQ(carousel.waitingIndicator()->geometry().center(), carousel.rect().center());

  ImageServer server;
  server.answer("/only.png", Answer{200, png(16, 9)});
  carousel.setSlides({{server.url("/only.png"), QStringLiteral("Create User")}});
  EXPECT_FALSE(carousel.waitingIndicator()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return carousel.slideImage(0)->state() == NetworkImage::State::ready; }));
  EXPECT_EQ(clock.activeTimerCount(), 0) << "one slide has nowhere to go";
  // Two intervals and more, with no second slide to move to.
  clock.advance(10s);
  EXPECT_EQ(carousel.currentIndex(), 0);
  EXPECT_EQ(carousel.slideView(0)->geometry(), QRect(0, 0, 320, 180));
}
