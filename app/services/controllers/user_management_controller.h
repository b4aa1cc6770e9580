#pragma once

// The signed-in user's contact list (one entry per contact, keyed by the contact's uid) and the
// company's rule on messaging other companies. Holds no data of its own: every call reads the
// signed-in user, and listeners are told after each successful change of the list.

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "records/contact_entry.h"

namespace kovrel::app {

class UserManagementController : public QObject {
  Q_OBJECT

 public:
  explicit UserManagementController(const AppContext& context, QObject* parent = nullptr);

  // Makes `entry` the entry of its contact (replacing any earlier one); nothing with nobody signed
  // in.
  QCoro::Task<void> addUser(records::ContactEntry entry);
  // Removes the contact's entry (a missing one too); nothing with nobody signed in.
  QCoro::Task<void> removeUser(QString contactUid);
  // The company's crossDomainMessaging rule, read now: false without a user, a rules document or
  // the key. The one reading of the rule; the home page asks it too.
  QCoro::Task<bool> isCrossDomainMessagingAllowed();

 signals:
  void changed();

 private:
  cloud::client::Auth& _auth;
  cloud::client::Database& _database;
};

}  // namespace kovrel::app
