/*
 * Builds small text dialogs and opens them without blocking the caller. showMessage() and
 * askConfirmation() get the common frame from makeTextDialog(), add their buttons, and hand the
 * dialog to openModal(). Buttons only accept or reject the dialog; its finished signal then
 * carries the result to the caller's callback, so every way of closing ends in the same place.
 */
#include "kovrel/toolkit/dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "kovrel/toolkit/theme.h"

namespace kovrel::toolkit {
namespace {

// `buttons` is an output: it receives the still empty button box, which the caller fills before
// opening the dialog.
QDialog* makeTextDialog(QWidget* parent, const QString& title, const QString& text, QDialogButtonBox*& buttons) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(title);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(theme::kDialogPadding, theme::kDialogPadding, theme::kDialogPadding,
                             theme::kDialogPadding);
  layout->setSpacing(theme::kSpacing);
  auto* heading = new QLabel(title, dialog);
  heading->setFont(theme::titleFont());
  layout->addWidget(heading);
  auto* body = new QLabel(text, dialog);
  body->setWordWrap(true);
  layout->addWidget(body);
  buttons = new QDialogButtonBox(dialog);
  layout->addWidget(buttons);
  return dialog;
}

}  // namespace

void openModal(QDialog* dialog, std::function<void(int)> onFinished) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  // Connected before open() so that no result is missed. With the dialog as context, the
  // connection ends when the dialog is deleted.
  if (onFinished) QObject::connect(dialog, &QDialog::finished, dialog, std::move(onFinished));
  dialog->open();
}

QDialog* showMessage(QWidget* parent, const QString& title, const QString& text, std::function<void()> onClosed) {
  QDialogButtonBox* buttons = nullptr;
  QDialog* dialog = makeTextDialog(parent, title, text, buttons);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  // An empty onClosed must become an empty function. Wrapped in the lambda it would pass the check
  // in openModal() and throw std::bad_function_call on closing.
  openModal(dialog, onClosed ? std::function<void(int)>([onClosed = std::move(onClosed)](int) { onClosed(); })
                             : std::function<void(int)>());
  return dialog;
}

QDialog* askConfirmation(QWidget* parent, const QString& title, const QString& text, const QString& confirmText,
                         const QString& cancelText, std::function<void(bool)> onAnswer) {
  QDialogButtonBox* buttons = nullptr;
  QDialog* dialog = makeTextDialog(parent, title, text, buttons);
  QPushButton* cancel = buttons->addButton(cancelText, QDialogButtonBox::RejectRole);
  QPushButton* confirm = buttons->addButton(confirmText, QDialogButtonBox::AcceptRole);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  openModal(dialog, [onAnswer = std::move(onAnswer)](int result) {
    // Escape rejects the dialog just as the cancel button does, so it also answers false.
    if (onAnswer) onAnswer(result == QDialog::Accepted);
  });
  return dialog;
}

}  // namespace kovrel::toolkit
