/*
 * Checks the toolkit's dialogs with real widgets: a question and a message shown for a window, and
 * dialogs opened inside the window behind a barrier that takes presses. Input is sent with QTest,
 * answers come back through callbacks that write to locals by reference, and a dialog's end is
 * read from a QPointer. Deletion is deferred, so the tests flush it before they expect that
 * pointer to be null.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

#include "kovrel/toolkit/dialogs.h"

namespace {

QPushButton* buttonNamed(QDialog* dialog, const QString& text) {
  for (auto* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// deleteLater() waits for control to return to the event loop, which a test body doesn't do by
// itself. Sending the posted DeferredDelete events by hand destroys those objects right here.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

TEST(Dialogs, ConfirmationAnswersOnceAndTheDialogGoesAway) {
  QWidget window;
  window.show();
  for (bool confirm : {true, false}) {
    std::optional<bool> answer;
    int answers = 0;
    QPointer<QDialog> dialog = kovrel::toolkit::askConfirmation(
        &window, QStringLiteral("Delete user"), QStringLiteral("Sure?"), QStringLiteral("Delete"),
        QStringLiteral("Cancel"), [&](bool yes) {
          answer = yes;
          ++answers;
        });
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    QPushButton* button = buttonNamed(dialog, confirm ? QStringLiteral("Delete") : QStringLiteral("Cancel"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    flushDeletes();
    EXPECT_EQ(answer, confirm);
    EXPECT_EQ(answers, 1);
    // The pointer turns null when the object is destroyed, so this tells a deleted dialog from one
    // that is merely hidden.
    EXPECT_TRUE(dialog.isNull());
  }
}

TEST(Dialogs, MessageRunsItsCallbackWhenClosed) {
  QWidget window;
  window.show();
  bool closed = false;
  QDialog* dialog = kovrel::toolkit::showMessage(&window, QStringLiteral("Error"), QStringLiteral("Try again"),
                                                 [&] { closed = true; });
  QTest::mouseClick(buttonNamed(dialog, QStringLiteral("OK")), Qt::LeftButton);
  EXPECT_TRUE(closed);
}

TEST(Dialogs, ADialogInTheWindowStaysInsideItAndClosesOnAPressOutsideOrEsc) {
  QWidget window;
  window.resize(600, 500);
  auto* beneath = new QPushButton(QStringLiteral("Beneath"), &window);
  beneath->setGeometry(10, 10, 100, 30);
  int beneathClicks = 0;
  QObject::connect(beneath, &QPushButton::clicked, [&] { ++beneathClicks; });
  window.show();

  // The result is written through a reference when the dialog finishes, so the optional passed in
  // has to outlive the dialog.
  const auto open = [&window](std::optional<int>& result) {
    auto* dialog = new QDialog(&window);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QPushButton(QStringLiteral("Inside"), dialog));
    kovrel::toolkit::openInWindow(dialog, &window, [&result](int code) { result = code; });
    return QPointer<QDialog>(dialog);
  };

  // A press outside the dialog closes it, and the control beneath gets nothing.
  std::optional<int> result;
  QPointer<QDialog> dialog = open(result);
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->isWindow());
  EXPECT_EQ(dialog->window(), &window);
  EXPECT_TRUE(window.rect().contains(QRect(dialog->mapTo(&window, QPoint(0, 0)), dialog->size())));
  // What the window system would hit there: not the button, which the barrier covers.
  const QPoint outside(20, 20);
  // The point (20, 20) lies within the button's 100 by 30 rectangle at (10, 10), so without a
  // barrier on top this lookup would return the button.
  QWidget* hit = window.childAt(outside);
  ASSERT_NE(hit, nullptr);
  EXPECT_NE(hit, beneath);
  // QTest takes positions in the target widget's own coordinates, hence the mapping from the
  // window's.
  QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&window, outside));
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(beneathClicks, 0);
  flushDeletes();
  EXPECT_TRUE(dialog.isNull());

  // Esc closes it too; a smaller window shrinks it to fit.
  result.reset();
  // The optional was emptied first; otherwise the Rejected left by the first dialog would satisfy
  // the check after Esc.
  dialog = open(result);
  window.resize(180, 120);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.rect().contains(QRect(dialog->mapTo(&window, QPoint(0, 0)), dialog->size())));
  // The key goes to the button inside, which has no use for Esc, so it has to bubble up to the
  // dialog.
  QTest::keyClick(dialog->findChild<QPushButton*>(), Qt::Key_Escape);
  EXPECT_EQ(result, QDialog::Rejected);
  flushDeletes();
  EXPECT_TRUE(dialog.isNull());
  QTest::mouseClick(beneath, Qt::LeftButton);
  EXPECT_EQ(beneathClicks, 1);  // and the window is the window's again

  // A question that must be answered stays through a press outside; the press reaches nothing.
  window.resize(600, 500);
  // The window is large again, so the point used before is once more clear of the centred dialog.
  result.reset();
  auto* question = new QDialog(&window);
  kovrel::toolkit::openInWindow(question, &window, [&result](int code) { result = code; },
                                kovrel::toolkit::OutsidePress::ignored);
  QWidget* barrier = window.childAt(outside);
  ASSERT_NE(barrier, nullptr);
  QTest::mouseClick(barrier, Qt::LeftButton, {}, barrier->mapFrom(&window, outside));
  EXPECT_TRUE(question->isVisible());
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(beneathClicks, 1);
  // The outside press left the question open, so its own accept() is what delivers the first and
  // only result.
  question->accept();
  EXPECT_EQ(result, QDialog::Accepted);
}

TEST(Dialogs, ADialogOpenedOverAnotherInTheWindowKeepsTheKeyboardUntilItCloses) {
  QWidget window;
  window.resize(600, 500);
  window.show();
  window.activateWindow();
  const auto open = [](QWidget* anchor, const QString& field) {
    auto* dialog = new QDialog(anchor);
    auto* layout = new QVBoxLayout(dialog);
    auto* edit = new QLineEdit(dialog);
    edit->setObjectName(field);
    layout->addWidget(edit);
    // With the proxy, focus given to the dialog itself lands in its line edit.
    dialog->setFocusProxy(edit);
    kovrel::toolkit::openInWindow(dialog, anchor);
    return QPointer<QDialog>(dialog);
  };
  QPointer<QDialog> lower = open(&window, QStringLiteral("lower"));
  // The anchor is the lower dialog and not the window, which stacks one in-window dialog on top of
  // another.
  QPointer<QDialog> upper = open(lower, QStringLiteral("upper"));
  // Each barrier wants the keyboard for its own dialog; the upper one has it, and no tug of war
  // between the two follows.
  upper->findChild<QLineEdit*>()->setFocus();
  QCoreApplication::processEvents();
  // Focus may rest on the upper dialog or on something inside it; isAncestorOf() is false for the
  // widget itself, so both are tested.
  EXPECT_TRUE(upper->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == upper);
  // Focus that wanders beneath both comes back to the upper one.
  lower->findChild<QLineEdit*>()->setFocus();
  // The event loop has to turn before the check, to give a queued focus correction the chance to
  // run.
  QCoreApplication::processEvents();
  EXPECT_TRUE(upper->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == upper);
  QTest::keyClick(upper->findChild<QLineEdit*>(), Qt::Key_Escape);
  flushDeletes();
  EXPECT_TRUE(upper.isNull());
  // One Esc closes one dialog: the lower one must neither receive the key nor be destroyed along
  // with the dialog anchored to it.
  ASSERT_FALSE(lower.isNull());
  EXPECT_TRUE(lower->isVisible());
  lower->reject();
  flushDeletes();
}
