#include "services/auth/auth_gate.h"

#include <QMetaObject>
#include <QVBoxLayout>

#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "pages/signed_in_page.h"
#include "services/auth/login_or_register.h"

namespace kovrel::app {

AuthGate::AuthGate(QWidget* parent) : AuthGate(cloud::client::App::instance().auth(), parent) {}

AuthGate::AuthGate(cloud::client::Auth& auth, QWidget* parent) : QWidget(parent), _layout(new QVBoxLayout(this)) {
  _layout->setContentsMargins(0, 0, 0, 0);
  _replaceBody(new LoginOrRegister(this));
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

SignedInPage* AuthGate::signedInPage() const { return qobject_cast<SignedInPage*>(_body); }

void AuthGate::_show(const std::optional<cloud::client::User>& user) {
  if (!user) {
    if (!loginOrRegister()) _replaceBody(new LoginOrRegister(this));
    return;
  }
  if (SignedInPage* shown = signedInPage(); shown && shown->user().uid == user->uid) return;
  _replaceBody(new SignedInPage(*user, this));
}

void AuthGate::_replaceBody(QWidget* body) {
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
