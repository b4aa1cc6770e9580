#pragma once

// The companies' administrators, for the master administrator to pick one and open the rules
// editor for that administrator's company. The records come from one read of every account record
// collection ("uids", as a collection group, asked for administrators only); each record is
// checked here as well, so a record that is no administrator's is never listed.
//
// A kept record without an address to list it by is skipped with a console line naming its path;
// the other administrators are listed. The rows are read once per page.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "master_admin/domain_admin_row.h"

class QStackedWidget;
class QToolButton;

namespace kovrel::cloud::client {
class DocumentSnapshot;
}

namespace kovrel::toolkit {
class SelectableTable;
}

namespace kovrel::app {

class DomainControlPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Domain Control";
  static constexpr const char* kNoSelection = "Please select a user to edit";
  static constexpr const char* kSkippedPrefix = "Skipped record without e-mail: ";

  // The table's columns after "Select".
  static const QStringList& headings();
  // The listed administrators of `records`, in their order, with the console lines of the fetch.
  static std::vector<DomainAdminRow> rowsOf(const std::vector<cloud::client::DocumentSnapshot>& records);

  explicit DomainControlPage(const AppContext& context, QWidget* parent = nullptr);
  ~DomainControlPage() override;

  bool isLoading() const { return _loading; }
  const std::vector<DomainAdminRow>& rows() const { return _rows; }
  std::optional<int> selectedIndex() const;
  void select(int index);

  toolkit::SelectableTable* table() const { return _table; }
  QToolButton* editButton() const { return _editButton; }

  // The edit button: the rules editor for the selected administrator's company.
  void editSelectedAdmin();

 signals:
  void loaded();

 private:
  QCoro::Task<void> _fetchAllUsers();

  AppContext _context;
  std::vector<DomainAdminRow> _rows;
  bool _loading = true;

  QToolButton* _editButton = nullptr;
  QStackedWidget* _body = nullptr;
  QWidget* _spinner = nullptr;
  toolkit::SelectableTable* _table = nullptr;
};

}  // namespace kovrel::app
