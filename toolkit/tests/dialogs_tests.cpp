/*
 * Opens a confirmation and a message dialog over a shown window, presses their buttons with
 * simulated clicks and checks the callbacks. Both helpers return while the dialog is still open,
 * so a test can find a button by its label and click it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <optional>

#include "kovrel/toolkit/dialogs.h"

namespace {

QPushButton* buttonNamed(QDialog* dialog, const QString& text) {
  for (auto* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// Deferred deletions normally wait for an event loop, which the test bodies do not start; naming
// the event type delivers them now, and the null receiver means for all objects.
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
    // An unset optional equals neither true nor false, so the Cancel round fails too if the
    // callback never ran.
    EXPECT_EQ(answer, confirm);
    EXPECT_EQ(answers, 1);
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
