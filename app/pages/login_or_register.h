#pragma once

// The switch between the sign-in page and the registration page while nobody is signed in. Each
// swap builds the other page afresh, so what was typed on the page left behind is gone.

#include <QPointer>
#include <QWidget>

#include "context.h"

class QVBoxLayout;

namespace kovrel::app {

class LoginOrRegister : public QWidget {
  Q_OBJECT

 public:
  explicit LoginOrRegister(const AppContext& context, QWidget* parent = nullptr);

  bool showLoginPage() const { return _showLoginPage; }
  // The page shown now: a LoginPage or a RegisterPage.
  QWidget* page() const { return _page; }

  // Shows the other page; what the pages' "Register Now" and "Login Now" call.
  void togglePages();

 private:
  void _build();

  AppContext _context;
  bool _showLoginPage = true;
  QVBoxLayout* _layout = nullptr;
  QPointer<QWidget> _page;
};

}  // namespace kovrel::app
