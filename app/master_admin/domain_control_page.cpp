/*
 * Fetches the administrators' records once, shows them in a single-selection table and opens the
 * rules editor for the selected one. The constructor builds the bar, the spinner and the table,
 * then starts the fetch, which swaps the spinner for the table when it ends, with or without rows.
 * The row list and the table are filled together from the same data, so an index in the table is
 * also an index in the row list. Editing relies on that to find the record behind the selection.
 */
#include "master_admin/domain_control_page.h"

#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

#include "components/icons.h"
#include "domain_admin/portal_parts.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/selectable_table.h"
#include "kovrel/toolkit/theme.h"
#include "master_admin/edit_domain_rules_page.h"
#include "records/user_record.h"

namespace kovrel::app {

namespace look = toolkit::theme;
using portal::console;

namespace {

// Every account record collection is named so.
constexpr const char* kRecordCollection = "uids";

}  // namespace

const QStringList& DomainControlPage::headings() {
  static const QStringList kHeadings{QStringLiteral("Domain Admin"), QStringLiteral("Domain"),
                                     QStringLiteral("First Name"),   QStringLiteral("Middle Name"),
                                     QStringLiteral("Last Name"),    QStringLiteral("Email"),
                                     QStringLiteral("Mobile"),       QStringLiteral("Country"),
                                     QStringLiteral("UID")};
  return kHeadings;
}

// Filters and converts in one pass, keeping the order of the input. Of four records, one not an
// administrator's and one without a usable address, two rows come back: the first is dropped
// silently, the second with a console line.
std::vector<DomainAdminRow> DomainControlPage::rowsOf(const std::vector<cloud::client::DocumentSnapshot>& records) {
  std::vector<DomainAdminRow> rows;
  for (const auto& record : records) {
    const cloud::Map& data = record.data();
    if (!DomainAdminRow::isListed(data)) continue;
    std::optional<DomainAdminRow> row = DomainAdminRow::fromRecord(record.id(), data);
    if (!row) {
      console(QString::fromLatin1(kSkippedPrefix) + record.reference().path());
      continue;
    }
    console(QStringLiteral("Fetched admin user: ") + row->text(records::kEmail) + QStringLiteral(" with UID: ") +
            row->text(records::kUid));
    rows.push_back(std::move(*row));
  }
  return rows;
}

DomainControlPage::DomainControlPage(const AppContext& context, QWidget* parent) : QWidget(parent), _context(context) {
  setAutoFillBackground(true);
  QPalette page = palette();
  page.setColor(QPalette::Window, look::form::palette().background);
  page.setColor(QPalette::WindowText, look::form::palette().text);
  setPalette(page);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new portal::TitleBar(portal::TitleBar::Style::page, QString::fromLatin1(kTitle), this);
  bar->addBack([this] {
    // Outside a page stack the back button does nothing.
    if (auto* stack = toolkit::PageStack::of(this)) stack->pop();
  });
  _editButton = bar->addIconAction(icons::edit(look::admin::kBarText), QStringLiteral("Edit"), [this] { editSelectedAdmin(); });
  column->addWidget(bar);

  _body = new QStackedWidget(this);
  _spinner = new QWidget(_body);
  auto* spinnerLayout = new QVBoxLayout(_spinner);
  spinnerLayout->addWidget(new toolkit::CircularProgress(_spinner, _context.timers), 0, Qt::AlignCenter);
  _table = new toolkit::SelectableTable(_body);
  // One row at most can be selected, which is what lets selectedIndex() answer with a single
  // number.
  _table->tableModel().setSelectionMode(toolkit::RowSelection::single);
  _table->tableModel().setHeadings(headings());
  // As wide as the texts: the table scrolls sideways as well.
  _table->setColumnSizing(toolkit::ColumnSizing::contents);
  // Added first, so the stack shows the spinner until the fetch switches to the table.
  _body->addWidget(_spinner);
  _body->addWidget(_table);
  auto* margins = new QVBoxLayout();
  margins->setContentsMargins(look::admin::kMargin, look::admin::kMargin, look::admin::kMargin, look::admin::kMargin);
  margins->addWidget(_body);
  column->addLayout(margins, 1);

  // Must come last: the coroutine runs at once up to its first suspension, and its later part uses
  // the table and the stack built above.
  _fetchAllUsers();
}

DomainControlPage::~DomainControlPage() = default;

std::optional<int> DomainControlPage::selectedIndex() const { return _table->tableModel().selectedRow(); }

void DomainControlPage::select(int index) { _table->tableModel().setSelected(index, true); }

QCoro::Task<void> DomainControlPage::_fetchAllUsers() {
  // The page can be closed while the query runs. This pointer turns null then, and it is tested
  // after the wait before any member is touched.
  QPointer<DomainControlPage> self(this);
  cloud::client::Database& database = _context.database;
  console(QStringLiteral("Fetching user data..."));
  try {
    // The server answers the master only, and with the filter only administrators' records.
    const cloud::client::QuerySnapshot snapshot = co_await database.collectionGroup(QString::fromLatin1(kRecordCollection))
                                                      .where(QString::fromLatin1(records::kIsAdmin), QStringLiteral("=="), true)
                                                      .get();
    // rowsOf is static and uses nothing of the page, so it may run before the check that the page
    // still exists.
    std::vector<DomainAdminRow> rows = rowsOf(snapshot.docs());
    if (!self) co_return;
    std::vector<QStringList> cells;
    cells.reserve(rows.size());
    // The cells are copied out before the rows are moved into the page, since the moved-from list
    // can no longer be relied on.
    for (const auto& row : rows) cells.push_back(row.cells());
    // Stored before the table gets its cells, so code that reacts to the table's change already
    // finds the matching rows.
    _rows = std::move(rows);
    _table->tableModel().setRows(std::move(cells));
    console(QStringLiteral("Data fetching complete. Total admin users: %1").arg(_rows.size()));
  } catch (const std::exception& error) {
    console(QStringLiteral("Error fetching user data: ") + portal::errorText(error));
  }
  // Tested again because a failed query arrives here through the catch block, past the check
  // above. On failure the table is shown with no rows and loaded() is still emitted, so a listener
  // is not left waiting.
  if (!self) co_return;
  _loading = false;
  _body->setCurrentWidget(_table);
  emit loaded();
}

void DomainControlPage::editSelectedAdmin() {
  const std::optional<int> selected = selectedIndex();
  // The range check also covers a press before the fetch has ended: with no rows stored, index 0
  // already fails 0 < 0 and the message is shown.
  if (!selected || *selected >= int(_rows.size())) {
    portal::showSnackBar(this, QString::fromLatin1(kNoSelection), _context.timers);
    return;
  }
  if (auto* stack = toolkit::PageStack::of(this)) {
    // The editor takes its row by value and so works on its own copy, independent of this page's
    // list.
    stack->push(new EditDomainRulesPage(_context, _rows[size_t(*selected)]));
  }
}

}  // namespace kovrel::app
