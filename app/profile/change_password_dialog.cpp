/*
 * Checks two typed passwords against each other and sends the new one to the account service.
 * _changePassword first confirms that the account signed in is still the one the dialog was opened
 * for, then waits for the update. A failure before or during the update keeps the dialog open with
 * a snack bar; success starts the record's update separately, closes the dialog and reports over
 * the parent page. Since the dialog can be destroyed during the wait, the coroutine works on
 * copies and checks a QPointer before touching members.
 */
#include "profile/change_password_dialog.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <limits>

#include "components/buttons.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/theme.h"
#include "services/async.h"
#include "services/auth/auth_service.h"

namespace kovrel::app {

namespace look = toolkit::theme;

namespace {

QLineEdit* passwordField(const QString& label, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  // The constructor reads this text back to caption the field, so placeholder, accessible name and
  // visible label stay the same.
  field->setPlaceholderText(label);
  field->setAccessibleName(label);
  field->setEchoMode(QLineEdit::Password);
  // QLineEdit's default of 32767 characters would silently cut a longer pasted password, and the
  // user would set something other than what was pasted.
  field->setMaxLength(std::numeric_limits<int>::max());  // no limit of its own
  field->setMinimumHeight(look::kButtonHeight - 4);
  // U+2022 BULLET for every hidden character.
  field->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; border: 1px solid %1;"
                                      " border-radius: %2px; padding: 0 10px; background: %3; }"
                                      " QLineEdit:focus { border: 2px solid %4; }")
                           .arg(look::current().fieldBorder.name())
                           .arg(look::kFieldRadius)
                           .arg(look::current().background.name(), look::current().primary.name()));
  return field;
}

// What a refusal says to people: the server's own words, or its code when it gave none.
QString textOf(const std::exception& error) {
  if (const auto* refusal = dynamic_cast<const cloud::client::Exception*>(&error)) {
    // For the exception thrown in _changePassword the user reads "You are no longer signed in.",
    // not its code; an empty message falls through to what().
    if (!refusal->message().empty()) return QString::fromStdString(refusal->message());
  }
  return QString::fromUtf8(error.what());
}

}  // namespace

ChangePasswordDialog::ChangePasswordDialog(const AppContext& context, cloud::client::User user, QWidget* parent)
    : DialogFrame(look::dialog::kPasswordWidth, parent),
      _context(context),
      _user(std::move(user)),
      _anchor(parent),
      _newPassword(passwordField(QStringLiteral("New Password"), this)),
      _confirmPassword(passwordField(QStringLiteral("Confirm Password"), this)),
      _cancel(makeTextButton(QStringLiteral("Cancel"), this)),
      _change(makeTextButton(QStringLiteral("Change"), this)) {
  setWindowTitle(QStringLiteral("Change Password"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(look::kDialogPadding, look::kDialogPadding, look::kDialogPadding, look::kDialogPadding);
  column->setSpacing(look::kSpacing);
  auto* title = new QLabel(QStringLiteral("Change Password"), this);
  title->setFont(look::titleFont());
  column->addWidget(title);
  column->addSpacing(look::kSpacing);
  for (QLineEdit* field : {_newPassword, _confirmPassword}) {
    auto* label = new QLabel(field->placeholderText(), this);
    QPalette muted = label->palette();
    muted.setColor(QPalette::WindowText, look::current().mutedText);
    label->setPalette(muted);
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    column->addSpacing(look::kSpacing / 2);
  }
  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  actions->addWidget(_cancel);
  actions->addWidget(_change);
  column->addSpacing(look::kSpacing);
  column->addLayout(actions);
  setFocusProxy(_newPassword);

  // "Cancel" stays enabled during a change: it closes the dialog but does not call back a request
  // already sent.
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_change, &QPushButton::clicked, this, [this] { startDetached(_changePassword(), {}); });
}

QCoro::Task<void> ChangePasswordDialog::changePassword() { return _changePassword(); }

QCoro::Task<void> ChangePasswordDialog::_changePassword() {
  // As typed: nothing is trimmed, and two empty texts are equal.
  const QString password = _newPassword->text();
  // Compared before anything is sent; on a mismatch both fields keep their text for correction.
  if (password != _confirmPassword->text()) {
    _showSnackBar(QString::fromLatin1(kMismatch));
    co_return;
  }
  QPointer<ChangePasswordDialog> self(this);
  QPointer<QWidget> anchor = _anchor;
  // Context and user are copied because the record's update below starts before the check of self,
  // when the dialog and its members may be gone.
  const AppContext context = _context;
  const cloud::client::User user = _user;
  try {
    // The account signed in now is the one the dialog was opened for, or nobody's password changes.
    const auto current = context.auth.currentUser();
    if (!current || current->uid != user.uid) {
      // Thrown into the catch below, so it is logged and shown in the same way as a refusal by the
      // service.
      throw cloud::client::Exception("no-current-user", "You are no longer signed in.");
    }
    // Disabled only after the account check and enabled again in the catch. Success leaves it
    // disabled, as the dialog then closes.
    _change->setEnabled(false);  // one change at a time
    co_await context.auth.updatePassword(password);
  } catch (const std::exception& error) {
    qWarning().noquote() << QStringLiteral("Error updating password: ") + QString::fromUtf8(error.what());
    // The log line above needs only the exception; the button and the snack bar need the dialog.
    if (!self) co_return;
    _change->setEnabled(true);
    _showSnackBar(textOf(error));
    co_return;
  }
  // The password has changed: that is what the user hears. The record's time of the change
  // follows; its failure does not undo the change.
  startDetached(context.services.lookup<AuthService>().updateUserDataAfterPasswordChange(user),
                QStringLiteral("Error recording the password change: "));
  // Comes after the record's update has started, so the time of the change is recorded even when
  // the dialog has been destroyed meanwhile.
  if (!self) co_return;
  accept();
  // Shown over the parent page because the dialog is closing. If that page is gone too, nothing is
  // shown; there is no fallback to the dialog as in _showSnackBar.
  if (anchor) toolkit::SnackBar::show(anchor, QString::fromLatin1(kChanged), context.timers);
}

void ChangePasswordDialog::_showSnackBar(const QString& text) {
  // Falls back to the dialog itself when there was no parent or it has been destroyed. The cast
  // gives both branches the type QWidget*.
  toolkit::SnackBar::show(_anchor ? _anchor.data() : static_cast<QWidget*>(this), text, _context.timers);
}

}  // namespace kovrel::app
