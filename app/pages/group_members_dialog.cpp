/*
 * Follows one group document and turns its member ids into a list of names and addresses. A
 * snapshot goes to `_onGroup`, which stores the ids, starts a read for ids not met before and
 * redraws; a read that finds a record fills `_records` in `_fetchMember` and redraws again.
 * `_showLines` and `memberLines` both join `_members`, which gives the order, with `_records`,
 * which gives the texts. The stacked pages follow `_state`: spinner, error or list.
 */
#include "pages/group_members_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "components/buttons.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/theme.h"
#include "records/group_record.h"
#include "records/paths.h"
#include "services/async.h"

namespace kovrel::app {

namespace look = toolkit::theme;
namespace groups = toolkit::theme::groups;

namespace {

// A missing part becomes empty text but the separators stay: a record with only the first name
// "Ann" gives "Ann" with a space, a line break and nothing after it.
QString lineOf(const std::optional<records::UserRecord>& record) {
  if (!record) return {};
  return record->firstName.value_or(QString()) + QLatin1Char(' ') + record->lastName.value_or(QString()) +
         QLatin1Char('\n') + record->email.value_or(QString());
}

}  // namespace

GroupMembersDialog::GroupMembersDialog(const AppContext& context, cloud::client::User viewer, QString groupId,
                                       QString groupName, QWidget* parent)
    : DialogFrame(groups::kMembersWidth, parent, groups::kMembersHeight),
      _context(context),
      _viewer(std::move(viewer)),
      _groupName(std::move(groupName)),
      _title(new QLabel(this)),
      _stack(new QStackedLayout()),
      _spinner(new toolkit::CircularProgress(nullptr, context.timers)),
      _error(new QLabel(QStringLiteral("Error"), this)),
      _close(makeTextButton(QStringLiteral("Close"), this)) {
  setWindowTitle(title());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(look::kDialogPadding, look::kDialogPadding, look::kDialogPadding, look::kDialogPadding);
  column->setSpacing(look::kPagePadding);
  _title->setText(title());
  // The group's name is stored data; as plain text, a name that holds markup is shown as typed
  // instead of being rendered.
  _title->setTextFormat(Qt::PlainText);
  _title->setFont(look::titleFont());
  _title->setWordWrap(true);
  column->addWidget(_title);

  auto* waiting = new QWidget(this);
  auto* centred = new QVBoxLayout(waiting);
  centred->addWidget(_spinner, 0, Qt::AlignCenter);
  _spinner->setValue(-1);
  // The order in which the three pages are added is fixed: `_onGroup` and `_onError` pick them by
  // index, 0 for the spinner, 1 for the error, 2 for the list.
  _stack->addWidget(waiting);
  _error->setAlignment(Qt::AlignCenter);
  _stack->addWidget(_error);
  auto* scroll = new QScrollArea(this);
  auto* list = new QWidget();
  _lines = new QVBoxLayout(list);
  _lines->setContentsMargins(0, 0, 0, 0);
  _lines->setSpacing(look::kSpacing);
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  // Must follow `setWidget`, which turns the fill on for the widget it is given.
  list->setAutoFillBackground(false);
  _stack->addWidget(scroll);
  column->addLayout(_stack, 1);

  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  actions->addWidget(_close);
  column->addLayout(actions);
  setFocusProxy(_close);
  connect(_close, &QPushButton::clicked, this, &QDialog::accept);

  // Checked before the id goes into a path, but after the pages are built, since `_onError`
  // switches the stack. No subscription is made for such an id, so the dialog stays on the error
  // page.
  if (!records::isPathSegment(groupId)) {
    _onError(QStringLiteral("not a group id: ") + groupId);
    return;
  }
  QPointer<GroupMembersDialog> self(this);
  _groupSubscription = _context.database.doc(records::groupRecordPath(_viewer.email, groupId))
                           .listen(
                               [self](const cloud::client::DocumentSnapshot& snapshot) {
                                 if (!self) return;
                                 const auto group = records::GroupRecord::fromSnapshot(snapshot);
                                 self->_onGroup(group ? group->members : QStringList(), group.has_value());
                               },
                               [self](const cloud::client::Exception& error) {
                                 if (self) self->_onError(QString::fromUtf8(error.what()));
                               });
}

GroupMembersDialog::~GroupMembersDialog() = default;

QString GroupMembersDialog::title() const { return QStringLiteral("Group Members: ") + _groupName; }

QStringList GroupMembersDialog::memberLines() const {
  QStringList lines;
  for (const QString& uid : _members) lines << lineOf(_records.value(uid));
  return lines;
}

void GroupMembersDialog::_onGroup(const QStringList& members, bool exists) {
  // A group record that is missing or cannot be read puts the spinner back. The ids and records
  // already held stay, so if the group returns, only new members are read.
  if (!exists) {
    _state = State::waiting;
    _stack->setCurrentIndex(0);
    return;
  }
  _members = members;
  for (const QString& uid : _members) {
    if (_records.contains(uid)) continue;
    // The entry goes in before the read starts; put in afterwards, it could wipe the result of a
    // read that ended at once. It also marks the id as asked for: after [a, b], a snapshot with
    // [a, b, c] reads only c.
    _records.insert(uid, std::nullopt);  // read once; empty until it has arrived
    if (records::isPathSegment(uid)) {
      startDetached(_fetchMember(uid), QStringLiteral("Group Members Error: "));
    }
  }
  _state = State::shown;
  _stack->setCurrentIndex(2);
  _showLines();
}

// `uid` is a copy because the coroutine can outlive the caller's loop variable.
QCoro::Task<void> GroupMembersDialog::_fetchMember(QString uid) {
  QPointer<GroupMembersDialog> self(this);
  const auto snapshot = co_await _context.database.doc(records::userRecordPath(uid, _viewer.email)).get();
  // The dialog may be gone after the wait, so `self` is tested before any member is touched. A
  // member without a record keeps the empty entry and so a blank line; a read that throws never
  // reaches the insert and ends the same way.
  if (!self || !snapshot.exists()) co_return;
  _records.insert(uid, records::UserRecord::fromSnapshot(snapshot));
  _showLines();
}

void GroupMembersDialog::_onError(const QString& error) {
  qWarning().noquote() << QStringLiteral("Group Members Error: ") + error;
  _state = State::error;
  _stack->setCurrentIndex(1);
}

void GroupMembersDialog::_showLines() {
  // `takeAt` hands over the layout item, and deleting that does not delete its widget, so both are
  // freed here. The closing stretch is an item without a widget.
  while (QLayoutItem* item = _lines->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  QFont large = look::bodyFont();
  large.setPointSize(groups::kMemberNamePoint);
  QFont small = look::bodyFont();
  small.setPointSize(groups::kMemberEmailPoint);
  for (const QString& uid : _members) {
    const auto& record = _records.value(uid);
    auto* line = new QWidget();
    auto* texts = new QVBoxLayout(line);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    auto* name = new QLabel(line);
    auto* email = new QLabel(line);
    name->setTextFormat(Qt::PlainText);
    email->setTextFormat(Qt::PlainText);
    name->setFont(large);
    email->setFont(small);
    QPalette muted = email->palette();
    muted.setColor(QPalette::WindowText, look::current().mutedText);
    email->setPalette(muted);
    if (record) {
      name->setText(record->firstName.value_or(QString()) + QLatin1Char(' ') + record->lastName.value_or(QString()));
      email->setText(record->email.value_or(QString()));
    }
    // Measured after the font and the text are set, since the hint depends on both.
    name->setMinimumHeight(name->sizeHint().height());
    texts->addWidget(name);
    texts->addWidget(email);
    _lines->addWidget(line);
  }
  _lines->addStretch(1);
  emit linesChanged();
}

}  // namespace kovrel::app
