#include "my_app.h"

#include <QLocale>
#include <QPalette>
#include <QVBoxLayout>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/tap_area.h"
#include "kovrel/toolkit/theme.h"
#include "pages/auth_gate.h"
#include "services/presence/user_status_service.h"

namespace kovrel::app {

MyApp::MyApp(const AppContext& context, std::unique_ptr<toolkit::ServiceRegistry> ownedServices, QWidget* parent)
    : QWidget(parent), _context(context), _ownedServices(std::move(ownedServices)) {
  // The program speaks English (United States) only; the window's caption is the runner's.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  _startPresence();
  // The pages paint only their own parts; the rest of the window is the theme's background.
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, toolkit::theme::current().background);
  setPalette(background);

  _gate = new AuthGate(_context);
  _pages = new toolkit::PageStack(this);
  _homeRoute = new toolkit::TapArea(_gate, [this] { _resetInactivityTimer(); });
  _pages->push(_homeRoute);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_pages);
  // A session that ends takes the pages opened for it along (the gate shows the sign-in page), but
  // not while an administrator makes a colleague's account, which signs that account out.
  connect(&_context.auth, &cloud::client::Auth::authStateChanged, this,
          [this](const std::optional<cloud::client::User>& user) {
            if (!user && !_context.auth.hasSessionAside()) _pages->popToFirst();
          });
}

MyApp::~MyApp() {
  _endPresence();
  // The screens look services up until they go, so they go before the services.
  delete _pages;
  _context.services.teardown();
}

void MyApp::_startPresence() {
  _userStatusService = &_context.services.lookup<UserStatusService>();
  _userStatusService->init();
}

void MyApp::_resetInactivityTimer() {
  ++_homeRouteTaps;
  _userStatusService->resetInactivityTimer();
}

void MyApp::_endPresence() {
  _userStatusService->dispose();
  delete _userStatusService;
  _userStatusService = nullptr;
}

}  // namespace kovrel::app
