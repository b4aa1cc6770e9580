/*
 * Exercises SelectableTable and its model through real mouse and key events as well as direct
 * calls. A Fixture fills a shown table with numbered people; the tests then select, remove,
 * replace or copy rows and read the outcome back from the model, the clipboard or the column
 * widths. Two column counts are in play: model indexes include the leading "Select" column when
 * there is one, while text() counts the caller's texts alone, so the email is index column 4 but
 * text 3.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "kovrel/toolkit/selectable_table.h"

using kovrel::toolkit::ColumnSizing;
using kovrel::toolkit::RowSelection;
using kovrel::toolkit::SelectableTable;
using kovrel::toolkit::SelectableTableModel;

namespace {

const QStringList kHeadings{"First Name", "Middle Name", "Last Name", "Email"};

// Each text carries the number of its original row, so a record can still be recognised after rows
// above it are removed. The count must be at least 4, because row 3 is overwritten at the end.
std::vector<QStringList> people(int count) {
  std::vector<QStringList> rows;
  for (int i = 0; i < count; ++i) {
    const QString n = QString::number(i);
    // Every seventh record lacks its middle name (and the list ends there).
    rows.push_back(i % 7 == 0 ? QStringList{"Ann" + n} + QStringList{QString(), "Lee" + n, "ann" + n + "@acme.com"}
                              : QStringList{"Ann" + n, "M" + n, "Lee" + n, "ann" + n + "@acme.com"});
  }
  rows[3] = QStringList{"Bob3", "M3"};  // a row shorter than the headings
  return rows;
}

struct Fixture {
  explicit Fixture(RowSelection mode = RowSelection::single, int rows = 1000) {
    // The mode decides whether column 0 is the "Select" column, and so what every later column
    // index means.
    model().setSelectionMode(mode);
    model().setHeadings(kHeadings);
    model().setRows(people(rows));
    table.resize(700, 400);
    table.show();
  }

  SelectableTableModel& model() { return table.tableModel(); }

  // Clicks the "Select" cell of `row`, scrolling to it first.
  void clickSelect(int row) {
    const QModelIndex cell = model().index(row, 0);
    // visualRect() is relative to the viewport, so a row that is scrolled out of view has a
    // rectangle where no click could land. The rectangle is therefore taken after scrolling.
    table.scrollTo(cell);
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.visualRect(cell).center());
  }

  SelectableTable table;
};

// What the window system delivers for a double click: press, release, press with the double
// click, release.
void doubleClick(QWidget* widget, QPoint at) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, at);
  QTest::mousePress(widget, Qt::LeftButton, {}, at);
  // Built by hand so that the double click arrives as its own event type after the second press.
  // sendEvent() delivers it before returning, so an event on the stack is enough.
  QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &twice);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

}  // namespace

TEST(SelectableTable, ShowsHeadingsAfterTheSelectColumnAndEmptyCellsForMissingTexts) {
  Fixture f;
  SelectableTableModel& m = f.model();
  ASSERT_EQ(m.columnCount(), 5);
  EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), "Select");
  // Heading i stands at column i + 1, after "Select".
  for (int i = 0; i < kHeadings.size(); ++i) EXPECT_EQ(m.headerData(i + 1, Qt::Horizontal).toString(), kHeadings[i]);
  EXPECT_EQ(m.rowCount(), 1000);
  EXPECT_EQ(m.data(m.index(1, 1)).toString(), "Ann1");
  EXPECT_EQ(m.data(m.index(0, 2)).toString(), "") << "a missing middle name";
  // Column 4 asks for the fourth text of row 3, which has only two; the model must answer with an
  // empty text instead of reading past the list.
  EXPECT_EQ(m.data(m.index(3, 4)).toString(), "") << "past the row's texts";
  EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsSelectable) << "the radio cell is no text to copy";

  EXPECT_TRUE(f.table.horizontalHeader()->font().bold());
  // All columns share the width equally.
  const int first = f.table.columnWidth(0);
  // One pixel of tolerance, as a width need not divide by five: 698 gives three columns of 140 and
  // two of 139.
  for (int c = 1; c < 5; ++c) EXPECT_NEAR(f.table.columnWidth(c), first, 1);
  EXPECT_NEAR(f.table.horizontalHeader()->length(), f.table.viewport()->width(), 1);

  // No selection column at all.
  m.setSelectionMode(RowSelection::none);
  EXPECT_EQ(m.columnCount(), 4);
  EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), "First Name");
  EXPECT_EQ(m.data(m.index(1, 0)).toString(), "Ann1");
}

TEST(SelectableTable, RadioButtonsSelectOneRowAmongAThousand) {
  Fixture f;
  QSignalSpy changed(&f.model(), &SelectableTableModel::selectionChanged);
  EXPECT_EQ(f.model().selectedRow(), std::nullopt);

  f.clickSelect(500);
  EXPECT_EQ(f.model().selectedRow(), 500);
  f.clickSelect(999);
  EXPECT_EQ(f.model().selectedRow(), 999);
  EXPECT_EQ(f.model().selectedRows(), QList<int>{999}) << "one row at most";
  // Row 500 has scrolled out of view by now, so its cleared radio button is read from the model,
  // not from the screen.
  EXPECT_EQ(f.model().data(f.model().index(500, 0), Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
  f.clickSelect(999);
  EXPECT_EQ(f.model().selectedRow(), 999) << "a radio button stays on when clicked again";
  // One signal for row 500 and one for row 999; the repeated click changed nothing and must stay
  // silent.
  EXPECT_EQ(changed.size(), 2);

  // Clicking a text cell selects text, not the record.
  const QModelIndex text = f.model().index(10, 1);
  f.table.scrollTo(text);
  QTest::mouseClick(f.table.viewport(), Qt::LeftButton, {}, f.table.visualRect(text).center());
  EXPECT_EQ(f.model().selectedRow(), 999);

  // Space on the current "Select" cell selects its row too.
  f.table.setCurrentIndex(f.model().index(20, 0));
  // The key acts on the current cell, which setCurrentIndex() has just moved to row 20; the mouse
  // position plays no part.
  QTest::keyClick(f.table.viewport(), Qt::Key_Space);
  EXPECT_EQ(f.model().selectedRow(), 20);

  // New rows start with nothing selected.
  f.model().setRows(people(5));
  EXPECT_EQ(f.model().selectedRow(), std::nullopt);
}

TEST(SelectableTable, CheckboxesSelectAnyNumberOfRows) {
  Fixture f(RowSelection::multiple);
  f.clickSelect(2);
  f.clickSelect(700);
  f.clickSelect(40);
  // Rows come back in ascending order, not in the order of the clicks, and selectedRow() then
  // gives the lowest.
  EXPECT_EQ(f.model().selectedRows(), (QList<int>{2, 40, 700}));
  EXPECT_EQ(f.model().selectedRow(), 2);
  f.clickSelect(40);
  EXPECT_EQ(f.model().selectedRows(), (QList<int>{2, 700})) << "a checkbox toggles";
  f.model().clearSelection();
  EXPECT_TRUE(f.model().selectedRows().isEmpty());
}

TEST(SelectableTable, RemovingAndReplacingRowsKeepsTheSelectionOnItsRecord) {
  Fixture f(RowSelection::single, 10);
  f.model().setSelected(6, true);
  // Row 2 lies above the selected row 6, so the selected number has to drop to 5. The text check
  // proves that the record itself was followed, not just the number.
  f.model().removeRow(2);
  EXPECT_EQ(f.model().selectedRow(), 5) << "the same record, one place up";
  EXPECT_EQ(f.model().text(5, 0), "Ann6");
  // Attached after the first removal, so the count covers only the loss of the selected record.
  QSignalSpy changed(&f.model(), &SelectableTableModel::selectionChanged);
  f.model().removeRow(5);
  EXPECT_EQ(f.model().selectedRow(), std::nullopt) << "the selected record is gone";
  EXPECT_EQ(changed.size(), 1);

  f.model().setSelected(1, true);
  // Replacing one row in place keeps its selection, unlike setRows(), which clears it.
  f.model().setRow(1, {"Anna", "", "Lee", "anna@acme.com"});
  EXPECT_EQ(f.model().text(1, 0), "Anna");
  EXPECT_EQ(f.model().selectedRow(), 1);
}

TEST(SelectableTable, SelectedCellsCopyAsTabSeparatedLines) {
  Fixture f;
  SelectableTableModel& m = f.model();
  // Rows 8 and 9, from the "Select" column to the last name: the radio cells are left out.
  f.table.selectionModel()->select(QItemSelection(m.index(8, 0), m.index(9, 3)), QItemSelectionModel::Select);
  EXPECT_EQ(f.table.selectedText(), "Ann8\tM8\tLee8\nAnn9\tM9\tLee9");
  f.table.setFocus();
  QTest::keyClick(&f.table, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Ann8\tM8\tLee8\nAnn9\tM9\tLee9");

  // A double click opens the text read-only, for part of it to be selected.
  const QModelIndex email = m.index(900, 4);
  f.table.scrollTo(email);
  doubleClick(f.table.viewport(), f.table.visualRect(email).center());
  // Qt's item views make a cell editor a child of the viewport, so it is looked for there.
  auto* field = f.table.viewport()->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->isReadOnly());
  EXPECT_EQ(field->text(), "ann900@acme.com");
  QTest::keyClicks(field, "typed");
  // Return ends editing, the moment at which an ordinary editor would commit its text to the
  // model.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(m.text(900, 3), "ann900@acme.com") << "nothing is written back";
}

TEST(SelectableTable, StaysWidgetFreeAndSizesColumnsToContentsWhenAsked) {
  // No widget per cell: 10,000 rows have no more children than 10.
  Fixture few(RowSelection::single, 10);
  Fixture many(RowSelection::single, 10000);
  // findChildren() searches the whole tree, so even one widget per row would make the counts
  // differ by thousands.
  EXPECT_EQ(many.table.findChildren<QWidget*>().size(), few.table.findChildren<QWidget*>().size());
  // Fixed heights spare the header from measuring the contents of all 10,000 rows.
  EXPECT_EQ(many.table.verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);

  // Contents: a column of long texts is wider than one of short texts, and the table scrolls sideways.
  many.model().setHeadings({"Short", "Long"});
  std::vector<QStringList> rows(10000, QStringList{"a", "b"});
  // The long text is far below the visible rows. A QHeaderView measures at most 1000 rows by
  // default, so a width taken that way would miss it.
  rows[7777] = QStringList{"a", QString(300, QLatin1Char('w'))};
  many.model().setRows(rows);
  many.table.setColumnSizing(ColumnSizing::contents);
  EXPECT_GT(many.table.columnWidth(2), many.table.fontMetrics().horizontalAdvance(rows[7777][1]));
  EXPECT_LT(many.table.columnWidth(1), many.table.columnWidth(2) / 10);
  // The cells hold a single letter, so here the heading sets the least width.
  EXPECT_GE(many.table.columnWidth(1), many.table.horizontalHeader()->fontMetrics().horizontalAdvance("Short"));
  // The scroll bar's range may be updated by a delayed layout, so pending events run before it is
  // read.
  QCoreApplication::processEvents();
  EXPECT_GT(many.table.horizontalScrollBar()->maximum(), 0);
}
