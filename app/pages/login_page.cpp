#include "pages/login_page.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "components/length_limiting_formatter.h"
#include "components/my_button.h"
#include "components/my_text_field.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/theme.h"
#include "pages/form_card.h"
#include "records/user_record.h"
#include "services/async.h"
#include "services/auth/auth_service.h"

namespace kovrel::app {

namespace {

namespace look = toolkit::theme;


void console(const QString& line) { qInfo().noquote() << line; }

MyTextField::Options fieldOptions(const QString& hint, bool obscure) {
  MyTextField::Options options;
  options.hintText = hint;
  options.obscureText = obscure;
  options.inputFormatters.push_back(new LengthLimitingFormatter(LoginPage::kFieldMaxLength));
  options.maxLength = LoginPage::kFieldMaxLength;
  return options;
}

}  // namespace

LoginPage::LoginPage(const AppContext& context, std::function<void()> onTogglePage, QWidget* parent)
    : QWidget(parent), _context(context), _onTogglePage(std::move(onTogglePage)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _card = new FormCard(look::form::kSignInCardWidth, [this] { _startInactivityTimer(); }, this);
  outer->addWidget(_card);

  const look::Palette& colours = look::form::palette();
  QVBoxLayout* body = _card->body();

  QLabel* welcome = FormCard::text(QStringLiteral("Welcome Back you've been missed!"), look::form::kWelcomePoint, colours.text, this);
  welcome->setAlignment(Qt::AlignCenter);
  body->addWidget(welcome);
  body->addSpacing(look::kSpacing);

  _emailField = new MyTextField(fieldOptions(QStringLiteral("Email"), false), this);
  _passwordField = new MyTextField(fieldOptions(QStringLiteral("Password"), true), this);
  _signInButton = new MyButton(QStringLiteral("Sign In"), [this] { signIn(); }, this);
  for (QWidget* control : {static_cast<QWidget*>(_emailField), static_cast<QWidget*>(_passwordField),
                           static_cast<QWidget*>(_signInButton)}) {
    control->setFixedWidth(look::form::kSignInFieldWidth);
    body->addWidget(control, 0, Qt::AlignHCenter);
  }
  // Enter in either field signs in, as the button does.
  connect(_emailField->controller(), &QLineEdit::returnPressed, this, [this] { signIn(); });
  connect(_passwordField->controller(), &QLineEdit::returnPressed, this, [this] { signIn(); });

  auto* registerRow = new QHBoxLayout;
  registerRow->setSpacing(look::kSpacing / 2);
  registerRow->addStretch(1);
  registerRow->addWidget(FormCard::text(QStringLiteral("Not a member?"), look::kBodyPointSize, colours.mutedText, this));
  _registerNow = FormCard::link(QStringLiteral("Register Now"), colours.text, this);
  registerRow->addWidget(_registerNow);
  registerRow->addStretch(1);
  body->addLayout(registerRow);
  connect(_registerNow, &QPushButton::clicked, this, [this] {
    if (_onTogglePage) _onTogglePage();
  });

  _forgotPassword = FormCard::link(QStringLiteral("Forgot Password"), colours.text, this);
  body->addWidget(_forgotPassword, 0, Qt::AlignHCenter);
  connect(_forgotPassword, &QPushButton::clicked, this, [this] { resetPassword(); });

  setTabOrder(_emailField->controller(), _passwordField->controller());
  setTabOrder(_passwordField->controller(), _signInButton);
  setTabOrder(_signInButton, _registerNow);
  setTabOrder(_registerNow, _forgotPassword);
  setFocusProxy(_emailField->controller());

  connect(&_context.lifecycle, &toolkit::LifecycleObserver::stateChanged, this, &LoginPage::_onLifecycleChanged);
}

// The timer goes with the page; the lifecycle connection ends with the object.
LoginPage::~LoginPage() = default;

QLineEdit* LoginPage::emailController() const { return _emailField->controller(); }
QLineEdit* LoginPage::passwordController() const { return _passwordField->controller(); }
QWidget* LoginPage::content() const { return _card->content(); }
bool LoginPage::isBusy() const { return _card->isBusy(); }
// No timer exists until the first tap, sign-in or resume, hence the null test.
bool LoginPage::isInactivityTimerActive() const { return _inactivityTimer && _inactivityTimer->isActive(); }

AuthService& LoginPage::_authService() { return _context.services.lookup<AuthService>(); }

QCoro::Task<void> LoginPage::signIn() {
  // Tracks the page across the wait: the pointer turns null when the page is deleted, while a
  // plain this would dangle. auth is taken now for the same reason, as _services belongs to the
  // page.
  QPointer<LoginPage> self(this);
  AuthService& auth = _authService();
  BusyScope busy(_card);
  try {
    // Exactly as typed: the accounts service answers empty or padded texts itself.
    co_await auth.signInWithEmailandPassword(emailController()->text(), passwordController()->text());
  } catch (const std::exception& error) {
    const QString text = failureText(error);
    console(QStringLiteral("Error during sign-in: ") + text);
    if (self) _showSnackBar(text);
    co_return;
  }
  // The gate usually replaces the page as soon as the user is signed in.
  if (!self) co_return;
  emailController()->clear();
  passwordController()->clear();
  _setUserStatus(QString::fromLatin1(records::status::kActive));
  _startInactivityTimer();
}

QCoro::Task<void> LoginPage::resetPassword() {
  QPointer<LoginPage> self(this);
  AuthService& auth = _authService();
  // Copied out of the field before any wait, so the check and the e-mail use the same address even
  // if the field is edited or the page goes away meanwhile.
  const QString email = emailController()->text();
  if (email.isEmpty()) {
    _showSnackBar(QStringLiteral("Email field cannot be blank"));
    co_return;
  }
  BusyScope busy(_card);
  try {
    const bool exists = co_await auth.checkIfEmailExists(email);
    console(QStringLiteral("Email exists: ") + (exists ? QStringLiteral("true") : QStringLiteral("false")));
    if (!exists) {
      if (self) _showSnackBar(QStringLiteral("Email is not registered in the database"));
      co_return;
    }
    co_await auth.sendPasswordResetEmail(email);
    // The e-mail is sent even when the page has gone during the check; only the message needs the
    // page.
    if (self) toolkit::showMessage(this, QStringLiteral("Password Reset"), QStringLiteral("Password reset email sent"));
  } catch (const std::exception& error) {
    if (self) _showSnackBar(failureText(error));
  }
}

void LoginPage::_startInactivityTimer() {
  _inactivityTimer = _context.timers.singleShot(kInactivityTimeout, [this] { _setUserStatus(QString::fromLatin1(records::status::kAway)); });
}

QCoro::Task<void> LoginPage::_setUserStatus(QString status) {
  AuthService& auth = _authService();
  const auto user = _context.auth.currentUser();
  if (!user) co_return;
  try {
    co_await auth.updateUserStatus(user->uid, status);
  } catch (const std::exception& error) {
    // Presence is best effort; the user is not bothered with it.
    console(QStringLiteral("Error updating user status: ") + QString::fromUtf8(error.what()));
  }
}

void LoginPage::_onLifecycleChanged(toolkit::AppLifecycleState state) {
  switch (state) {
    case toolkit::AppLifecycleState::paused:
      _setUserStatus(QString::fromLatin1(records::status::kAway));
      break;
    case toolkit::AppLifecycleState::resumed:
      _setUserStatus(QString::fromLatin1(records::status::kActive));
      _startInactivityTimer();
      break;
    case toolkit::AppLifecycleState::detached:
      // The window is closed: the program ends once this write has landed, or after the wait.
      finishBeforeExit(_setUserStatus(QString::fromLatin1(records::status::kOffline)),
                       QStringLiteral("Error updating user status: "), kStatusWriteWait, _context.timers);
      break;
  }
}

void LoginPage::_showSnackBar(const QString& text) { toolkit::SnackBar::show(this, text, _context.timers); }

}  // namespace kovrel::app
