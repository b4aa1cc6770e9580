#pragma once

// The app-wide presence service: "away" after the company's away time without a tap that reaches
// the root screen's home route, "offline" after the inactive time that follows (or that follows
// minimising the window), "online" when the window comes back. It writes the `status` key of the
// signed-in user's record, whoever is signed in at the moment of the write; with nobody signed in
// it writes nothing.
//
// What always holds:
// - The company's minutes are read once, for the user signed in when the service is made; 5 and
//   15 whenever the rules cannot be used. Until they are read, every timer operation does nothing.
// - At most one away timer and one offline timer run; starting either cancels the one it
//   replaces, so no forgotten timer can write "offline" for a user who came back.
// - Every failure ends as a console line; nothing here throws to its callers.

#include <QObject>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/toolkit/clock.h"
#include "kovrel/toolkit/lifecycle.h"

namespace kovrel::app {

class UserStatusService : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultAwayTime = 5;
  static constexpr int kDefaultInactiveTime = 15;

  // Starts reading the minutes (not awaited) and follows the app's lifecycle.
  explicit UserStatusService(const AppContext& context, QObject* parent = nullptr);
  ~UserStatusService() override;

  // Restarts the timers once the minutes are known; before that nothing (they start by themselves
  // when the minutes arrive).
  void init();
  // A tap on the home route: restarts the away timer, cancels a pending "offline".
  void resetInactivityTimer();
  // Writes `status` for the signed-in user (set with merge, the one key); failures are printed.
  QCoro::Task<void> updateUserStatus(QString status);
  // Cancels both timers and stops following the lifecycle.
  void dispose();

  bool timersInitialized() const { return _timersInitialized; }
  int awayTime() const { return _awayTime; }
  int inactiveTime() const { return _inactiveTime; }
  bool isAwayTimerActive() const;
  bool isOfflineTimerActive() const;

 signals:
  // The minutes are known and the timers have started.
  void timersReady();

 private:
  QCoro::Task<void> _initializeTimers();
  void _useMinutes(int awayTime, int inactiveTime);
  void _startOfflineTimer();
  void _onLifecycleChanged(toolkit::AppLifecycleState state);

  cloud::client::Auth& _auth;
  cloud::client::Database& _database;
  toolkit::Timers& _timers;
  toolkit::LifecycleObserver& _lifecycle;
  std::unique_ptr<toolkit::Timer> _awayTimer;
  std::unique_ptr<toolkit::Timer> _offlineTimer;
  int _awayTime = kDefaultAwayTime;
  int _inactiveTime = kDefaultInactiveTime;
  bool _timersInitialized = false;
  bool _disposed = false;
};

}  // namespace kovrel::app
