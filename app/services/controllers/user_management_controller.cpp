#include "services/controllers/user_management_controller.h"

#include <QPointer>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "records/user_record.h"

namespace kovrel::app {

UserManagementController::UserManagementController(const AppContext& context, QObject* parent)
    : QObject(parent), _auth(context.auth), _database(context.database) {}

QCoro::Task<void> UserManagementController::addUser(QString contactUid, cloud::Map entry) {
  QPointer<UserManagementController> self(this);
  const auto user = _auth.currentUser();
  if (!user) co_return;
  co_await _database.doc(records::contactEntryPath(user->uid, user->email, contactUid)).set(std::move(entry));
  if (self) emit changed();
}

QCoro::Task<void> UserManagementController::removeUser(QString contactUid) {
  QPointer<UserManagementController> self(this);
  const auto user = _auth.currentUser();
  if (!user) co_return;
  co_await _database.doc(records::contactEntryPath(user->uid, user->email, contactUid)).remove();
  if (self) emit changed();
}

QCoro::Task<bool> UserManagementController::isCrossDomainMessagingAllowed() {
  const auto user = _auth.currentUser();
  if (!user) co_return false;
  const auto rules = co_await _database.doc(records::domainRulesPath(user->email)).get();
  const cloud::Value* allowed = rules.get(records::kCrossDomainMessaging);
  co_return allowed && allowed->isBool() && allowed->asBool();
}

}  // namespace kovrel::app
