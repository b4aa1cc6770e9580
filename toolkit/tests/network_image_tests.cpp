/*
 * Loads pictures from a local HTTP server into a NetworkImage and checks its state, its progress
 * indicator, its fallbacks and the pixels it paints. A test registers an answer for a path, gives
 * the image that address and turns the event loop until loading ends. The answer has to be
 * registered before its request is read, as the server replies 404 to a path it does not know.
 * Answers with a hold stop part of the way, so the loading state can be examined for as long as
 * needed until the server is told to release them.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/network_image.h"
#include "kovrel/toolkit/test_clock.h"
#include "support/image_server.h"
#include "support/pictures.h"

using namespace std::chrono_literals;
using kovrel::toolkit::ImageFit;
using kovrel::toolkit::ImageLoader;
using kovrel::toolkit::NetworkImage;
using kovrel::toolkit::TestClock;
using kovrel::toolkit::testing::Answer;
using kovrel::toolkit::testing::halvesPng;
using kovrel::toolkit::testing::ImageServer;
using kovrel::toolkit::testing::png;
using kovrel::toolkit::testing::waitUntil;

namespace {

struct Fixture {
  Fixture() : image(loader, nullptr, clock) {
    // At 100 x 100 the sample points read as percentages of the box. The image is shown here
    // because a child widget's isVisible() is true only when its parents are shown too.
    image.resize(100, 100);
    image.show();
  }

  // False only on a timeout: a failed load settles as well as a good one, so tests check the state
  // afterwards. It must follow setAddress(), which has to enter the loading state before it
  // returns; otherwise the state left by an earlier picture would end the wait at once.
  bool settled() {
    return waitUntil([&] { return image.state() != NetworkImage::State::loading; });
  }

  // The widget painted on a transparent ground: what it draws itself, nothing behind it.
  QImage painted() {
    QImage frame(image.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before alpha values are read from it.
    frame.fill(Qt::transparent);
    // DrawWindowBackground is left out of the flags; with it the widget's background would fill
    // the frame and no pixel would stay at alpha 0.
    image.render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
    return frame;
  }

  // Searches by text whether or not the label is showing, so callers test isVisible() themselves.
  // Null if no label carries the text.
  QLabel* errorLabel() {
    for (QLabel* label : image.findChildren<QLabel*>()) {
      if (label->text() == QLatin1String(kovrel::toolkit::kImageErrorText)) return label;
    }
    return nullptr;
  }

  // Members are destroyed in reverse order: the image goes before the loader and clock it was
  // built with, and the server goes last, after its client.
  ImageServer server;
  TestClock clock;
  ImageLoader loader;
  NetworkImage image;
};

}  // namespace

TEST(NetworkImage, ShowsLoadedBytesOfTheTotalWhileLoading) {
  Fixture f;
  // The zeros follow a complete PNG and only make the body long. Half of it is a little over
  // 102,400 bytes, so the server sends one chunk of 65,536, about a third of the total, then the
  // rest of the half, and holds there.
  const QByteArray body = png(40, 40, Qt::blue) + QByteArray(200 * 1024, '\0');
  f.server.answer("/half", Answer{.body = body, .holdAfter = body.size() / 2});
  f.image.setAddress(f.server.url("/half"));
  EXPECT_EQ(f.image.state(), NetworkImage::State::loading);
  kovrel::toolkit::CircularProgress* progress = f.image.progressIndicator();
  // The threshold sits a little below the held half; the next line checks that progress has not
  // gone beyond what was sent.
  ASSERT_TRUE(waitUntil([&] { return progress->value() >= 0.45; }));
  EXPECT_LE(progress->value(), 0.5);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_FALSE(progress->isSpinning()) << "a known total shows a value, not a spin";
  EXPECT_EQ(progress->geometry().center(), f.image.rect().center());
  EXPECT_FALSE(f.errorLabel()->isVisible());

  f.server.release();
  ASSERT_TRUE(f.settled());
  EXPECT_EQ(f.image.state(), NetworkImage::State::ready);
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(f.painted().pixelColor(50, 50), QColor(Qt::blue));
}

TEST(NetworkImage, SpinsWithoutATotalAndOnlyWhileShown) {
  Fixture f;
  const QByteArray body = png(20, 20);
  // Without a Content-Length the client learns the end of the body only from the closed
  // connection. Ten bytes are too few for a PNG, so the load stays open while the spin is
  // examined.
  f.server.answer("/unknown", Answer{.body = body, .contentLength = false, .holdAfter = 10});
  f.image.setAddress(f.server.url("/unknown"));
  kovrel::toolkit::CircularProgress* progress = f.image.progressIndicator();
  ASSERT_TRUE(waitUntil([&] { return f.server.bytesSent("/unknown") > 0; }));
  EXPECT_TRUE(progress->isIndeterminate());
  EXPECT_TRUE(progress->isSpinning());
  // The fixture's clock is used by this image alone, so the one active timer is the spin.
  EXPECT_EQ(f.clock.activeTimerCount(), 1);

  f.image.hide();
  EXPECT_FALSE(progress->isSpinning());
  EXPECT_EQ(f.clock.activeTimerCount(), 0) << "no timer runs for a hidden picture";
  f.image.show();
  EXPECT_TRUE(progress->isSpinning());

  f.server.release();
  ASSERT_TRUE(f.settled());
  EXPECT_EQ(f.clock.activeTimerCount(), 0);
}

TEST(NetworkImage, FailureShowsTheErrorTextOrTheCallersFallback) {
  Fixture f;
  f.server.answer("/missing", Answer{404, "gone"});
  f.image.setAddress(f.server.url("/missing"));
  ASSERT_TRUE(f.settled());
  EXPECT_EQ(f.image.state(), NetworkImage::State::failed);
  // An ASSERT, because the lines below dereference the label.
  ASSERT_NE(f.errorLabel(), nullptr);
  EXPECT_TRUE(f.errorLabel()->isVisible());
  EXPECT_EQ(f.errorLabel()->geometry(), f.image.rect()) << "centred over the whole picture";
  EXPECT_TRUE(f.errorLabel()->alignment() & Qt::AlignCenter);
  EXPECT_FALSE(f.image.progressIndicator()->isVisible());

  // A default avatar: drawn in the picture's place, clipped like it.
  QPixmap avatar(10, 10);
  avatar.fill(Qt::darkGreen);
  f.image.setCircular(true);
  f.image.setFallback(avatar);
  EXPECT_FALSE(f.errorLabel()->isVisible());
  QImage frame = f.painted();
  EXPECT_EQ(frame.pixelColor(50, 50), QColor(Qt::darkGreen));
  // The pixel centre lies 47.5 from the middle on both axes, about 67 away, well beyond the radius
  // of 50.
  EXPECT_EQ(frame.pixelColor(2, 2).alpha(), 0) << "outside the circle";

  // Initials of the caller's own.
  auto* initials = new QLabel(QStringLiteral("AB"));
  f.image.setFallbackWidget(initials);
  EXPECT_TRUE(initials->isVisible());
  EXPECT_EQ(initials->geometry(), f.image.rect());

  // An empty address is a failure at once: the fallback shows without a request.
  NetworkImage empty(f.loader, nullptr, f.clock);
  auto* emptyInitials = new QLabel(QStringLiteral("U"));
  empty.setFallbackWidget(emptyInitials);
  empty.setAddress(QString());
  empty.show();
  // Read without turning the event loop, so the failure must already be set when show() returns.
  EXPECT_EQ(empty.state(), NetworkImage::State::failed);
  EXPECT_TRUE(emptyInitials->isVisible());

  // A later good address replaces the fallback with the picture.
  f.server.answer("/good", Answer{200, png(10, 10, Qt::magenta)});
  f.image.setAddress(f.server.url("/good"));
  ASSERT_TRUE(f.settled());
  EXPECT_FALSE(initials->isVisible());
  EXPECT_EQ(f.painted().pixelColor(50, 50), QColor(Qt::magenta));
  // One request for the missing picture and one for the good one; the empty address added none.
  EXPECT_EQ(f.server.totalRequests(), 2);
}

TEST(NetworkImage, FitsCoversOrFillsTheWidthAndClipsToACircle) {
  Fixture f;
  // 200 x 100: red on the left half, blue on the right.
  f.server.answer("/wide", Answer{200, halvesPng(200, 100, Qt::red, Qt::blue)});
  f.image.setAddress(f.server.url("/wide"));
  ASSERT_TRUE(f.settled());

  struct Case {
    ImageFit fit;
    bool circular;
    QPoint point;
    QColor colour;  // transparent: nothing drawn there
  };
  const QColor none(Qt::transparent);
  // Rows traced in the 100 x 100 box: contain scales by one half and covers y from 25 to 74, so y
  // = 10 falls in the upper band. Cover keeps the height of 100 and drops 50 columns on each side,
  // which puts the colour change at x = 50.
  const Case cases[] = {
      // contain: 100 x 50 in the middle, bands above and below
      {ImageFit::contain, false, {50, 10}, none},
      {ImageFit::contain, false, {10, 50}, Qt::red},
      {ImageFit::contain, false, {90, 50}, Qt::blue},
      // cover: scaled to the height, the middle 100 columns kept, so both halves meet in the middle
      {ImageFit::cover, false, {10, 5}, Qt::red},
      {ImageFit::cover, false, {90, 95}, Qt::blue},
      // fitWidth: as contain for a wide picture
      {ImageFit::fitWidth, false, {50, 10}, none},
      {ImageFit::fitWidth, false, {10, 50}, Qt::red},
      // a circle: corners left out
      {ImageFit::cover, true, {3, 3}, none},
      {ImageFit::cover, true, {20, 50}, Qt::red},
  };
  for (const Case& c : cases) {
    // Fit and shape change on the picture already loaded, so the next paint must follow them
    // without another request.
    f.image.setFit(c.fit);
    f.image.setCircular(c.circular);
    const QColor seen = f.painted().pixelColor(c.point);
    // Only alpha is compared where nothing is drawn, since a fully transparent pixel has no
    // meaningful colour.
    if (c.colour.alpha() == 0) {
      EXPECT_EQ(seen.alpha(), 0) << int(c.fit) << " at " << c.point.x() << "," << c.point.y();
    } else {
      EXPECT_EQ(seen, c.colour) << int(c.fit) << " at " << c.point.x() << "," << c.point.y();
    }
  }

  // A picture taller than its box: fitWidth keeps the middle band of it.
  f.server.answer("/tall", Answer{200, png(50, 400, Qt::cyan)});
  f.image.setAddress(f.server.url("/tall"));
  ASSERT_TRUE(f.settled());
  f.image.setFit(ImageFit::fitWidth);
  f.image.setCircular(false);
  // At width 100 the picture is 800 high, with 350 rows cut off above and below, so both corners
  // are covered. Contain would make it only 12.5 wide and leave them empty.
  EXPECT_EQ(f.painted().pixelColor(1, 1), QColor(Qt::cyan));
  EXPECT_EQ(f.painted().pixelColor(98, 98), QColor(Qt::cyan));
}

TEST(NetworkImage, LargePicturesAreSmoothedOffTheUiThreadAndDrawnMeanwhile) {
  Fixture f;
  // 4 million pixels: more than the UI thread scales itself.
  f.server.answer("/large", Answer{200, halvesPng(2048, 2048, Qt::red, Qt::blue)});
  f.image.setFit(ImageFit::cover);
  f.image.setAddress(f.server.url("/large"));
  ASSERT_TRUE(f.settled());
  QImage first = f.painted();
  // Both sample points are far from the colour change at x = 50, so smoothing cannot alter them
  // and the same values hold before and after it.
  EXPECT_EQ(first.pixelColor(10, 50), QColor(Qt::red)) << "drawn at once, unsmoothed";
  EXPECT_EQ(first.pixelColor(90, 50), QColor(Qt::blue));

  // Widgets that go while their picture is being scaled.
  for (int i = 0; i < 4; ++i) {
    auto gone = std::make_unique<NetworkImage>(f.loader, nullptr, f.clock);
    gone->resize(300 + i, 300);
    gone->setAddress(f.server.url("/large"));
    gone->show();
    // Paints now instead of waiting for the event loop. The widget is destroyed at the end of this
    // pass, so work it started must be able to finish without it. What it leaves in the frame is
    // not examined.
    gone->render(&first);
  }
  // The condition is never true, so this turns the event loop for the full 300 ms and lets late
  // results arrive, including those meant for destroyed widgets.
  waitUntil([] { return false; }, 300);
  const QImage later = f.painted();
  EXPECT_EQ(later.pixelColor(10, 50), QColor(Qt::red));
  EXPECT_EQ(later.pixelColor(90, 50), QColor(Qt::blue));
}
