/*
 * Keeps a live list of the viewer's groups, with a live count of unread messages in the rows. One
 * query in `GroupsSection` delivers the groups to `_onGroups`, which reuses, makes and drops rows;
 * a `GroupRow` runs a query of its own, which feeds `_onMessages`, the ids in `_unread` and the
 * row's look. Taps travel back up as signals carrying the group's id and name. A row being dropped
 * needs `release()` first, so that its query ends before the delayed deletion. Members are matched
 * by the viewer's uid, but readers by the email.
 */
#include "pages/groups_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "components/icons.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/query_snapshot.h"
#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/theme.h"
#include "records/paths.h"

namespace kovrel::app {

namespace look = toolkit::theme;
namespace contacts = toolkit::theme::contacts;
namespace groups = toolkit::theme::groups;

GroupRow::GroupRow(const AppContext& context, records::GroupRecord group, cloud::client::User viewer, QWidget* parent)
    : TapRow(parent), _group(std::move(group)), _viewer(std::move(viewer)) {
  setObjectName(QStringLiteral("groupRow"));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  auto* row = new QHBoxLayout(this);
  // The extra pixel at the bottom keeps the content clear of the divider that `paintEvent` draws
  // there.
  row->setContentsMargins(look::kPagePadding, look::kSpacing, look::kPagePadding, look::kSpacing + 1);
  row->setSpacing(look::kPagePadding);
  auto* icon = new QLabel(this);
  icon->setPixmap(icons::group(groups::kIcon).pixmap(groups::kIconSize, groups::kIconSize));
  row->addWidget(icon, 0, Qt::AlignVCenter);

  auto* text = new QVBoxLayout();
  text->setSpacing(2);
  _name = new QLabel(_group.groupName, this);
  _name->setTextFormat(Qt::PlainText);
  // Ignoring the name's own width keeps a long name from widening the row; the label is cut off at
  // the space it gets.
  _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont nameFont = look::bodyFont();
  nameFont.setPointSize(contacts::kNamePoint);
  _name->setFont(nameFont);
  _subtitle = new QLabel(this);
  _subtitle->setTextFormat(Qt::PlainText);
  QFont small = look::bodyFont();
  small.setPointSize(contacts::kSubtitlePoint);
  _subtitle->setFont(small);
  QPalette subtitleColours = _subtitle->palette();
  subtitleColours.setColor(QPalette::WindowText, contacts::kUnreadText);
  _subtitle->setPalette(subtitleColours);
  text->addStretch(1);
  text->addWidget(_name);
  text->addWidget(_subtitle);
  text->addStretch(1);
  row->addLayout(text, 1);

  _info = new QToolButton(this);
  _info->setIcon(icons::info(look::current().mutedText));
  _info->setIconSize(QSize(22, 22));
  _info->setAutoRaise(true);
  _info->setToolTip(QStringLiteral("Group Members"));
  _info->setCursor(Qt::PointingHandCursor);
  row->addWidget(_info, 0, Qt::AlignVCenter);
  connect(_info, &QToolButton::clicked, this, &GroupRow::infoRequested);

  // The name is part of the messages' path, so a group whose name fails this check gets no query:
  // its row is still shown, with a count of 0.
  if (records::isGroupName(_group.groupName)) {
    QPointer<GroupRow> self(this);
    // Only the count is shown, so the server answers only the messages the viewer has not read
    // (those whose `readBy` lacks the viewer, or that have none): a group of thousands of read
    // messages costs a handful of documents, and a read mark takes its message out of the result.
    _messagesSubscription =
        context.database.collection(records::groupMessagesPath(_viewer.email, _group.groupName, _group.id))
            .where(QString::fromLatin1(records::GroupMessage::kReadBy), QStringLiteral("array-lacks"),
                   _viewer.email.toStdString())
            .listen(
                [self](const cloud::client::QuerySnapshot& snapshot) {
                  if (self) self->_onMessages(snapshot);
                },
                [name = _group.groupName](const cloud::client::Exception& error) {
                  qWarning().noquote() << QStringLiteral("Group Messages Error: ") + name + QStringLiteral(": ") +
                                              QString::fromUtf8(error.what());
                });
  }
  _show();
}

GroupRow::~GroupRow() = default;

void GroupRow::release() { _messagesSubscription.remove(); }

int GroupRow::unreadCount() const { return static_cast<int>(_unread.size()); }

QString GroupRow::name() const { return _group.groupName; }

QString GroupRow::subtitle() const {
  return _unread.empty() ? QString() : QStringLiteral("Unread messages: ") + QString::number(unreadCount());
}

void GroupRow::_onMessages(const cloud::client::QuerySnapshot& snapshot) {
  using Type = cloud::client::DocumentChange::Type;
  // The query holds the unread messages only; `readBy` is looked at all the same, so that the
  // count never takes a read message for an unread one.
  const std::string viewer = _viewer.email.toStdString();
  // A `readBy` that is absent or not a list means unread; entries in it that are not text are
  // passed over.
  const auto readByViewer = [&viewer](const cloud::client::DocumentSnapshot& document) {
    const cloud::Value* readBy = document.get(records::GroupMessage::kReadBy);
    if (!readBy || !readBy->isList()) return false;
    const auto& readers = readBy->asList();
    return std::any_of(readers.begin(), readers.end(),
                       [&](const cloud::Value& reader) { return reader.isText() && reader.asText() == viewer; });
  };
  // Changes are applied to the ids held since earlier snapshots, so none may be skipped: m1 and m2
  // added give a count of 2, and m1 removed later gives 1.
  for (const auto& change : snapshot.docChanges()) {
    const QString id = change.document.id();
    if (change.type == Type::Removed) {
      _unread.erase(id);
      continue;
    }
    if (readByViewer(change.document)) {
      _unread.erase(id);
    } else {
      _unread.insert(id);
    }
  }
  // The row is brought up to date first, so a slot that reads the count or the subtitle finds the
  // new one. The signal follows every snapshot, even when the count is the same.
  _show();
  emit unreadChanged();
}

void GroupRow::_show() {
  qInfo().noquote() << QStringLiteral("Group ") + _group.groupName + QStringLiteral(" has ") +
                           QString::number(unreadCount()) + QStringLiteral(" unread messages");
  _subtitle->setText(subtitle());
  _subtitle->setVisible(!_unread.empty());
  // The subtitle coming or going can change the row's size hint; the repaint is for the fill,
  // which depends on the count.
  updateGeometry();
  update();
}

// The vertical size policy is Fixed, so the height returned here is the height the layout gives
// the row. Were `kRowHeight` 60, a hint of 48 would become 60 and one of 72 would stay 72.
QSize GroupRow::sizeHint() const {
  const QSize hint = QWidget::sizeHint();
  return {hint.width(), std::max(hint.height(), groups::kRowHeight)};
}

void GroupRow::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // Unread wins over hover, so a row with unread messages does not change under the mouse. The
  // divider comes last, or the fill would cover it; in a row 60 high it lies at y = 59.
  if (!_unread.empty()) {
    painter.fillRect(rect(), contacts::kUnreadFill);
  } else if (hovered()) {
    painter.fillRect(rect(), contacts::kHoverFill);
  }
  painter.fillRect(QRect(0, height() - 1, width(), 1), contacts::kDivider);
}

GroupsSection::GroupsSection(const AppContext& context, cloud::client::User viewer, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _viewer(std::move(viewer)),
      _stack(new QStackedLayout(this)),
      _spinner(new toolkit::CircularProgress(nullptr, context.timers)),
      _message(new QLabel(this)),
      _scroll(new QScrollArea(this)) {
  setObjectName(QStringLiteral("groupsSection"));
  auto* waiting = new QWidget(this);
  auto* centred = new QVBoxLayout(waiting);
  centred->addWidget(_spinner, 0, Qt::AlignCenter);
  _spinner->setValue(-1);
  _stack->addWidget(waiting);

  _message->setAlignment(Qt::AlignCenter);
  _message->setTextFormat(Qt::PlainText);
  _message->setText(QStringLiteral("Error"));
  _stack->addWidget(_message);

  auto* container = new QWidget();
  _rowsLayout = new QVBoxLayout(container);
  _rowsLayout->setContentsMargins(0, 0, 0, 0);
  _rowsLayout->setSpacing(0);
  // Rows are inserted before this stretch, which keeps a short list at the top.
  _rowsLayout->addStretch(1);
  _scroll->setWidget(container);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->setAutoFillBackground(false);
  container->setAutoFillBackground(false);
  _stack->addWidget(_scroll);
  _stack->setCurrentWidget(waiting);

  // Listening starts last, since a snapshot needs the rows' layout and the pages built above.
  QPointer<GroupsSection> self(this);
  _groupsSubscription = _context.database.collection(records::groupRecordsPath(_viewer.email))
                            .where(QString::fromLatin1(records::GroupRecord::kMembers),
                                   QStringLiteral("array-contains"), _viewer.uid.toStdString())
                            .listen(
                                [self](const cloud::client::QuerySnapshot& snapshot) {
                                  if (self) self->_onGroups(snapshot);
                                },
                                [self](const cloud::client::Exception& error) {
                                  if (self) self->_onError(QString::fromUtf8(error.what()));
                                });
}

GroupsSection::~GroupsSection() { release(); }

// The rows stay on screen but no longer follow the server. The destructor calls this again even
// after an earlier call, so anything added here must bear running twice.
void GroupsSection::release() {
  _groupsSubscription.remove();
  for (GroupRow* row : _rows) row->release();
}

// An active groups query and 3 live rows out of 4 give 4.
int GroupsSection::subscriptionCount() const {
  return (_groupsSubscription.active() ? 1 : 0) +
         static_cast<int>(std::count_if(_rows.begin(), _rows.end(), [](GroupRow* row) { return row->isLive(); }));
}

QString GroupsSection::message() const { return _state == State::error ? _message->text() : QString(); }

GroupRow* GroupsSection::_takeOrMakeRow(const records::GroupRecord& group, std::vector<GroupRow*>& old) {
  // A group whose record changed (a member added) keeps its row and its count.
  const auto kept = std::find_if(old.begin(), old.end(), [&](GroupRow* row) { return row->group().id == group.id; });
  // A renamed group gets a new row, because the old row's query is bound to a path with the old
  // name. A kept row is taken out of `old`, so what is left there afterwards is what the caller
  // must drop.
  if (kept != old.end() && (*kept)->group().groupName == group.groupName) {
    GroupRow* row = *kept;
    old.erase(kept);
    return row;
  }
  auto* row = new GroupRow(_context, group, _viewer);
  connect(row, &GroupRow::tapped, this, [this, row] {
    emit groupChatRequested(row->group().id, row->group().groupName);
  });
  connect(row, &GroupRow::infoRequested, this, [this, row] {
    emit membersRequested(row->group().id, row->group().groupName);
  });
  return row;
}

void GroupsSection::_onGroups(const cloud::client::QuerySnapshot& snapshot) {
  // With rows A, B, C and a snapshot of C, A, D, the rows C and A are taken from `old`, D is made,
  // and B is left over to be dropped. The snapshot sets the order on screen.
  std::vector<GroupRow*> old = std::move(_rows);
  _rows.clear();
  for (const auto& document : snapshot.docs()) {
    const auto group = records::GroupRecord::fromSnapshot(document);
    // The server answers members only; a record that is not one, or lists the viewer no more, is
    // not shown all the same.
    if (!group || !group->hasMember(_viewer.uid)) continue;
    _rows.push_back(_takeOrMakeRow(*group, old));
  }
  for (GroupRow* row : old) {
    // The deletion waits for the event loop, so the query is ended and the row hidden right away.
    row->release();
    row->hide();
    row->deleteLater();
  }
  // The kept rows leave the layout before all take their new places in order.
  for (GroupRow* row : _rows) _rowsLayout->removeWidget(row);
  for (std::size_t i = 0; i < _rows.size(); ++i) _rowsLayout->insertWidget(static_cast<int>(i), _rows[i]);
  // A snapshot without groups also ends here and shows an empty list, not the spinner; one that
  // comes after an error brings the list back.
  _state = State::shown;
  _stack->setCurrentWidget(_scroll);
  emit listed();
}

// The rows and their queries are left as they are; the error page only takes their place on
// screen, and the error's own text goes to the log alone.
void GroupsSection::_onError(const QString& error) {
  qWarning().noquote() << QStringLiteral("Groups Section Error: ") + error;
  _state = State::error;
  _stack->setCurrentWidget(_message);
}

}  // namespace kovrel::app
