#include "pages/login_or_register.h"

#include <QVBoxLayout>

#include "pages/login_page.h"
#include "pages/register_page.h"

namespace kovrel::app {

LoginOrRegister::LoginOrRegister(const AppContext& context, QWidget* parent)
    : QWidget(parent), _context(context), _layout(new QVBoxLayout(this)) {
  _layout->setContentsMargins(0, 0, 0, 0);
  _build();
}

void LoginOrRegister::togglePages() {
  _showLoginPage = !_showLoginPage;
  _build();
}

void LoginOrRegister::_build() {
  // The page that asked for the swap is still inside its own handler: it goes once that returns.
  if (_page) {
    _layout->removeWidget(_page);
    _page->hide();
    _page->deleteLater();
  }
  auto toggle = [self = QPointer<LoginOrRegister>(this)] {
    if (self) self->togglePages();
  };
  if (_showLoginPage) {
    _page = new LoginPage(_context, toggle, this);
  } else {
    _page = new RegisterPage(_context, toggle, this);
  }
  _layout->addWidget(_page);
  _page->show();
}

}  // namespace kovrel::app
