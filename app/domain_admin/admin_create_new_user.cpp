/*
 * Builds the form for a new colleague's account and runs the creation from the first check to the
 * welcome mail. _fetchMetrics reads the user count behind a progress page, and the form appears
 * once that count is stored. signUp then takes the texts through _validate, the webmail and
 * company checks, canCreateUser and the password prompt before AdminAuthService creates the
 * account. The methods that wait are coroutines, and the form can be destroyed during a wait, so
 * they test a QPointer to it before they touch members again.
 */
#include "domain_admin/admin_create_new_user.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <stdexcept>

#include <QCoroSignal>

#include "components/country_selection_dialog.h"
#include "components/my_button.h"
#include "components/restricted_account.h"
#include "domain_admin/admin_functions.h"
#include "domain_admin/portal_parts.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/error.h"
#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/theme.h"
#include "pages/form_card.h"
#include "records/domain_rules.h"
#include "records/metrics.h"
#include "records/paths.h"
#include "services/auth/admin_auth_service.h"

namespace kovrel::app {

namespace look = toolkit::theme;
using account_form::Field;
using portal::console;

namespace {

// Clears the form's "running" mark however a run ends; harmless once the form is gone.
class RunScope {
 public:
  // Holds the flag up for as long as this object lives. It sits in signUp's coroutine frame, so
  // each co_return there ends it, whether the run stopped before or after a wait.
  RunScope(AdminCreateNewUser* form, bool& flag) : _form(form), _flag(flag) { _flag = true; }
  ~RunScope() {
    // The flag is a member of the form, so writing it once the form has been destroyed would touch
    // freed memory.
    if (!_form) return;
    // Cleared before the signal, so a slot on runFinished finds isRunning() false and can start
    // the next run.
    _flag = false;
    emit _form->runFinished();
  }
  // A copy would clear the flag and emit runFinished a second time when it ended.
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  QPointer<AdminCreateNewUser> _form;
  bool& _flag;
};

}  // namespace

AdminCreateNewUser::AdminCreateNewUser(const AppContext& context, QString adminEmail, QWidget* parent)
    : QWidget(parent), _context(context), _adminEmail(std::move(adminEmail)) {
  setAutoFillBackground(true);
  QPalette page = palette();
  page.setColor(QPalette::Window, look::form::palette().background);
  setPalette(page);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _body = new QStackedWidget(this);
  _progressPage = new QWidget(_body);
  auto* progressLayout = new QVBoxLayout(_progressPage);
  progressLayout->addWidget(new toolkit::CircularProgress(_progressPage, _context.timers), 0, Qt::AlignCenter);
  _failureLine = portal::centredMessage(QString::fromLatin1(portal::kFiguresFailed), _body);
  _form = _buildForm();
  _body->addWidget(_progressPage);
  _body->addWidget(_failureLine);
  _body->addWidget(_form);
  layout->addWidget(_body);

  // All three pages must be in the stack by now, because setCurrentWidget works only on a widget
  // the stack holds.
  _setPhase(Phase::loading);
  // Comes last because a QCoro task starts at once: it runs inside the constructor up to its first
  // real wait.
  _fetchMetrics();
}

AdminCreateNewUser::~AdminCreateNewUser() = default;

QString AdminCreateNewUser::getEmailDomain(const QString& email) { return records::emailDomain(email); }

QWidget* AdminCreateNewUser::_buildForm() {
  auto* scroll = new QScrollArea(_body);
  // The page follows the viewport's width, so the equal stretches on both sides keep the
  // fixed-width form centred as the window is resized.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroll);
  auto* centre = new QHBoxLayout(page);
  auto* form = new QWidget(page);
  form->setFixedWidth(look::admin::kFormWidth);
  centre->addStretch(1);
  centre->addWidget(form, 0, Qt::AlignTop);
  centre->addStretch(1);

  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, look::admin::kMargin, 0, look::admin::kMargin);
  column->setSpacing(look::kSpacing);
  const look::Palette& colours = look::form::palette();
  QLabel* subtitle = FormCard::text(QString::fromLatin1(kSubtitle), look::form::kSubtitlePoint, colours.mutedText, form);
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setWordWrap(true);
  subtitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(subtitle);
  column->addSpacing(look::kSpacing);

  // The fields are optional because they need the form and its column, which exist only now. Their
  // callback and the button below lead to the same signUp, so its _running test covers both.
  _fields.emplace(form, column, [this] { signUp(); });

  _signUpButton = new MyButton(QStringLiteral("Sign Up"), [this] { signUp(); }, form);
  column->addSpacing(look::kSpacing);
  column->addWidget(_signUpButton);
  column->addStretch(1);

  setTabOrder(_fields->lastInTabOrder(), _signUpButton);

  scroll->setWidget(page);
  return scroll;
}

MyTextField* AdminCreateNewUser::field(Field field) const { return _fields->field(field); }

void AdminCreateNewUser::setCountry(const QString& country) { _fields->country->setText(country); }

void AdminCreateNewUser::_setPhase(Phase phase) {
  _phase = phase;
  switch (phase) {
    case Phase::loading: _body->setCurrentWidget(_progressPage); break;
    case Phase::failed: _body->setCurrentWidget(_failureLine); break;
    case Phase::form: _body->setCurrentWidget(_form); break;
  }
  // Emitted last, so a listener finds phase() and the visible page already in agreement.
  emit phaseChanged(phase);
}

QCoro::Task<void> AdminCreateNewUser::_fetchMetrics() {
  QPointer<AdminCreateNewUser> self(this);
  cloud::client::Functions& functions = _context.functions;
  const QString domain = records::companyRoot(_adminEmail);
  try {
    const cloud::client::HttpsResponse answer = co_await portal::requestDomainMetrics(functions, domain);
    // The form may have gone while the request was under way; from here on members are used.
    if (!self) co_return;
    if (answer.status != 200) {
      console(QStringLiteral("Failed to fetch metrics: %1").arg(answer.status));
      _setPhase(Phase::failed);
      co_return;
    }
    // Stored before the form shows, since canCreateUser compares this number with the limit. An
    // answer that cannot be read throws and ends in the catch below, like a failed request.
    _userCount = records::DomainMetrics::userCountOf(answer.json());
    _setPhase(Phase::form);
  } catch (const std::exception& error) {
    console(QStringLiteral("Error fetching metrics: ") + portal::errorText(error));
    if (self) _setPhase(Phase::failed);
  }
}

bool AdminCreateNewUser::_validate() {
  const account_form::Verdict verdict = account_form::check(account_form::Form::createUser, _fields->input());
  // Marks left by an earlier attempt are cleared on the fields that pass now, even when a later
  // one fails. Fields the verdict does not name keep what they show.
  for (Field passed : verdict.passed) field(passed)->setErrorText(std::nullopt);
  if (!verdict.failed) return true;
  // A password failure is told in the snack bar; the other failures are written at their own
  // field.
  if (*verdict.failed == Field::password) {
    _showSnackBar(verdict.message);
  } else {
    field(*verdict.failed)->setErrorText(verdict.message);
  }
  return false;
}

// The domain is taken by value so that it lives in the coroutine's frame across the wait.
QCoro::Task<bool> AdminCreateNewUser::canCreateUser(QString domain) {
  QPointer<AdminCreateNewUser> self(this);
  cloud::client::Database& database = _context.database;
  try {
    const auto snapshot = co_await database.doc(records::domainRulesPath(domain)).get();
    // Missing rules and a missing limit are thrown only to reach the catch below, where they end
    // like a failed read: a console line and false.
    if (!snapshot.exists()) throw std::runtime_error(kRulesMissing);
    const records::DomainRules rules = records::DomainRules::fromMap(snapshot.data());
    if (!rules.maxUserAllowed) throw std::runtime_error("max_user_allowed is missing or not an integer");
    // _userCount belongs to the form, so this test has to come before it is read.
    if (!self) co_return false;
    console(QStringLiteral("Current user count: %1, Max user allowed: %2").arg(_userCount).arg(*rules.maxUserAllowed));
    // Strictly less, because the new account takes a place itself: with a limit of 10, a count of
    // 9 passes and a count of 10 is refused.
    co_return _userCount < *rules.maxUserAllowed;
  } catch (const std::exception& error) {
    console(QStringLiteral("Error checking user limit: ") + portal::errorText(error));
    co_return false;
  }
}

QCoro::Task<void> AdminCreateNewUser::signUp() {
  // A second tap while a run is under way would sign accounts in and out across the first one.
  if (_running) co_return;
  QPointer<AdminCreateNewUser> self(this);
  const RunScope running(this, _running);

  // The checks that need no server come first, then the limit, and the password prompt last, so
  // the administrator is not asked for a password when the details are already refused.
  if (!_validate()) co_return;
  const QString email = _fields->email->text();
  if (isRestrictedEmail(email)) {
    // The duration offered to the callback is dropped, as _showSnackBar takes the text alone.
    showRestrictedAccountMessage(email, [this](const QString& text, std::chrono::milliseconds) { _showSnackBar(text); });
    co_return;
  }
  const QString adminDomain = getEmailDomain(_adminEmail);
  // The whole text after the last "@" is compared, with case: for an administrator at
  // "firm.example", both "Firm.example" and "mail.firm.example" are refused.
  if (getEmailDomain(email) != adminDomain) {
    portal::showSnackBar(this, QStringLiteral("New user must be in the ") + adminDomain + QStringLiteral(" domain"),
                         _context.timers, portal::Tone::hint);
    co_return;
  }
  const bool allowed = co_await canCreateUser(adminDomain);
  // canCreateUser also answers false when the form has gone, so this test must come before the
  // limit message is shown on it.
  if (!self) co_return;
  if (!allowed) {
    portal::showSnackBar(this, QString::fromLatin1(kUserLimitReached), _context.timers, portal::Tone::alert);
    co_return;
  }

  // The texts are copied before the prompt opens. What is created is then what was checked, and
  // the values outlive the form.
  const QString password = _fields->password->text();
  const QString firstName = _fields->firstName->text();
  const QString lastName = _fields->lastName->text();
  const QString middleName = _fields->middleName->text();
  const QString mobile = account_form::mobileNumber(_fields->countryCode->text(), _fields->mobile->text());
  const QString country = _fields->country->text();
  const QString adminPassword = co_await _promptAdminPassword();
  // Cancelling and confirming an empty password both give an empty string, and both end the run
  // without a message.
  if (!self || adminPassword.isEmpty()) co_return;

  // These references are taken while the form still exists: _context is its member and cannot be
  // reached after it has gone.
  AdminAuthService& accounts = _context.services.lookup<AdminAuthService>();
  cloud::client::Functions& functions = _context.functions;
  toolkit::Timers& timers = _context.timers;
  // The administrator may leave the section while the run waits. The rest of the run does not
  // depend on the form: the welcome mail is still asked for, and the outcome is told on the form
  // or, once it has gone, on the window.
  const QPointer<QWidget> window(this->window());
  // Chooses the widget anew at each call, because the form can go between one message and the
  // next. With the window gone too it gives null, and the message is left out.
  const auto anchor = [self, window]() -> QWidget* {
    if (self) return self.data();
    return window.data();
  };
  const auto tell = [&anchor, &timers](const QString& text) {
    if (QWidget* on = anchor()) portal::showSnackBar(on, text, timers);
  };
  try {
    co_await accounts.createUserWithoutLogin(email, password, firstName, lastName, middleName, mobile, country,
                                             adminPassword);
  } catch (const cloud::client::Exception& error) {
    // The server keeps the limit too, decided as it creates.
    if (error.code() == cloud::code::kResourceExhausted) {
      // Same words and tone as when canCreateUser refuses, so the administrator sees one message
      // for the limit whichever side found it.
      if (QWidget* on = anchor()) {
        portal::showSnackBar(on, QString::fromLatin1(kUserLimitReached), timers, portal::Tone::alert);
      }
    } else {
      tell(failureText(error));
    }
    co_return;
  } catch (const std::exception& error) {
    tell(failureText(error));
    co_return;
  }

  try {
    // The account exists by now. A failure here is told and ends the run, but nothing takes the
    // account back, and the fields keep their texts.
    co_await portal::sendWelcomeEmail(functions, email);
  } catch (const std::exception& error) {
    console(QStringLiteral("Error sending the welcome e-mail: ") + portal::errorText(error));
    tell(failureText(error));
    co_return;
  }
  if (QWidget* on = anchor()) {
    portal::showNotice(on, QStringLiteral("User Created"),
                       QStringLiteral("User has been created and an email has been sent with login details."),
                       QStringLiteral("Ok"));
  }
  // Only the clearing needs the form itself; the notice above may have been shown on the window.
  if (!self) co_return;
  _clearForm();
}

QCoro::Task<QString> AdminCreateNewUser::_promptAdminPassword() {
  auto* dialog = new portal::PortalDialog(QStringLiteral("Admin Authentication"),
                                          QStringLiteral("Enter your password to continue."));
  dialog->setObjectName(QString::fromLatin1(kPasswordPrompt));
  MyTextField::Options options;
  options.hintText = QStringLiteral("Password");
  options.obscureText = true;
  auto* field = new MyTextField(options, dialog);
  dialog->body()->addWidget(field);
  // Focus given to the dialog goes on to the text field, so the password can be typed straight
  // away.
  dialog->setFocusProxy(field->controller());

  // Shared by the confirm handler and this coroutine, so the text can still be read after the
  // dialog has been destroyed. It stays empty unless confirm runs.
  auto answer = std::make_shared<QString>();
  const auto confirm = [dialog, field, answer] {
    *answer = field->text();
    // Accepting comes after the text is stored, since closing the dialog is what wakes the waiting
    // run.
    dialog->accept();
  };
  dialog->addButton(QStringLiteral("Cancel"), [dialog] { dialog->reject(); });
  dialog->addButton(QStringLiteral("Confirm"), confirm);
  // The Return key confirms just as the button does. With the dialog as context, the connection
  // ends with it.
  connect(field->controller(), &QLineEdit::returnPressed, dialog, confirm);
  // Leaving the section closes its question.
  connect(this, &QObject::destroyed, dialog, &QDialog::reject);

  // The answer is awaited on the form, not on the dialog: the dialog goes with its barrier as soon
  // as it has closed, and a wait on it could miss its own ending.
  QPointer<AdminCreateNewUser> self(this);
  toolkit::openInWindow(
      dialog, this,
      [self](int) {
        // The dialog's result is not needed: both ways of closing emit the same signal, and the
        // stored text tells them apart.
        if (self) emit self->passwordPromptClosed();
      },
      toolkit::OutsidePress::ignored);
  co_await qCoro(this, &AdminCreateNewUser::passwordPromptClosed);
  co_return *answer;
}

void AdminCreateNewUser::_clearForm() {
  for (MyTextField* field : {_fields->email, _fields->mobile, _fields->firstName, _fields->middleName, _fields->lastName,
                             _fields->password, _fields->confirmPassword, _fields->country}) {
    field->setText(QString());
  }
  // The country code goes back to its default and not to empty, so the next mobile number starts
  // with a code as on a fresh form.
  _fields->countryCode->setText(QString::fromLatin1(account_form::kDefaultCountryCode));
}

void AdminCreateNewUser::_showSnackBar(const QString& text) { portal::showSnackBar(this, text, _context.timers); }

}  // namespace kovrel::app
