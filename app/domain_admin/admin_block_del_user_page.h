#pragma once

// The portal's "Block/Unblock/Delete User": the company's accounts in a table; the administrator
// picks one, confirms, and the server's function blocks, unblocks or deletes it. The functions make
// every write that follows (isBlocked, and for a deleted account its record, contacts and
// picture); the page writes no record itself.
//
// What always holds:
// - Nobody blocks or deletes their own account: the page refuses before any call (addresses
//   compared without regard to letter case), and the server refuses too.
// - "Confirm" runs its action once: a press while the call runs does nothing. A failure leaves the
//   dialog open, so the administrator can confirm again or cancel.
// - After a delete the row goes and nothing stays selected; after a block or an unblock the list
//   stays as it is, the same row selected.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "domain_admin/account_records.h"
#include "domain_admin/admin_functions.h"
#include "domain_admin/portal_parts.h"

class QPushButton;

namespace kovrel::toolkit {
class SelectableTable;
}

namespace kovrel::app {

class AdminBlockDelUserPage : public QWidget {
  Q_OBJECT

 public:
  using Action = portal::AccountAction;

  // What an action shows, for the account `email`.
  struct ActionTexts {
    QString button;
    QString missingSelection;
    QString ownAccount;  // empty: the action may be applied to one's own account
    QString title;
    QString question;
    QString success;
    QString failurePrefix;
  };
  static ActionTexts textsOf(Action action, const QString& email);

  // The table's columns after "Select", and the record keys they show.
  static const QStringList& headings();
  static const std::vector<const char*>& columnKeys();

  explicit AdminBlockDelUserPage(const AppContext& context, QWidget* parent = nullptr);
  ~AdminBlockDelUserPage() override;

  const QString& domain() const { return _domain; }
  const std::vector<portal::AccountRecord>& users() const { return _users; }
  bool usersRead() const { return _usersRead; }
  std::optional<int> selectedIndex() const;
  void select(int index);

  toolkit::SelectableTable* table() const { return _table; }
  QPushButton* button(Action action) const;
  // The confirmation shown now, if any.
  portal::PortalDialog* confirmationDialog() const { return _dialog; }
  bool isActionRunning() const { return _running; }

  // The app bar's three buttons.
  void blockUser();
  void unblockUser();
  void deleteUser();

 signals:
  void usersLoaded();
  // The confirmed action has ended.
  void actionEnded(bool succeeded);

 private:
  void _fetchCurrentUserDomain();
  QCoro::Task<void> _fetchUsers();
  void _ask(Action action);
  void _showConfirmationDialog(const QString& question, std::function<void()> action, const QString& title);
  QCoro::Task<void> _confirm(Action action, portal::AccountRecord target);

  AppContext _context;
  QString _email;
  QString _domain;
  std::vector<portal::AccountRecord> _users;
  bool _usersRead = false;
  bool _running = false;

  toolkit::SelectableTable* _table = nullptr;
  QPushButton* _blockButton = nullptr;
  QPushButton* _deleteButton = nullptr;
  QPushButton* _unblockButton = nullptr;
  QPointer<portal::PortalDialog> _dialog;
};

}  // namespace kovrel::app
