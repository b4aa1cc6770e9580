#pragma once

// Modal dialogs over a window. Each call shows the dialog and returns at once; the callback gets the
// result code when the dialog closes, and the dialog deletes itself afterwards.

#include <QDialog>
#include <QString>

#include <functional>

namespace kovrel::toolkit {

// Shows `dialog` modal over its parent window. `onFinished` (may be empty) runs with the result.
void openModal(QDialog* dialog, std::function<void(int result)> onFinished = {});

// What a press on the barrier, outside a dialog shown inside the window, does.
enum class OutsidePress { rejects, ignored };

// Shows `dialog` inside the window of `anchor`, centred over a barrier that dims the window's
// content and takes its input: a press on the barrier, outside the dialog, rejects the dialog as Esc
// does (unless `outsidePress` is ignored: a question that must be answered). The dialog never
// leaves the window (it is sized down to fit) and keeps the keyboard focus while it is open; with
// its barrier it is deleted once it has closed.
void openInWindow(QDialog* dialog, QWidget* anchor, std::function<void(int result)> onFinished = {},
                  OutsidePress outsidePress = OutsidePress::rejects);

// A titled message with one "OK" button; returns the dialog (already open), owned by `parent`.
QDialog* showMessage(QWidget* parent, const QString& title, const QString& text,
                     std::function<void()> onClosed = {});

// A question with two buttons; `onAnswer(true)` for the confirming one.
QDialog* askConfirmation(QWidget* parent, const QString& title, const QString& text, const QString& confirmText,
                         const QString& cancelText, std::function<void(bool)> onAnswer);

}  // namespace kovrel::toolkit
