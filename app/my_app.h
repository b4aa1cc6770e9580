#pragma once

// The root screen: a page stack whose first page is the home route, the authentication gate inside
// a tap area, and the end of the context's app-wide services with itself. The area gets only the
// taps that nothing inside the route takes (controls, and the pages' own tap handlers, keep
// theirs); each of those restarts the app-wide away timer. Pages pushed on top of the route (the
// chats, the portals and the pages they open) and dialogs are outside it; a session that ends takes
// the pushed pages along, and the gate beneath shows the sign-in page.

#include <QWidget>

#include <memory>

#include "context.h"

namespace kovrel::toolkit {
class PageStack;
class ServiceRegistry;
class TapArea;
}  // namespace kovrel::toolkit

namespace kovrel::app {

class AuthGate;
class UserStatusService;

class MyApp : public QWidget {
  Q_OBJECT

 public:
  // `ownedServices`, when given, is the registry of `context.services`, which the root then owns.
  explicit MyApp(const AppContext& context, std::unique_ptr<toolkit::ServiceRegistry> ownedServices = nullptr,
                 QWidget* parent = nullptr);
  ~MyApp() override;

  toolkit::PageStack* pages() const { return _pages; }
  toolkit::TapArea* homeRoute() const { return _homeRoute; }
  AuthGate* gate() const { return _gate; }
  // How many taps reached the home route's tap area.
  int homeRouteTaps() const { return _homeRouteTaps; }
  UserStatusService& userStatusService() const { return *_userStatusService; }

 private:
  // The app-wide presence service starts when the root starts, restarts its away timer on each
  // tap of the home route, and ends with the root (the registry leaves it to the root).
  void _startPresence();
  void _resetInactivityTimer();
  void _endPresence();

  AppContext _context;
  std::unique_ptr<toolkit::ServiceRegistry> _ownedServices;
  UserStatusService* _userStatusService = nullptr;
  toolkit::PageStack* _pages = nullptr;
  toolkit::TapArea* _homeRoute = nullptr;
  AuthGate* _gate = nullptr;
  int _homeRouteTaps = 0;
};

}  // namespace kovrel::app
