#pragma once

// What the screens share about the signed-in user: the first name and the two role flags of its
// account record, as the home page's welcome line and menu show them.
//
// What always holds:
// - The fields belong to the user signed in now, or are empty: when the signed-in user changes,
//   they are cleared at once (and listeners told), and a load that completes for a user who is
//   no longer signed in is dropped.
// - Listeners are told after every successful load; a failed load keeps the fields.
// - A screen that follows the signed-in user's record live hands each snapshot to
//   followRecord(), so that the fields follow the record too (listeners told only when they
//   change).

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/cloud/client/user.h"

namespace kovrel::cloud::client {
class DocumentSnapshot;
}

namespace kovrel::app {

class UserController : public QObject {
  Q_OBJECT

 public:
  explicit UserController(const AppContext& context, QObject* parent = nullptr);

  // Reads the signed-in user's record once; with nobody signed in nothing. A missing record
  // gives no name and both flags false. A failed read fails the task.
  QCoro::Task<void> loadCurrentUserDetails();

  // The signed-in user's record as a live subscription delivered it; a record of anyone else, or
  // one that does not exist, changes nothing.
  void followRecord(const cloud::client::DocumentSnapshot& snapshot);

  const std::optional<QString>& firstName() const { return _firstName; }
  bool isAdmin() const { return _isAdmin; }
  bool isMaster() const { return _isMaster; }
  // Whether the fields come from a record of the signed-in user (false until a load has found
  // one, and after a load that found none).
  bool hasRecord() const { return _hasRecord; }

 signals:
  void changed();

 private:
  void _onUserChanged(const std::optional<cloud::client::User>& user);
  void _set(std::optional<QString> firstName, bool isAdmin, bool isMaster, bool hasRecord);

  cloud::client::Auth& _auth;
  cloud::client::Database& _database;
  QString _uid;  // whose fields these are; empty while nobody's
  std::optional<QString> _firstName;
  bool _isAdmin = false;
  bool _isMaster = false;
  bool _hasRecord = false;
};

}  // namespace kovrel::app
