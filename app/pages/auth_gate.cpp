#include "pages/auth_gate.h"

#include <QMetaObject>
#include <QVBoxLayout>

#include <utility>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/toolkit/page_stack.h"
#include "pages/login_or_register.h"

namespace kovrel::app {

AuthGate::AuthGate(const AppContext& context, QWidget* parent)
    : QWidget(parent), _context(context), _layout(new QVBoxLayout(this)) {
  cloud::client::Auth& auth = _context.auth;
  _layout->setContentsMargins(0, 0, 0, 0);
  _replaceBody(new LoginOrRegister(_context, this), PagesAbove::closed);
  connect(&auth, &cloud::client::Auth::authStateChanged, this,
          [this](const std::optional<cloud::client::User>& user) { _show(user); });
  // Auth announces its first state right after it is made, which may have been long before this
  // gate existed; the current user, delivered from the event loop, stands in for that first event.
  QMetaObject::invokeMethod(
      this, [this, authentication = QPointer<cloud::client::Auth>(&auth)] {
        if (authentication) _show(authentication->currentUser());
      },
      Qt::QueuedConnection);
}

LoginOrRegister* AuthGate::loginOrRegister() const { return qobject_cast<LoginOrRegister*>(_body); }

HomePage* AuthGate::homePage() const { return qobject_cast<HomePage*>(_body); }

void AuthGate::showSignIn() {
  _passingThroughFrom.clear();
  _showSignIn(PagesAbove::closed);
}

void AuthGate::_showSignIn(PagesAbove pages) {
  _shownUid.clear();
  if (!loginOrRegister()) _replaceBody(new LoginOrRegister(_context, this), pages);
}

void AuthGate::showSignInFrom(QWidget* page) {
  toolkit::PageStack* stack = toolkit::PageStack::of(page);
  if (!stack || stack->depth() == 0) return;
  stack->popToFirst();
  QWidget* first = stack->page(0);
  auto* gate = qobject_cast<AuthGate*>(first);
  if (!gate) gate = first->findChild<AuthGate*>();
  if (gate) gate->showSignIn();
}

void AuthGate::_show(const std::optional<cloud::client::User>& user) {
  // An account passing through while an administrator makes it (its session aside) gets no home
  // page: the gate shows the sign-in switch until the administrator is back, and then a fresh
  // home page. The administrator's pages above the gate (the portal whose form makes the account)
  // stay where they are.
  if (_context.auth.hasSessionAside()) {
    if (_passingThroughFrom.isEmpty()) _passingThroughFrom = _shownUid;
    _showSignIn(PagesAbove::kept);
    return;
  }
  const QString returning = std::exchange(_passingThroughFrom, QString());
  if (!user) {
    showSignIn();
    return;
  }
  if (homePage() && _shownUid == user->uid) return;
  _shownUid = user->uid;
  const bool back = !returning.isEmpty() && returning == user->uid;
  _replaceBody(new HomePage(_context, [this] { showSignIn(); }, this), back ? PagesAbove::kept : PagesAbove::closed);
}

void AuthGate::_replaceBody(QWidget* body, PagesAbove pages) {
  // Another user, or nobody: the pages the previous one opened on top go with its screen.
  if (pages == PagesAbove::closed) {
    if (auto* stack = toolkit::PageStack::of(this)) stack->popToFirst();
  }
  // The event that replaces the body often comes from inside the old body (its sign-in or
  // sign-out call), so the old body goes once the event loop is back.
  if (_body) {
    _layout->removeWidget(_body);
    _body->hide();
    _body->deleteLater();
  }
  _body = body;
  _layout->addWidget(body);
  body->show();
}

}  // namespace kovrel::app
