#pragma once

// The signed-in user sets a new password: two obscured fields that must match, "Cancel" and
// "Change". Once the account service has accepted the new password the dialog closes and says so;
// recording the time of the change in the account record follows on its own, and a failure there
// is only a console line (the password has changed all the same). A refusal of the password keeps
// the dialog open with its texts and shows the refusal.

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/cloud/client/user.h"
#include "components/dialog_frame.h"

class QLineEdit;
class QPushButton;

namespace kovrel::app {

class ChangePasswordDialog : public DialogFrame {
  Q_OBJECT

 public:
  static constexpr const char* kMismatch = "Passwords do not match";
  static constexpr const char* kChanged = "Password changed successfully.";

  // `parent` is the page it is opened over; its snack bars show in that page's window.
  ChangePasswordDialog(const AppContext& context, cloud::client::User user, QWidget* parent);

  QLineEdit* newPasswordField() const { return _newPassword; }
  QLineEdit* confirmPasswordField() const { return _confirmPassword; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* changeButton() const { return _change; }

  QCoro::Task<void> changePassword();

 private:
  QCoro::Task<void> _changePassword();
  void _showSnackBar(const QString& text);

  AppContext _context;
  cloud::client::User _user;
  QPointer<QWidget> _anchor;
  QLineEdit* _newPassword;
  QLineEdit* _confirmPassword;
  QPushButton* _cancel;
  QPushButton* _change;
};

}  // namespace kovrel::app
