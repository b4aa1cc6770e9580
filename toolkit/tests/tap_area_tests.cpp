/*
 * Sends simulated mouse events to nested tap areas and counts which handlers run. Each test builds
 * its own Fixture, whose callbacks raise counters that the test reads after each step. The
 * counters are never reset, so an expected value includes the earlier clicks of the same test, and
 * reordering steps changes the numbers.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "kovrel/toolkit/tap_area.h"

using kovrel::toolkit::TapArea;

namespace {

// outer TapArea
//   page: label "free", button, line edit, and an inner TapArea around a label "content"
struct Fixture {
  Fixture() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    free = new QLabel(QStringLiteral("free space"));
    button = new QPushButton(QStringLiteral("Press"));
    field = new QLineEdit;
    content = new QLabel(QStringLiteral("content"));
    // The inner area gets its content and handler through the constructor, the outer one through
    // setters, so both ways are exercised. The callbacks capture `this`, so a Fixture must not be
    // copied or moved.
    inner = new TapArea(content, [this] { ++innerTaps; });
    layout->addWidget(free);
    layout->addWidget(button);
    layout->addWidget(field);
    layout->addWidget(inner);
    // Takes the spare height, leaving empty page below the widgets.
    layout->addStretch();
    outer.setContent(page);
    outer.setOnTap([this] { ++outerTaps; });
    outer.resize(300, 400);
    outer.show();
    QObject::connect(button, &QPushButton::clicked, [this] { ++buttonClicks; });
  }

  TapArea outer;
  QLabel* free;
  QPushButton* button;
  QLineEdit* field;
  QLabel* content;
  TapArea* inner;
  int outerTaps = 0;
  int innerTaps = 0;
  int buttonClicks = 0;
};

}  // namespace

TEST(TapArea, TapGoesToTheInnermostHandlerOnly) {
  Fixture f;
  QTest::mouseClick(f.free, Qt::LeftButton);
  EXPECT_EQ(f.outerTaps, 1) << "free space reaches the outer handler";

  QTest::mouseClick(f.button, Qt::LeftButton);
  EXPECT_EQ(f.buttonClicks, 1) << "the control stays interactive";
  QTest::mouseClick(f.field, Qt::LeftButton);
  // Still 1 from the label click: neither the button nor the field added a tap.
  EXPECT_EQ(f.outerTaps, 1) << "controls keep their taps";

  QTest::mouseClick(f.content, Qt::LeftButton);
  EXPECT_EQ(f.innerTaps, 1);
  EXPECT_EQ(f.outerTaps, 1) << "the inner handler takes the tap from the outer one";
}

TEST(TapArea, OnlyACompleteLeftTapInsideCounts) {
  Fixture f;
  QTest::mouseClick(f.free, Qt::RightButton);
  EXPECT_EQ(f.outerTaps, 0);
  // Pressed inside, released outside: no tap.
  QTest::mousePress(f.free, Qt::LeftButton);
  // Sent to `outer` because the position is in the receiver's coordinates; (-10, -10) lies beyond
  // its top left corner.
  QTest::mouseRelease(&f.outer, Qt::LeftButton, {}, QPoint(-10, -10));
  EXPECT_EQ(f.outerTaps, 0);
  // Inside the 300 x 400 area, 10 pixels above its bottom edge.
  QTest::mouseClick(&f.outer, Qt::LeftButton, {}, QPoint(150, 390));
  EXPECT_EQ(f.outerTaps, 1);
}

TEST(TapArea, PanDownRunsOncePerPressWhoeverTakesIt) {
  Fixture f;
  int panDowns = 0;
  f.outer.setOnPanDown([&] { ++panDowns; });
  // The label ignores the press, which then travels up to the area: still one press.
  QTest::mousePress(f.free, Qt::LeftButton);
  QTest::mouseRelease(f.free, Qt::LeftButton);
  EXPECT_EQ(panDowns, 1);
  QTest::mouseClick(f.button, Qt::LeftButton);
  QTest::mouseClick(f.field, Qt::LeftButton);
  QTest::mouseClick(f.content, Qt::LeftButton);
  // One from the label, then one each from button, field and content: 1 + 3 = 4.
  EXPECT_EQ(panDowns, 4);
  EXPECT_EQ(f.buttonClicks, 1);
  EXPECT_EQ(f.innerTaps, 1);
  QTest::mouseClick(f.free, Qt::RightButton);
  EXPECT_EQ(panDowns, 4);

  // Presses elsewhere (another window) are not the area's.
  QPushButton elsewhere(QStringLiteral("Elsewhere"));
  elsewhere.show();
  QTest::mouseClick(&elsewhere, Qt::LeftButton);
  EXPECT_EQ(panDowns, 4);

  // An empty function removes the handler, so the next press leaves the count at 4.
  f.outer.setOnPanDown({});
  QTest::mouseClick(f.button, Qt::LeftButton);
  EXPECT_EQ(panDowns, 4);
}
