/*
 * A table of texts with two separate selections: rows chosen through a "Select" column of radio
 * buttons or checkboxes, and cells marked for copying. The model owns the texts and the row flags,
 * while the view's own selection model holds the marked cells. A click or key in the "Select"
 * column goes from its delegate through setData() to setSelected(), which reports the change to
 * the view and to listeners. New headings, rows or mode reset the model, and the view answers each
 * reset by choosing the delegate of the first column and fitting the widths again.
 */
#include "kovrel/toolkit/selectable_table.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <map>

namespace kovrel::toolkit {

// ---- the model --------------------------------------------------------------------------------

SelectableTableModel::SelectableTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// The mode decides whether the "Select" column exists, so a change is a full reset. It drops the
// selection and emits selectionChanged() even if no row was selected.
void SelectableTableModel::setSelectionMode(RowSelection mode) {
  if (mode == _mode) return;
  beginResetModel();
  _mode = mode;
  std::fill(_selected.begin(), _selected.end(), 0);
  _single = -1;
  endResetModel();
  emit selectionChanged();
}

void SelectableTableModel::setHeadings(const QStringList& headings) {
  beginResetModel();
  _headings = headings;
  endResetModel();
}

// The old selection is noted before the flags are overwritten, so listeners hear only of a
// selection that was really lost. _selected must keep exactly one flag per row, as the other
// methods index both vectors with the same number.
void SelectableTableModel::setRows(std::vector<QStringList> rows) {
  const bool hadSelection = _single >= 0 || std::find(_selected.begin(), _selected.end(), 1) != _selected.end();
  beginResetModel();
  _rows = std::move(rows);
  _selected.assign(_rows.size(), 0);
  _single = -1;
  endResetModel();
  if (hadSelection) emit selectionChanged();
}

// Replaces the texts in place and keeps the row's selection. There is no reset, so the column
// widths stay as they were.
void SelectableTableModel::setRow(int row, QStringList texts) {
  if (row < 0 || row >= count()) return;
  _rows[size_t(row)] = std::move(texts);
  // With no headings and no "Select" column there is no cell to name in the signal.
  if (columnCount() > 0) emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::DisplayRole});
}

// A row may hold fewer texts than there are headings; the missing ones read as empty, as do rows
// out of range.
QString SelectableTableModel::text(int row, int textColumn) const {
  if (row < 0 || row >= count()) return {};
  const QStringList& texts = _rows[size_t(row)];
  return textColumn >= 0 && textColumn < texts.size() ? texts[textColumn] : QString();
}

bool SelectableTableModel::isSelected(int row) const {
  return row >= 0 && row < count() && _selected[size_t(row)] != 0;
}

// Does nothing in mode none, for a row out of range or when the row already has that state, so a
// repeated call emits no signals. In single mode with row 2 selected, choosing row 5 clears flag
// 2, sets flag 5, moves _single to 5, and then emits selectionChanged() once for the whole step.
void SelectableTableModel::setSelected(int row, bool selected) {
  if (_mode == RowSelection::none || row < 0 || row >= count() || isSelected(row) == selected) return;
  if (_mode == RowSelection::single && selected && _single >= 0) {
    const int previous = _single;
    _selected[size_t(previous)] = 0;
    emitSelectChanged(previous);
  }
  _selected[size_t(row)] = selected ? 1 : 0;
  // In single mode only the row in _single can be switched off, so -1 is right for that case.
  if (_mode == RowSelection::single) _single = selected ? row : -1;
  emitSelectChanged(row);
  emit selectionChanged();
}

// Outside single mode several rows may be selected, and the lowest one is returned.
std::optional<int> SelectableTableModel::selectedRow() const {
  if (_mode == RowSelection::single) return _single >= 0 ? std::optional<int>(_single) : std::nullopt;
  const auto found = std::find(_selected.begin(), _selected.end(), 1);
  return found == _selected.end() ? std::nullopt : std::optional<int>(int(found - _selected.begin()));
}

// The rows come in ascending order.
QList<int> SelectableTableModel::selectedRows() const {
  QList<int> rows;
  for (size_t i = 0; i < _selected.size(); ++i) {
    if (_selected[i]) rows.append(int(i));
  }
  return rows;
}

// Each cleared row is repainted through its own dataChanged(), but listeners get one
// selectionChanged(), and none if nothing was selected.
void SelectableTableModel::clearSelection() {
  bool changed = false;
  for (size_t i = 0; i < _selected.size(); ++i) {
    if (!_selected[i]) continue;
    _selected[i] = 0;
    emitSelectChanged(int(i));
    changed = true;
  }
  _single = -1;
  if (changed) emit selectionChanged();
}

// Column 0 is the "Select" column only while the mode is not none. That holds here, because in
// mode none no flag can be set.
void SelectableTableModel::emitSelectChanged(int row) {
  const QModelIndex cell = index(row, 0);
  emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

int SelectableTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

// Text columns move one to the right when the "Select" column is there: three headings then make
// four columns. textColumn() turns a table column back into an index into a row's texts.
int SelectableTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(_headings.size()) + (hasSelectColumn() ? 1 : 0);
}

// The "Select" column answers only for its check state; asking it for text gives an empty value,
// so it stays blank when measured or copied.
QVariant SelectableTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (isSelectColumn(index.column())) {
    if (role == Qt::CheckStateRole) return isSelected(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
  }
  if (role == Qt::DisplayRole || role == Qt::EditRole) return text(index.row(), textColumn(index.column()));
  return {};
}

// Only the check state can be written. True means that the request was understood, even if the row
// already had that state; anything but Qt::Checked deselects.
bool SelectableTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || !isSelectColumn(index.column()) || role != Qt::CheckStateRole) return false;
  setSelected(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
  return true;
}

QVariant SelectableTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (isSelectColumn(section)) return QString::fromLatin1(kSelectColumnTitle);
  const int column = textColumn(section);
  return column >= 0 && column < _headings.size() ? _headings[column] : QString();
}

Qt::ItemFlags SelectableTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // The "Select" cell is a control, not text: it takes no part in the cells selected for copying.
  if (isSelectColumn(index.column())) return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
  // Editable only to open the read-only field in which part of a text can be selected.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

// Refuses a range that is not wholly inside the table, before anything is changed.
bool SelectableTableModel::removeRows(int row, int rowCount, const QModelIndex& parent) {
  if (parent.isValid() || row < 0 || rowCount <= 0 || row + rowCount > count()) return false;
  bool selectionLost = false;
  // Read before the flags are erased. A selected row that only moves up does not count as lost.
  for (int i = row; i < row + rowCount; ++i) selectionLost = selectionLost || _selected[size_t(i)];
  beginRemoveRows(parent, row, row + rowCount - 1);
  _rows.erase(_rows.begin() + row, _rows.begin() + row + rowCount);
  _selected.erase(_selected.begin() + row, _selected.begin() + row + rowCount);
  // _single follows its row. With rows 2 to 4 removed, a selected row 7 becomes row 4, while a
  // selected row 3 is gone and leaves -1.
  if (_single >= row + rowCount) {
    _single -= rowCount;
  } else if (_single >= row) {
    _single = -1;
  }
  endRemoveRows();
  if (selectionLost) emit selectionChanged();
  return true;
}

// ---- painting and editing -----------------------------------------------------------------------

namespace {

// Draws a text cell without the style's text layout: the background and selection from the style,
// then the text, elided, inside the padding.
class TextCellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The style gets the cell with its text cleared, so it draws only what lies behind; the text is
  // then drawn on one line and shortened with an ellipsis if it does not fit.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QString text = cell.text;
    cell.text.clear();
    const QWidget* widget = cell.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    if (text.isEmpty()) return;
    const QRect area = option.rect.adjusted(SelectableTable::kCellPadding, 0, -SelectableTable::kCellPadding, 0);
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
    painter->restore();
  }

  // The field is read-only, so a user can mark and copy part of a text but not change it.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* field = new QLineEdit(parent);
    field->setReadOnly(true);
    field->setFrame(false);
    field->setTextMargins(SelectableTable::kCellPadding - 2, 0, SelectableTable::kCellPadding - 2, 0);
    return field;
  }

  // The cast relies on createEditor() making nothing but QLineEdit. The whole text starts out
  // selected, ready to copy.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* field = static_cast<QLineEdit*>(editor);
    field->setText(index.data(Qt::DisplayRole).toString());
    field->selectAll();
  }

  // Read-only: nothing goes back.
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
};

// The radio button or checkbox of the "Select" column, centred; a click or Space sets it.
class SelectCellDelegate final : public QStyledItemDelegate {
 public:
  // Holds only a reference, so the model must live as long as this delegate is in use; the table
  // is the parent of both.
  SelectCellDelegate(const SelectableTableModel& model, QObject* parent) : QStyledItemDelegate(parent), _model(model) {}

  // The mark comes from the model's row flag, not from the view's cell selection, which the
  // "Select" column takes no part in.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    QStyleOptionButton button;
    button.state = QStyle::State_Enabled | (_model.isSelected(index.row()) ? QStyle::State_On : QStyle::State_Off);
    button.rect = indicatorRect(option);
    button.palette = option.palette;
    const bool radio = _model.selectionMode() == RowSelection::single;
    style->drawPrimitive(radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &button, painter,
                         widget);
  }

  // Returning false leaves the event to the view. The button acts on release, anywhere in the cell
  // and not just on the indicator, and a release outside the cell is ignored.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* release = static_cast<QMouseEvent*>(event);
      if (release->button() != Qt::LeftButton || !option.rect.contains(release->position().toPoint())) return false;
    } else if (event->type() == QEvent::MouseButtonDblClick) {
      return true;  // a fast second click is one more click, not an edit
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
    } else {
      return false;
    }
    // A radio button stays on when clicked again; a checkbox toggles.
    const bool on = _model.selectionMode() == RowSelection::single || !_model.isSelected(index.row());
    // Goes through setData() because the delegate sees the model as const. Clicking a radio button
    // that is already on ends in setSelected() without a signal.
    return model->setData(index, on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
  }

 private:
  static QRect indicatorRect(const QStyleOptionViewItem& option) {
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, widget);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &option, widget);
    return QStyle::alignedRect(option.direction, Qt::AlignCenter, QSize(w, h), option.rect);
  }

  const SelectableTableModel& _model;
};

QColor blend(const QColor& over, const QColor& under, double amount) {
  return QColor::fromRgbF(float(over.redF() * amount + under.redF() * (1 - amount)),
                          float(over.greenF() * amount + under.greenF() * (1 - amount)),
                          float(over.blueF() * amount + under.blueF() * (1 - amount)));
}

// How much of the highlight colour tints the heading row by default.
constexpr double kHeadingTint = 0.15;
// Texts measured per column when sizing to contents: the longest by character count.
constexpr size_t kMeasuredPerColumn = 16;

}  // namespace

// ---- the view ----------------------------------------------------------------------------------

SelectableTable::SelectableTable(QWidget* parent) : QTableView(parent), _model(new SelectableTableModel(this)) {
  setModel(_model);
  setItemDelegate(new TextCellDelegate(this));
  _selectDelegate = new SelectCellDelegate(*_model, this);
  setItemDelegateForColumn(0, _selectDelegate);
  // Connected after setModel(), so the view and its header have already handled the reset when the
  // columns are sized here. A null delegate gives column 0 back to the text delegate.
  connect(_model, &QAbstractItemModel::modelReset, this, [this] {
    // The "Select" column comes and goes with the mode.
    setItemDelegateForColumn(0, _model->hasSelectColumn() ? _selectDelegate : nullptr);
    fitColumns();
  });
  // Cells, not rows, are marked for copying; choosing rows is left to the "Select" column.
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setWordWrap(false);
  setShowGrid(false);
  setAlternatingRowColors(false);
  verticalHeader()->hide();
  // Rows cannot be dragged to another height; applyFont() sets one for all.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setSectionsClickable(false);

  auto* copy = new QAction(tr("Copy"), this);
  connect(copy, &QAction::triggered, this, &SelectableTable::copySelection);
  addAction(copy);
  // The context menu is built from the widget's actions, here "Copy".
  setContextMenuPolicy(Qt::ActionsContextMenu);

  applyFont();
  applyHeadingStyle();
  setColumnSizing(ColumnSizing::equal);
}

void SelectableTable::setColumnSizing(ColumnSizing sizing) {
  _sizing = sizing;
  fitColumns();
}

// From now on these colours stay, and a palette change no longer replaces them.
void SelectableTable::setHeadingColors(const QColor& text, const QColor& fill) {
  _headingText = text;
  _headingFill = fill;
  _headingColorsSet = true;
  applyHeadingStyle();
}

void SelectableTable::applyHeadingStyle() {
  // Worked out anew on each call, so the default colours follow the palette.
  if (!_headingColorsSet) {
    _headingText = palette().color(QPalette::Text);
    _headingFill = blend(palette().color(QPalette::Highlight), palette().color(QPalette::Base), kHeadingTint);
  }
  horizontalHeader()->setStyleSheet(
      QStringLiteral("QHeaderView::section { background-color: %1; color: %2; font-weight: bold; padding: %3px; "
                     "border: none; }")
          .arg(_headingFill.name(), _headingText.name())
          .arg(kCellPadding));
}

void SelectableTable::applyFont() {
  // One fixed height for every row: nothing is measured per row.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2 * kCellPadding);
  verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 2 * kCellPadding);
  QFont heading = font();
  heading.setBold(true);
  horizontalHeader()->setFont(heading);
}

// Equal columns are left to the header, which shares out the width and needs no scrolling.
// Otherwise each column is sized from its heading and a sample of its texts, and the user may
// still drag it.
void SelectableTable::fitColumns() {
  QHeaderView* header = horizontalHeader();
  if (_sizing == ColumnSizing::equal) {
    header->setSectionResizeMode(QHeaderView::Stretch);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return;
  }
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Must come before resizeSection(): a stretched section takes its size from the header and
  // ignores one set by code.
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  QFont headingFont = font();
  // Headings are drawn bold, and bold text is wider than the cell font.
  headingFont.setBold(true);
  const QFontMetrics headingMetrics(headingFont);
  const QFontMetrics cellMetrics = fontMetrics();
  for (int column = 0; column < _model->columnCount(); ++column) {
    int width = headingMetrics.horizontalAdvance(_model->headerData(column, Qt::Horizontal).toString());
    if (_model->isSelectColumn(column)) {
      width = std::max(width, style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this));
    } else {
      // Measuring every text of 10,000 rows would cost more than the rest of a reset; the widest
      // text is almost always among the longest by characters.
      const int text = _model->textColumn(column);
      // Sorted longest first, so the last entry is the shortest one kept. A multimap, since many
      // rows can have texts of equal length.
      std::multimap<qsizetype, int, std::greater<>> longest;
      for (int row = 0; row < _model->count(); ++row) {
        const qsizetype length = _model->text(row, text).size();
        if (longest.size() < kMeasuredPerColumn) {
          longest.emplace(length, row);
        } else if (length > std::prev(longest.end())->first) {
          // With 16 texts kept and the shortest 5 characters long, one of 9 pushes it out, while
          // another of 5 is passed over.
          longest.erase(std::prev(longest.end()));
          longest.emplace(length, row);
        }
      }
      for (const auto& [length, row] : longest) {
        width = std::max(width, cellMetrics.horizontalAdvance(_model->text(row, text)));
      }
    }
    // The text delegate takes the padding off both sides before it shortens a text, so it has to
    // be added here, or texts that were measured to fit would be cut.
    header->resizeSection(column, width + 2 * kCellPadding + 2);
  }
}

// A new font changes both the row height and the measured widths, so both are redone. A new
// palette matters only while the heading colours are the default ones.
void SelectableTable::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    applyFont();
    fitColumns();
  } else if (event->type() == QEvent::PaletteChange && !_headingColorsSet) {
    applyHeadingStyle();
  }
}

QString SelectableTable::selectedText() const {
  QModelIndexList cells = selectionModel()->selectedIndexes();
  // The selection model promises no order, so the cells are put in reading order first.
  std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
    return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
  });
  QString text;
  int lastRow = -1;
  for (const QModelIndex& cell : cells) {
    if (_model->isSelectColumn(cell.column())) continue;
    // Tabs join the cells of a row and a newline starts the next one; before the first cell
    // lastRow is -1 and nothing is added. Gaps are not kept: columns 1 and 3 of one row end up
    // side by side.
    if (lastRow >= 0) text += cell.row() == lastRow ? QLatin1Char('\t') : QLatin1Char('\n');
    lastRow = cell.row();
    text += _model->text(cell.row(), _model->textColumn(cell.column()));
  }
  return text;
}

void SelectableTable::copySelection() const {
  const QString text = selectedText();
  // With nothing to copy, the clipboard keeps what it had.
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

// Handled before the base class, which would copy only the current cell.
void SelectableTable::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copySelection();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

}  // namespace kovrel::toolkit
