/*
 * Keeps one user's name and roles for the screens, filled by a single read or by live snapshots
 * and emptied when the user changes. All three paths end in _set, which stores the fields and
 * emits the signal, while `_uid` records whose fields they are.
 */
#include "services/controllers/user_controller.h"

#include <QPointer>

#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/document_snapshot.h"
#include "records/paths.h"
#include "records/user_record.h"

namespace kovrel::app {

UserController::UserController(const AppContext& context, QObject* parent)
    : QObject(parent), _auth(context.auth), _database(context.database) {
  connect(&_auth, &cloud::client::Auth::authStateChanged, this, &UserController::_onUserChanged);
}

QCoro::Task<void> UserController::loadCurrentUserDetails() {
  QPointer<UserController> self(this);
  const auto user = _auth.currentUser();
  if (!user) co_return;
  const auto record = co_await _database.doc(records::userRecordPath(user->uid, user->email)).get();
  if (!self) co_return;
  // The session may have changed during the read, so it is compared again before anything is
  // stored.
  const auto now = _auth.currentUser();
  if (!now || now->uid != user->uid) co_return;  // another user's details by now
  _uid = user->uid;
  if (!record.exists()) {
    _set(std::nullopt, false, false, false);
    co_return;
  }
  const records::UserRecord details = records::UserRecord::fromSnapshot(record);
  _set(details.firstName, details.isAdmin, details.isMaster, true);
}

void UserController::followRecord(const cloud::client::DocumentSnapshot& snapshot) {
  const auto user = _auth.currentUser();
  if (!user || !snapshot.exists() || snapshot.path() != records::userRecordPath(user->uid, user->email)) return;
  const records::UserRecord details = records::UserRecord::fromSnapshot(snapshot);
  // `_hasRecord` is compared too: after a load that found no record, the first snapshot counts as
  // a change even if name and flags are equal.
  if (_uid == user->uid && _hasRecord && _firstName == details.firstName && _isAdmin == details.isAdmin &&
      _isMaster == details.isMaster) {
    return;
  }
  _uid = user->uid;
  _set(details.firstName, details.isAdmin, details.isMaster, true);
}

void UserController::_onUserChanged(const std::optional<cloud::client::User>& user) {
  // A repeated announcement of the same user keeps the loaded fields.
  if (user && user->uid == _uid) return;
  _uid.clear();
  if (_firstName || _isAdmin || _isMaster || _hasRecord) _set(std::nullopt, false, false, false);
}

void UserController::_set(std::optional<QString> firstName, bool isAdmin, bool isMaster, bool hasRecord) {
  _firstName = std::move(firstName);
  _isAdmin = isAdmin;
  _isMaster = isMaster;
  _hasRecord = hasRecord;
  // Emitted last, so listeners never see a mix of old and new fields.
  emit changed();
}

}  // namespace kovrel::app
