#include "domain_admin/admin_block_del_user_page.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "domain_admin/portal_parts.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/selectable_table.h"
#include "records/paths.h"
#include "records/user_record.h"

namespace kovrel::app {

using portal::console;

AdminBlockDelUserPage::ActionTexts AdminBlockDelUserPage::textsOf(Action action, const QString& email) {
  switch (action) {
    case Action::block:
      return {QStringLiteral("Block"),
              QStringLiteral("Please select a user to block"),
              QStringLiteral("You cannot block your own account"),
              QStringLiteral("Block User"),
              QStringLiteral("Are you sure you want to block ") + email + '?',
              email + QStringLiteral(" has been blocked"),
              QStringLiteral("Error blocking user: ")};
    case Action::unblock:
      return {QStringLiteral("Unblock"),
              QStringLiteral("Please select a user to unblock"),
              QString(),
              QStringLiteral("Unblock User"),
              QStringLiteral("Are you sure you want to unblock ") + email + '?',
              email + QStringLiteral(" has been unblocked"),
              QStringLiteral("Error unblocking user: ")};
    case Action::remove:
      return {QStringLiteral("Delete"),
              QStringLiteral("Please select a user to delete"),
              QStringLiteral("You cannot delete your own account"),
              QStringLiteral("Delete User"),
              QStringLiteral("Are you sure you want to delete ") + email +
                  QStringLiteral("? This action cannot be undone. ") + email +
                  QStringLiteral("'s data will be erased permanently."),
              email + QStringLiteral(" has been deleted"),
              QStringLiteral("Error deleting user: ")};
  }
  return {};
}

const QStringList& AdminBlockDelUserPage::headings() {
  static const QStringList kHeadings{QStringLiteral("First Name"), QStringLiteral("Middle Name"),
                                     QStringLiteral("Last Name"), QStringLiteral("Email")};
  return kHeadings;
}

const std::vector<const char*>& AdminBlockDelUserPage::columnKeys() {
  static const std::vector<const char*> kKeys{records::kFirstName, records::kMiddleName, records::kLastName,
                                              records::kEmail};
  return kKeys;
}

AdminBlockDelUserPage::AdminBlockDelUserPage(const AppContext& context, QWidget* parent)
    : QWidget(parent), _context(context) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new portal::TitleBar(portal::TitleBar::Style::section, QString(), this);
  _blockButton = bar->addTextAction(textsOf(Action::block, {}).button, [this] { blockUser(); });
  _deleteButton = bar->addTextAction(textsOf(Action::remove, {}).button, [this] { deleteUser(); });
  _unblockButton = bar->addTextAction(textsOf(Action::unblock, {}).button, [this] { unblockUser(); });
  column->addWidget(bar);
  _table = portal::accountTable(headings(), this);
  column->addWidget(_table, 1);
  _fetchCurrentUserDomain();
}

AdminBlockDelUserPage::~AdminBlockDelUserPage() = default;

QPushButton* AdminBlockDelUserPage::button(Action action) const {
  switch (action) {
    case Action::block: return _blockButton;
    case Action::unblock: return _unblockButton;
    case Action::remove: return _deleteButton;
  }
  return nullptr;
}

std::optional<int> AdminBlockDelUserPage::selectedIndex() const { return _table->tableModel().selectedRow(); }

void AdminBlockDelUserPage::select(int index) { _table->tableModel().setSelected(index, true); }

void AdminBlockDelUserPage::_fetchCurrentUserDomain() {
  const auto user = _context.auth.currentUser();
  if (!user) return;
  if (user->email.isEmpty()) {
    console(QStringLiteral("Error fetching current user domain: the account has no e-mail address"));
    return;
  }
  _email = user->email;
  _domain = records::companyRoot(_email);
  _fetchUsers();
}

QCoro::Task<void> AdminBlockDelUserPage::_fetchUsers() {
  QPointer<AdminBlockDelUserPage> self(this);
  cloud::client::Database& database = _context.database;
  try {
    std::vector<portal::AccountRecord> users = co_await portal::fetchAccountRecords(database, _email);
    if (!self) co_return;
    std::vector<QStringList> rows = portal::tableRows(users, columnKeys());
    _users = std::move(users);
    _table->tableModel().setRows(std::move(rows));
  } catch (const std::exception& error) {
    console(QStringLiteral("Error fetching users: ") + portal::errorText(error));
  }
  if (!self) co_return;
  _usersRead = true;
  emit usersLoaded();
}

void AdminBlockDelUserPage::blockUser() { _ask(Action::block); }
void AdminBlockDelUserPage::unblockUser() { _ask(Action::unblock); }
void AdminBlockDelUserPage::deleteUser() { _ask(Action::remove); }

void AdminBlockDelUserPage::_ask(Action action) {
  const std::optional<int> selected = selectedIndex();
  if (!selected || *selected >= int(_users.size())) {
    portal::showSnackBar(this, textsOf(action, {}).missingSelection, _context.timers);
    return;
  }
  const portal::AccountRecord target = _users[size_t(*selected)];
  const QString email = target.text(records::kEmail);
  const ActionTexts texts = textsOf(action, email);
  if (!texts.ownAccount.isEmpty() && !email.isEmpty() && email.compare(_email, Qt::CaseInsensitive) == 0) {
    portal::showSnackBar(this, texts.ownAccount, _context.timers);
    return;
  }
  QPointer<AdminBlockDelUserPage> self(this);
  _showConfirmationDialog(
      texts.question,
      [self, action, target] {
        if (self) self->_confirm(action, target);
      },
      texts.title);
}

void AdminBlockDelUserPage::_showConfirmationDialog(const QString& question, std::function<void()> action,
                                                    const QString& title) {
  auto* dialog = new portal::PortalDialog(title, question);
  dialog->addButton(QStringLiteral("Cancel"), [dialog] { dialog->reject(); });
  // "Confirm" runs the action and leaves the dialog open: the action closes it once it succeeded.
  dialog->addButton(QStringLiteral("Confirm"), std::move(action));
  _dialog = dialog;
  toolkit::openInWindow(dialog, this);
}

QCoro::Task<void> AdminBlockDelUserPage::_confirm(Action action, portal::AccountRecord target) {
  // The call is not made twice for one confirmation.
  if (_running) co_return;
  QPointer<AdminBlockDelUserPage> self(this);
  QPointer<portal::PortalDialog> dialog(_dialog);
  cloud::client::Functions& functions = _context.functions;
  const QString email = target.text(records::kEmail);
  const ActionTexts texts = textsOf(action, email);
  _running = true;
  try {
    co_await portal::callAccountAction(functions, action, email);
  } catch (const std::exception& error) {
    const QString text = texts.failurePrefix + portal::errorText(error);
    console(text);
    if (!self) co_return;
    _running = false;
    portal::showSnackBar(this, text, _context.timers);
    emit actionEnded(false);
    co_return;
  }
  if (!self) co_return;
  _running = false;
  if (action == Action::remove) {
    for (size_t i = 0; i < _users.size(); ++i) {
      if (!(_users[i].reference == target.reference)) continue;
      _users.erase(_users.begin() + std::ptrdiff_t(i));
      _table->tableModel().removeRows(int(i), 1);
      break;
    }
    _table->tableModel().clearSelection();
  }
  if (dialog) dialog->accept();
  portal::showSnackBar(this, texts.success, _context.timers);
  emit actionEnded(true);
}

}  // namespace kovrel::app
