#include "domain_admin/admin_change_user_acc_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

#include "domain_admin/edit_user_page.h"
#include "domain_admin/portal_parts.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/selectable_table.h"
#include "kovrel/toolkit/theme.h"
#include "records/domain_rules.h"
#include "records/fields.h"
#include "records/paths.h"
#include "records/user_record.h"

namespace kovrel::app {

namespace look = toolkit::theme;
using portal::console;

const QStringList& AdminChangeUserAccPage::headings() {
  static const QStringList kHeadings{QStringLiteral("First Name"), QStringLiteral("Middle Name"),
                                     QStringLiteral("Last Name"),  QStringLiteral("Email"),
                                     QStringLiteral("Mobile"),     QStringLiteral("Country")};
  return kHeadings;
}

const std::vector<const char*>& AdminChangeUserAccPage::columnKeys() {
  static const std::vector<const char*> kKeys{records::kFirstName, records::kMiddleName, records::kLastName,
                                              records::kEmail,     records::kMobile,     records::kCountry};
  return kKeys;
}

AdminChangeUserAccPage::AdminChangeUserAccPage(const AppContext& context, QWidget* parent)
    : QWidget(parent), _context(context) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new portal::TitleBar(portal::TitleBar::Style::section, QString(), this);
  auto* label = new QLabel(QString::fromLatin1(kSwitchLabel));
  QFont font = label->font();
  font.setPointSize(look::admin::kActionPoint);
  label->setFont(font);
  bar->addTrailing(label);
  _checkBox = new QCheckBox();
  _checkBox->setAccessibleName(QString::fromLatin1(kSwitchLabel));
  _checkBox->setCursor(Qt::PointingHandCursor);
  bar->addTrailing(_checkBox);
  // Only the administrator's clicks write; the value read at start is shown without a write.
  connect(_checkBox, &QCheckBox::clicked, this, [this](bool checked) { changeCrossDomainMessaging(checked); });
  _editButton = bar->addTextAction(QStringLiteral("Edit"), [this] { navigateToEditUserPage(); });
  column->addWidget(bar);

  _table = portal::accountTable(headings(), this);
  column->addWidget(_table, 1);

  _fetchCurrentUserDomain();
}

AdminChangeUserAccPage::~AdminChangeUserAccPage() = default;

std::optional<int> AdminChangeUserAccPage::selectedIndex() const { return _table->tableModel().selectedRow(); }

void AdminChangeUserAccPage::select(int index) { _table->tableModel().setSelected(index, true); }

void AdminChangeUserAccPage::_fetchCurrentUserDomain() {
  const auto user = _context.auth.currentUser();
  if (!user) return;
  if (user->email.isEmpty()) {
    console(QStringLiteral("Error fetching current user domain: the account has no e-mail address"));
    return;
  }
  _email = user->email;
  _domain = records::companyRoot(_email);
  _fetchUsers();
  _fetchCrossDomainMessagingSetting();
}

QCoro::Task<void> AdminChangeUserAccPage::_fetchUsers() {
  QPointer<AdminChangeUserAccPage> self(this);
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

QCoro::Task<void> AdminChangeUserAccPage::_fetchCrossDomainMessagingSetting() {
  QPointer<AdminChangeUserAccPage> self(this);
  cloud::client::Database& database = _context.database;
  try {
    const auto snapshot = co_await database.doc(records::domainRulesPath(_email)).get();
    if (!snapshot.exists()) throw std::runtime_error("the company has no rules");
    const cloud::Value* value = records::fields::find(snapshot.data(), records::kCrossDomainMessaging);
    if (!value) throw std::runtime_error("the rules hold no crossDomainMessaging");
    if (!value->isNull() && !value->isBool()) throw std::runtime_error("crossDomainMessaging is not a bool");
    if (self) _showSetting(value->isBool() && value->asBool());
  } catch (const std::exception& error) {
    console(QStringLiteral("Error fetching cross-domain messaging setting: ") + portal::errorText(error));
  }
  if (!self) co_return;
  _settingRead = true;
  emit settingLoaded();
}

void AdminChangeUserAccPage::_showSetting(bool allowed) {
  _crossDomainMessaging = allowed;
  const QSignalBlocker quiet(_checkBox);
  _checkBox->setChecked(allowed);
}

void AdminChangeUserAccPage::changeCrossDomainMessaging(bool allowed) {
  _showSetting(allowed);
  _updateCrossDomainMessagingSetting(allowed);
}

QCoro::Task<void> AdminChangeUserAccPage::_updateCrossDomainMessagingSetting(bool allowed) {
  QPointer<AdminChangeUserAccPage> self(this);
  cloud::client::Database& database = _context.database;
  cloud::Map update{{records::kCrossDomainMessaging, allowed}};
  try {
    if (_email.isEmpty()) throw std::runtime_error("nobody is signed in");
    co_await database.doc(records::domainRulesPath(_email)).set(std::move(update), true);
    if (self) emit settingWritten(true);
  } catch (const std::exception& error) {
    console(QStringLiteral("Error updating cross-domain messaging setting: ") + portal::errorText(error));
    if (!self) co_return;
    // Back to what is stored, unless a later change has been shown meanwhile.
    if (_crossDomainMessaging == allowed) _showSetting(!allowed);
    portal::showSnackBar(this, QString::fromLatin1(kSwitchFailed), _context.timers);
    emit settingWritten(false);
  }
}

void AdminChangeUserAccPage::navigateToEditUserPage() {
  const std::optional<int> selected = selectedIndex();
  if (!selected || *selected >= int(_users.size())) {
    portal::showSnackBar(this, QString::fromLatin1(kNoSelection), _context.timers);
    return;
  }
  auto* stack = toolkit::PageStack::of(this);
  if (!stack) return;
  QPointer<AdminChangeUserAccPage> self(this);
  const portal::AccountRecord& record = _users[size_t(*selected)];
  stack->push(new EditUserPage(_context, record, [self, reference = record.reference](const cloud::Map& saved) {
    if (self) self->_takeSavedValues(reference, saved);
  }));
}

void AdminChangeUserAccPage::_takeSavedValues(const cloud::client::DocumentReference& record, const cloud::Map& saved) {
  for (size_t i = 0; i < _users.size(); ++i) {
    if (!(_users[i].reference == record)) continue;
    for (const auto& [key, value] : saved) _users[i].data[key] = value;
    _table->tableModel().setRow(int(i), _users[i].texts(columnKeys()));
    return;
  }
}

}  // namespace kovrel::app
