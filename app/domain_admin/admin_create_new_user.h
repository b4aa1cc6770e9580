#pragma once

// The portal's "Create User": the administrator fills in a colleague's details, the form checks
// them in the account forms' order (password, mobile, first, middle and last name, e-mail), refuses
// webmail addresses and addresses of other companies, keeps to the company's user limit, asks for
// the administrator's own password, creates the account (AdminAuthService) and has the server send
// the new colleague a welcome mail with a link for setting the password.
//
// What always holds:
// - The form shows once the company's user count has arrived; until then a progress indicator, and
//   "Could not load the domain's figures." when it could not be fetched.
// - "Sign Up" does nothing while a run of it is under way (two runs would interleave sign-ins).
// - The limit is the rules' max_user_allowed against the count read when the form was shown; rules
//   that cannot be read count as the limit reached, and so does the server's own refusal.
// - Typed texts are used as typed; nothing is trimmed or changed in case.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

#include <qcoro/qcorotask.h>

#include "components/my_text_field.h"
#include "context.h"
#include "pages/register_page.h"

class QDialog;
class QLabel;
class QStackedWidget;

namespace kovrel::app {

class MyButton;

class AdminCreateNewUser : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kSubtitle = "Let's create an account for your Team!";
  static constexpr const char* kUserLimitReached = "User limit reached! Contact Kovrel Support to add more users.";
  static constexpr const char* kRulesMissing = "Domain not found in the master_admin_control collection.";
  // The administrator's password prompt (its object name, for finding it in the window).
  static constexpr const char* kPasswordPrompt = "adminPasswordPrompt";

  enum class Phase { loading, failed, form };

  AdminCreateNewUser(const AppContext& context, QString adminEmail, QWidget* parent = nullptr);
  ~AdminCreateNewUser() override;

  // The text after the last "@" (the whole text when it holds none), as typed.
  static QString getEmailDomain(const QString& email);

  Phase phase() const { return _phase; }
  std::int64_t userCount() const { return _userCount; }
  const QString& adminEmail() const { return _adminEmail; }
  MyTextField* field(account_form::Field field) const;
  MyButton* signUpButton() const { return _signUpButton; }
  bool isRunning() const { return _running; }

  // Puts a chosen country entry into the country field, as a choice in the country dialog does.
  void setCountry(const QString& country);

  // "Sign Up": checks, asks for the administrator's password, creates, sends the welcome mail.
  QCoro::Task<void> signUp();
  // Whether the company (its rules under `domain`) may have one more account; a console line and
  // false when its rules cannot be read.
  QCoro::Task<bool> canCreateUser(QString domain);

 signals:
  void phaseChanged(kovrel::app::AdminCreateNewUser::Phase phase);
  void runFinished();
  // The administrator's password prompt has closed (its answer is taken by the run that opened it).
  void passwordPromptClosed();

 private:
  QWidget* _buildForm();
  QCoro::Task<void> _fetchMetrics();
  void _setPhase(Phase phase);
  bool _validate();
  // The administrator's password, empty when the prompt was cancelled.
  QCoro::Task<QString> _promptAdminPassword();
  void _clearForm();
  void _showSnackBar(const QString& text);

  AppContext _context;
  QString _adminEmail;
  std::int64_t _userCount = 0;
  Phase _phase = Phase::loading;
  bool _running = false;

  QStackedWidget* _body = nullptr;
  QWidget* _progressPage = nullptr;
  QLabel* _failureLine = nullptr;
  QWidget* _form = nullptr;
  std::optional<account_form::Fields> _fields;
  MyButton* _signUpButton = nullptr;
};

}  // namespace kovrel::app
