/*
 * Keeps the signed-in user's presence up to date with two single-shot timers that follow one
 * another: the away timer's callback writes its status and arms the offline timer, whose callback
 * writes the last one. init() reads the company's minutes before it calls claimOnline(), so the
 * first away timer already runs with them. The status writes meet in _setUserStatus(), which looks
 * up the user at that moment; the timers and claimOnline() start it detached, while
 * updateUserStatus() gives its task to the caller.
 */
#include "services/presence/inactivity_service.h"

#include <QDebug>
#include <QPointer>

#include <chrono>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/error.h"
#include "records/domain_rules.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "services/async.h"

namespace kovrel::app {
namespace {

using cloud::client::Exception;

std::chrono::milliseconds minutes(int count) { return std::chrono::minutes(count); }

[[noreturn]] void noAddress() {
  throw Exception(cloud::code::kInvalidArgument, "the account has no e-mail address");
}

}  // namespace

InactivityService::InactivityService(const AppContext& context, QObject* parent)
    : QObject(parent), _auth(context.auth), _database(context.database), _timers(context.timers), _clock(context.clock) {}

InactivityService::~InactivityService() = default;

QCoro::Task<void> InactivityService::init() {
  // The service can be destroyed while the rules are being read, so this pointer, taken before the
  // co_await, tells afterwards whether members may still be touched.
  QPointer<InactivityService> self(this);
  co_await _fetchInactivityTimes();
  if (!self) co_return;
  claimOnline();
}

void InactivityService::claimOnline() {
  _setUserStatusDetached(records::status::kOnline);
  resetInactivityTimer();
}

QCoro::Task<void> InactivityService::_fetchInactivityTimes() {
  QPointer<InactivityService> self(this);
  const auto user = _auth.currentUser();
  if (!user) co_return;
  if (user->email.isEmpty()) noAddress();
  const auto snapshot = co_await _database.doc(records::domainRulesPath(user->email)).get();
  const auto rules = records::DomainRules::fromSnapshot(snapshot);
  // Leaving here keeps both minutes as they were.
  if (!self || !rules) co_return;
  // A bad value changes neither of the minutes.
  rules->requireValidMinutes();
  // Each key falls back by itself: with an awayTime of 3 and no inactiveTime the service runs on 3
  // and 10.
  _awayTime = rules->awayTime.value_or(kDefaultAwayTime);
  _inactiveTime = rules->inactiveTime.value_or(kDefaultInactiveTime);
}

void InactivityService::resetInactivityTimer() {
  // A pending offline timer belongs to an idle stretch that has just ended; left running, it would
  // write "offline" for a user who is active again.
  _offlineTimer.reset();
  _awayTimer = _timers.singleShot(minutes(_awayTime), [this] {
    _setUserStatusDetached(records::status::kAway);
    _startOfflineTimer();
  });
}

void InactivityService::_startOfflineTimer() {
  _offlineTimer = _timers.singleShot(minutes(_inactiveTime), [this] { _setUserStatusDetached(records::status::kOffline); });
}

QCoro::Task<void> InactivityService::_setUserStatus(QString status) {
  const auto user = _auth.currentUser();
  // Nothing for an account passing through while an administrator's session is aside.
  if (!user || _auth.hasSessionAside()) co_return;
  if (user->email.isEmpty()) noAddress();
  co_await _database.doc(records::userRecordPath(user->uid, user->email)).update(records::UserRecord::statusUpdate(status, _clock()));
}

void InactivityService::_setUserStatusDetached(const char* status) {
  startDetached(_setUserStatus(QString::fromLatin1(status)), QStringLiteral("Error updating user status: "));
}

QCoro::Task<void> InactivityService::updateUserStatus(QString status) {
  qInfo().noquote() << QStringLiteral("Manually updating user status to ") + status;
  // Started before the timers change: the write reads the signed-in user now.
  QCoro::Task<void> write = _setUserStatus(status);
  // Another status, such as "away", is written without touching the timers.
  if (status == QLatin1String(records::status::kOnline)) {
    resetInactivityTimer();
  } else if (status == QLatin1String(records::status::kOffline)) {
    dispose();
  }
  return write;
}

void InactivityService::dispose() {
  _awayTimer.reset();
  _offlineTimer.reset();
}

bool InactivityService::isAwayTimerActive() const { return _awayTimer && _awayTimer->isActive(); }

bool InactivityService::isOfflineTimerActive() const { return _offlineTimer && _offlineTimer->isActive(); }

}  // namespace kovrel::app
