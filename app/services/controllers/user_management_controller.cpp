#include "services/controllers/user_management_controller.h"

#include <QPointer>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/error.h"
#include "records/domain_rules.h"
#include "records/paths.h"

namespace kovrel::app {

namespace {

// A change of the contact list with nobody signed in (the session may have ended elsewhere a
// moment ago) fails rather than doing nothing, so the screen can say it was not made.
cloud::client::User signedIn(const cloud::client::Auth& auth) {
  auto user = auth.currentUser();
  if (!user) throw cloud::client::Exception(cloud::code::kUnauthenticated, "No user signed in.");
  return *std::move(user);
}

}  // namespace

UserManagementController::UserManagementController(const AppContext& context, QObject* parent)
    : QObject(parent), _auth(context.auth), _database(context.database) {}

QCoro::Task<void> UserManagementController::addUser(records::ContactEntry entry) {
  QPointer<UserManagementController> self(this);
  const auto user = signedIn(_auth);
  co_await _database.doc(records::contactEntryPath(user.uid, user.email, entry.uid)).set(entry.toMap());
  if (self) emit changed();
}

QCoro::Task<void> UserManagementController::removeUser(QString contactUid) {
  QPointer<UserManagementController> self(this);
  const auto user = signedIn(_auth);
  co_await _database.doc(records::contactEntryPath(user.uid, user.email, contactUid)).remove();
  if (self) emit changed();
}

QCoro::Task<bool> UserManagementController::isCrossDomainMessagingAllowed() {
  const auto user = _auth.currentUser();
  if (!user) co_return false;
  const auto snapshot = co_await _database.doc(records::domainRulesPath(user->email)).get();
  const auto rules = records::DomainRules::fromSnapshot(snapshot);
  co_return rules && rules->crossDomainMessaging;
}

}  // namespace kovrel::app
