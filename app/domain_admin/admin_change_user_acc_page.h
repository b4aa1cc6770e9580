#pragma once

// The portal's "Change User Account": every account record of the company in a table, one of which
// the administrator picks and opens in EditUserPage, and the company's switch for messaging with
// other companies ("Allow Cross-Domain Messaging", DomainRules' crossDomainMessaging).
//
// What always holds:
// - The table and the switch are read once, when the section is shown, side by side.
// - After a save in EditUserPage, the row and the record a further edit starts from hold the saved
//   values (a second edit must not write the old ones back).
// - The switch shows what is stored: a change shows at once and its write follows; a write that
//   fails puts the switch back and says "Could not save the setting".

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "domain_admin/account_records.h"

class QCheckBox;
class QPushButton;

namespace kovrel::toolkit {
class SelectableTable;
}

namespace kovrel::app {

class AdminChangeUserAccPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kSwitchLabel = "Allow Cross-Domain Messaging";
  static constexpr const char* kSwitchFailed = "Could not save the setting";
  static constexpr const char* kNoSelection = "Please select a user to edit";

  // The table's columns after "Select", and the record keys they show.
  static const QStringList& headings();
  static const std::vector<const char*>& columnKeys();

  explicit AdminChangeUserAccPage(const AppContext& context, QWidget* parent = nullptr);
  ~AdminChangeUserAccPage() override;

  const QString& domain() const { return _domain; }
  const std::vector<portal::AccountRecord>& users() const { return _users; }
  std::optional<int> selectedIndex() const;
  void select(int index);
  bool crossDomainMessaging() const { return _crossDomainMessaging; }
  // True once the users' read has ended (successfully or not), and once the switch's has.
  bool usersRead() const { return _usersRead; }
  bool settingRead() const { return _settingRead; }

  toolkit::SelectableTable* table() const { return _table; }
  QCheckBox* crossDomainCheckBox() const { return _checkBox; }
  QPushButton* editButton() const { return _editButton; }

  // What a click on the switch does.
  void changeCrossDomainMessaging(bool allowed);
  // "Edit": the selected record in EditUserPage, or the snack bar when none is selected.
  void navigateToEditUserPage();

 signals:
  void usersLoaded();
  void settingLoaded();
  // A write of the switch has ended (successfully or not).
  void settingWritten(bool stored);

 private:
  void _fetchCurrentUserDomain();
  QCoro::Task<void> _fetchUsers();
  QCoro::Task<void> _fetchCrossDomainMessagingSetting();
  QCoro::Task<void> _updateCrossDomainMessagingSetting(bool allowed);
  void _showSetting(bool allowed);
  void _takeSavedValues(const cloud::client::DocumentReference& record, const cloud::Map& saved);

  AppContext _context;
  QString _email;
  QString _domain;
  std::vector<portal::AccountRecord> _users;
  bool _crossDomainMessaging = false;
  bool _usersRead = false;
  bool _settingRead = false;

  toolkit::SelectableTable* _table = nullptr;
  QCheckBox* _checkBox = nullptr;
  QPushButton* _editButton = nullptr;
};

}  // namespace kovrel::app
