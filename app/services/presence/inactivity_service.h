#pragma once

// The home page's own presence timers: "online" when the page starts, "away" after its away time
// without a tap or drag on the page, "offline" after the inactive time that follows, and whatever
// the page asks for when the window is minimised, restored or closed and at sign-out. Each write
// updates `status` and `lastLogin` of the signed-in user's record; with nobody signed in it writes
// nothing.
//
// What always holds:
// - The minutes are 5 and 10 until init() has read the company's rules; a rules key that is
//   missing or null gives its default, a rules document that is missing keeps the minutes.
// - At most one away timer and one offline timer run; "offline" and dispose() stop both,
//   "online" and every tap restart the away timer.
// - Failures are not caught here: init() fails with them (before anything is written), and a
//   status write fails alone (the caller says where its failure goes); the timers go on.

#include <QObject>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/toolkit/clock.h"

namespace kovrel::app {

class InactivityService : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultAwayTime = 5;
  static constexpr int kDefaultInactiveTime = 10;

  explicit InactivityService(const AppContext& context, QObject* parent = nullptr);
  ~InactivityService() override;

  // Reads the company's minutes, writes "online" (not awaited) and starts the away timer.
  QCoro::Task<void> init();
  void resetInactivityTimer();
  // Writes `status` now; "online" then restarts the away timer and "offline" stops both timers.
  // The returned task is that write: the caller awaits it or hands it on.
  QCoro::Task<void> updateUserStatus(QString status);
  // Writes "online" (not awaited) and restarts the away timer, as the start does, without the
  // console line of a status that the page asks for.
  void claimOnline();
  void dispose();

  int awayTime() const { return _awayTime; }
  int inactiveTime() const { return _inactiveTime; }
  bool isAwayTimerActive() const;
  bool isOfflineTimerActive() const;

 private:
  QCoro::Task<void> _fetchInactivityTimes();
  QCoro::Task<void> _setUserStatus(QString status);
  void _startOfflineTimer();
  // A write that the timers start: nobody awaits it, its failure is a console line.
  void _setUserStatusDetached(const char* status);

  cloud::client::Auth& _auth;
  cloud::client::Database& _database;
  toolkit::Timers& _timers;
  TimestampSource _clock;
  std::unique_ptr<toolkit::Timer> _awayTimer;
  std::unique_ptr<toolkit::Timer> _offlineTimer;
  int _awayTime = kDefaultAwayTime;
  int _inactiveTime = kDefaultInactiveTime;
};

}  // namespace kovrel::app
