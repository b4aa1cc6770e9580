#pragma once

// The sign-in screen: e-mail and password, "Forgot Password", and a switch to the registration
// screen. It never navigates: after a sign-in the authentication gate notices the user and
// replaces the whole switch. It also keeps its own presence timer: 300 s after the last tap on
// the page, sign-in or return of the window, it writes "away" for the signed-in user.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/toolkit/clock.h"
#include "kovrel/toolkit/lifecycle.h"

class QLineEdit;
class QPushButton;

namespace kovrel::app {

class AuthService;
class FormCard;
class MyButton;
class MyTextField;

class LoginPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kInactivityTimeout{300};
  static constexpr int kFieldMaxLength = 30;

  // The account service is the context's app-wide AuthService, looked up when a request starts.
  LoginPage(const AppContext& context, std::function<void()> onTogglePage, QWidget* parent = nullptr);
  ~LoginPage() override;

  QLineEdit* emailController() const;
  QLineEdit* passwordController() const;
  MyTextField* emailField() const { return _emailField; }
  MyTextField* passwordField() const { return _passwordField; }
  MyButton* signInButton() const { return _signInButton; }
  QPushButton* registerNowLink() const { return _registerNow; }
  QPushButton* forgotPasswordLink() const { return _forgotPassword; }
  // The page's content: a tap on it that no control takes restarts the presence timer.
  QWidget* content() const;

  // "Sign In": signs in with the two fields exactly as typed.
  QCoro::Task<void> signIn();
  // "Forgot Password": sends a reset e-mail when an account with the typed address exists.
  QCoro::Task<void> resetPassword();

  bool isBusy() const;
  bool isInactivityTimerActive() const;

 private:
  void _startInactivityTimer();
  QCoro::Task<void> _setUserStatus(QString status);
  void _onLifecycleChanged(toolkit::AppLifecycleState state);
  void _showSnackBar(const QString& text);
  AuthService& _authService();

  AppContext _context;
  std::function<void()> _onTogglePage;
  std::unique_ptr<toolkit::Timer> _inactivityTimer;

  FormCard* _card = nullptr;
  MyTextField* _emailField = nullptr;
  MyTextField* _passwordField = nullptr;
  MyButton* _signInButton = nullptr;
  QPushButton* _registerNow = nullptr;
  QPushButton* _forgotPassword = nullptr;
};

}  // namespace kovrel::app
