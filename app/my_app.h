#pragma once

// The root screen: it owns the app-wide service registry for the program's lifetime and shows the
// home route, the authentication gate inside a tap area. The area gets only the taps that nothing
// inside the route takes (controls, and the pages' own tap handlers, keep theirs); each of those
// restarts the app-wide away timer. Pages and dialogs pushed on top of the route are outside it.

#include <QWidget>

#include <memory>

namespace kovrel::toolkit {
class ServiceRegistry;
class TapArea;
}  // namespace kovrel::toolkit

namespace kovrel::app {

class AuthGate;
class UserStatusService;

class MyApp : public QWidget {
  Q_OBJECT

 public:
  // Installs `registry` as the app-wide one; the gate follows the default cloud app.
  explicit MyApp(std::unique_ptr<toolkit::ServiceRegistry> registry, QWidget* parent = nullptr);
  // The same with a gate of the caller's (tests give one that follows their own app).
  MyApp(std::unique_ptr<toolkit::ServiceRegistry> registry, AuthGate* gate, QWidget* parent = nullptr);
  ~MyApp() override;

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

  std::unique_ptr<toolkit::ServiceRegistry> _registry;
  UserStatusService* _userStatusService = nullptr;
  toolkit::TapArea* _homeRoute = nullptr;
  AuthGate* _gate = nullptr;
  int _homeRouteTaps = 0;
};

}  // namespace kovrel::app
