#pragma once

// A data table for lists of records: a tinted heading row with bold headings, rows of plain texts
// that the user can select and copy, and optionally a first "Select" column with a radio button
// (one row at a time) or a checkbox (any number of rows) per row.
//
// It is a QTableView over SelectableTableModel: rows are painted, not built from widgets, all rows
// are one fixed height, and column widths are measured once per reset, so 10,000 rows cost no more
// to show than the few in view.
//
// Copying: Ctrl+C (or "Copy" in the context menu) copies the selected cells, tab-separated, one
// line per row; a double click or F2 opens the cell's text read-only, to select a part of it.

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>

#include <optional>
#include <vector>

namespace kovrel::toolkit {

inline constexpr char kSelectColumnTitle[] = "Select";

enum class RowSelection {
  none,      // no "Select" column
  single,    // a radio button per row; selecting one row clears the others
  multiple,  // a checkbox per row
};

class SelectableTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit SelectableTableModel(QObject* parent = nullptr);

  void setSelectionMode(RowSelection mode);
  RowSelection selectionMode() const { return _mode; }
  // The headings of the text columns; the "Select" column, when there is one, comes before them.
  void setHeadings(const QStringList& headings);
  const QStringList& headings() const { return _headings; }

  // Each row holds one text per heading (missing ones show empty, extra ones are not shown).
  // Clears the selection.
  void setRows(std::vector<QStringList> rows);
  void setRow(int row, QStringList texts);
  const QStringList& row(int row) const { return _rows.at(size_t(row)); }
  int count() const { return int(_rows.size()); }
  // The text of a text column (0 = the first heading), empty when the row has none.
  QString text(int row, int textColumn) const;

  bool isSelected(int row) const;
  void setSelected(int row, bool selected);
  // The selected row (in multiple mode the first one), if any.
  std::optional<int> selectedRow() const;
  // Ascending.
  QList<int> selectedRows() const;
  void clearSelection();

  bool hasSelectColumn() const { return _mode != RowSelection::none; }
  bool isSelectColumn(int column) const { return hasSelectColumn() && column == 0; }
  // The model column of a text column, and back (-1 for the "Select" column).
  int modelColumn(int textColumn) const { return textColumn + (hasSelectColumn() ? 1 : 0); }
  int textColumn(int modelColumn) const { return modelColumn - (hasSelectColumn() ? 1 : 0); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

 signals:
  void selectionChanged();

 private:
  void emitSelectChanged(int row);

  RowSelection _mode = RowSelection::single;
  QStringList _headings;
  std::vector<QStringList> _rows;
  // One flag per row; in single mode at most one is set, and _single names it.
  std::vector<char> _selected;
  int _single = -1;
};

enum class ColumnSizing {
  equal,     // the columns share the table's width equally; no sideways scrolling
  contents,  // each column as wide as its heading and widest text; scrolls sideways when wider
};

class SelectableTable : public QTableView {
  Q_OBJECT

 public:
  // Inside each cell, on every side.
  static constexpr int kCellPadding = 8;

  explicit SelectableTable(QWidget* parent = nullptr);

  SelectableTableModel& tableModel() { return *_model; }
  const SelectableTableModel& tableModel() const { return *_model; }

  void setColumnSizing(ColumnSizing sizing);
  ColumnSizing columnSizing() const { return _sizing; }
  // The heading row's text and band colours; by default the palette's text on a light tint of its
  // highlight colour.
  void setHeadingColors(const QColor& text, const QColor& fill);

  // The selected cells' texts as Ctrl+C copies them.
  QString selectedText() const;
  void copySelection() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyFont();
  void applyHeadingStyle();
  void fitColumns();

  SelectableTableModel* _model;
  QAbstractItemDelegate* _selectDelegate;
  ColumnSizing _sizing = ColumnSizing::equal;
  QColor _headingText;
  QColor _headingFill;
  bool _headingColorsSet = false;
};

}  // namespace kovrel::toolkit
