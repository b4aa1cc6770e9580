/*
 * Writes the signed-in user's status when the app sits idle, is minimised or comes back. The
 * constructor starts reading the company's minutes and subscribes to the lifecycle; until
 * _useMinutes() sets _timersInitialized, init(), taps and lifecycle changes have no effect. From
 * then on the away timer arms the offline timer from its callback, while a paused app arms the
 * offline timer directly.
 */
#include "services/presence/user_status_service.h"

#include <QDebug>
#include <QPointer>

#include <chrono>
#include <exception>
#include <stdexcept>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "records/describe.h"
#include "records/domain_rules.h"
#include "records/paths.h"
#include "records/user_record.h"

namespace kovrel::app {
namespace {

void console(const QString& line) { qInfo().noquote() << line; }

std::chrono::milliseconds minutes(int count) { return std::chrono::minutes(count); }

}  // namespace

UserStatusService::UserStatusService(const AppContext& context, QObject* parent)
    : QObject(parent),
      _auth(context.auth),
      _database(context.database),
      _timers(context.timers),
      _lifecycle(context.lifecycle) {
  // The coroutine runs inside the constructor up to its first suspension. With nobody signed in it
  // never suspends, so timersReady is emitted before anyone can connect to it; a listener has to
  // ask timersInitialized() first.
  _initializeTimers();
  connect(&_lifecycle, &toolkit::LifecycleObserver::stateChanged, this, &UserStatusService::_onLifecycleChanged);
}

UserStatusService::~UserStatusService() = default;

QCoro::Task<void> UserStatusService::_initializeTimers() {
  QPointer<UserStatusService> self(this);
  int awayTime = kDefaultAwayTime;
  int inactiveTime = kDefaultInactiveTime;
  try {
    const auto user = _auth.currentUser();
    if (!user) throw std::runtime_error("nobody is signed in");
    if (user->email.isEmpty()) throw std::runtime_error("the account has no e-mail address");
    const auto snapshot = co_await _database.doc(records::domainRulesPath(user->email)).get();
    if (!self) co_return;
    if (snapshot.exists() && !snapshot.data().empty()) {
      console(QStringLiteral("MasterAdminControl exists: true"));
      console(QStringLiteral("MasterAdminControl data: ") + records::describe(snapshot.data()));
      const records::DomainRules rules = records::DomainRules::fromMap(snapshot.data());
      rules.requireValidMinutes();
      // Both keys or neither: an awayTime of 3 without an inactiveTime gives 5 and 15, unlike
      // InactivityService, which fills in each key alone.
      if (rules.awayTime && rules.inactiveTime) {
        awayTime = *rules.awayTime;
        inactiveTime = *rules.inactiveTime;
        console(QStringLiteral("Away time: %1, Inactive time: %2").arg(awayTime).arg(inactiveTime));
      } else {
        console(QStringLiteral("Required fields are missing in MasterAdminControl. Using default values."));
      }
    } else {
      console(QStringLiteral("MasterAdminControl does not exist or has no data. Using default values."));
    }
  } catch (const std::exception& error) {
    awayTime = kDefaultAwayTime;
    inactiveTime = kDefaultInactiveTime;
    console(QStringLiteral("Error in _initializeTimers: ") + QString::fromUtf8(error.what()) +
            QStringLiteral(". Using default values."));
  }
  // A failed read lands in the catch block without passing the check inside the try, so the object
  // may be gone here. That is why the minutes are gathered in locals until this point.
  if (!self) co_return;
  _useMinutes(awayTime, inactiveTime);
}

void UserStatusService::_useMinutes(int awayTime, int inactiveTime) {
  _awayTime = awayTime;
  _inactiveTime = inactiveTime;
  // Must come before the call below, which returns at once while this is false.
  _timersInitialized = true;
  resetInactivityTimer();
  emit timersReady();
}

void UserStatusService::init() {
  if (_timersInitialized) resetInactivityTimer();
}

void UserStatusService::resetInactivityTimer() {
  if (!_timersInitialized || _disposed) return;
  _offlineTimer.reset();
  // With 5 and 15 minutes, a user idle from 12:00 is written "away" at 12:05 and "offline" at
  // 12:20. A tap at 12:10 drops the pending offline timer and starts the five minutes again.
  _awayTimer = _timers.singleShot(minutes(_awayTime), [this] {
    updateUserStatus(QString::fromLatin1(records::status::kAway));
    _startOfflineTimer();
  });
}

void UserStatusService::_startOfflineTimer() {
  // Replacing the timer cancels the one it replaces.
  _offlineTimer = _timers.singleShot(minutes(_inactiveTime),
                                     [this] { updateUserStatus(QString::fromLatin1(records::status::kOffline)); });
}

QCoro::Task<void> UserStatusService::updateUserStatus(QString status) {
  const auto user = _auth.currentUser();
  // Nothing for an account passing through while an administrator's session is aside.
  if (!user || _auth.hasSessionAside()) co_return;
  try {
    if (user->email.isEmpty()) throw std::runtime_error("the account has no e-mail address");
    co_await _database.doc(records::userRecordPath(user->uid, user->email)).set(records::UserRecord::statusOnly(status), true);
    console(QStringLiteral("User status updated in kovrel-cloud"));
  } catch (const std::exception& error) {
    console(QStringLiteral("Error updating user status: ") + QString::fromUtf8(error.what()));
  }
}

void UserStatusService::_onLifecycleChanged(toolkit::AppLifecycleState state) {
  if (!_timersInitialized || _disposed) return;
  switch (state) {
    case toolkit::AppLifecycleState::paused:
      _startOfflineTimer();
      break;
    case toolkit::AppLifecycleState::resumed:
      resetInactivityTimer();
      updateUserStatus(QString::fromLatin1(records::status::kOnline));
      break;
    case toolkit::AppLifecycleState::detached:
      break;
  }
}

void UserStatusService::dispose() {
  // The flag also covers a read of the minutes that is still under way: when it ends,
  // resetInactivityTimer() finds the flag set and starts nothing.
  _disposed = true;
  _awayTimer.reset();
  _offlineTimer.reset();
  disconnect(&_lifecycle, nullptr, this, nullptr);
}

bool UserStatusService::isAwayTimerActive() const { return _awayTimer && _awayTimer->isActive(); }

bool UserStatusService::isOfflineTimerActive() const { return _offlineTimer && _offlineTimer->isActive(); }

}  // namespace kovrel::app
