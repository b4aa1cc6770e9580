#pragma once

// The screen beneath everything while the program runs: it follows the authentication state of
// the cloud app and shows the sign-in and registration switch while nobody is signed in and the
// home page while a user is. The pages never navigate after a sign-in or a sign-up; the gate
// notices the new user and switches.
//
// What always holds:
// - The body is decided by the user of the latest authentication event alone; until the first
//   event it is a LoginOrRegister.
// - A LoginOrRegister lives only while no user is shown: each time the gate goes from a user to
//   nobody it builds a fresh one, which starts on the sign-in page. Events that keep "nobody" keep
//   the switch (and the page it shows).
// - A new or different user gets a fresh home page; the same user again keeps it. An account that
//   only passes through while an administrator creates it (cloud::client::Auth::hasSessionAside)
//   counts as nobody.
// - A body that changes takes the pages above the gate along, except while an account passes
//   through and when the administrator it passed for is back: the administrator's pages (the
//   portal making the account) stay, over a fresh home page.
// - The home page's "Sign Out" puts a fresh sign-in page in its place at once, before the
//   accounts have signed out; the events that follow keep it.

#include <QPointer>
#include <QWidget>

#include <optional>

#include "context.h"
#include "kovrel/cloud/client/user.h"
#include "pages/home_page.h"

class QVBoxLayout;

namespace kovrel::app {

class LoginOrRegister;

class AuthGate : public QWidget {
  Q_OBJECT

 public:
  // Follows the context's accounts and hands the context to every page it shows.
  explicit AuthGate(const AppContext& context, QWidget* parent = nullptr);

  // The body shown now: a LoginOrRegister or a HomePage.
  QWidget* body() const { return _body; }
  LoginOrRegister* loginOrRegister() const;
  HomePage* homePage() const;

  // Shows a fresh sign-in page in place of the home page.
  void showSignIn();
  // The same from any page pushed over the home route (a home page opened from a portal signs
  // out through it): the pushed pages go, and the gate at the bottom of the stack shows sign-in.
  static void showSignInFrom(QWidget* page);

 private:
  enum class PagesAbove { closed, kept };

  void _show(const std::optional<cloud::client::User>& user);
  void _showSignIn(PagesAbove pages);
  void _replaceBody(QWidget* body, PagesAbove pages);

  AppContext _context;
  QVBoxLayout* _layout = nullptr;
  QPointer<QWidget> _body;
  QString _shownUid;  // whose home page is shown; empty while none is
  QString _passingThroughFrom;  // whose home page was shown when an account began to pass through
};

}  // namespace kovrel::app
