/*
 * Shows a user's contacts as rows, sorted by the newest message exchanged with each, and keeps
 * them current from a database subscription. A snapshot is stored and handed to an asynchronous
 * ordering, which reads the newest message time per room, sorts, and passes the entries on to be
 * turned into rows. A generation counter marks the latest ordering, so that an overtaken one ends
 * without touching the display. Separately, scrolling, resizing and layout changes queue a pass
 * that makes rows near the visible area live, up to a limit. Once the subscription is removed,
 * neither path does further work.
 */
#include "pages/added_user_list.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <numeric>
#include <unordered_map>

#include "kovrel/cloud/client/database.h"
#include "kovrel/toolkit/theme.h"
#include "pages/contact_row.h"
#include "records/paths.h"
#include "services/async.h"

namespace kovrel::app {

namespace look = toolkit::theme;

namespace {

constexpr const char* kTimestamp = "timestamp";

void console(const QString& line) { qInfo().noquote() << line; }

// The time of the newest message of a room; the zero time for a room without messages and for one
// that cannot be read (that failure is a console line, not the list's error).
QCoro::Task<cloud::Timestamp> newestMessageTime(cloud::client::Database& database, QString roomPath,
                                                QString contactUid) {
  // The path and uid are by-value parameters because the caller passes a temporary path and the
  // read outlives that statement; the copies live in the coroutine. Catching here keeps one
  // unreadable room from failing the whole ordering.
  try {
    const auto newest =
        co_await database.collection(roomPath).orderBy(QString::fromLatin1(kTimestamp), true).limit(1).get();
    if (newest.empty()) co_return cloud::Timestamp{};
    const cloud::Value* time = newest.at(0).get(kTimestamp);
    // A missing field or one of another type counts as no message.
    co_return time && time->isTimestamp() ? time->asTimestamp() : cloud::Timestamp{};
  } catch (const std::exception& error) {
    qWarning().noquote() << QStringLiteral("Latest Message Error: ") + contactUid + QStringLiteral(": ") +
                                QString::fromUtf8(error.what());
    co_return cloud::Timestamp{};
  }
}

}  // namespace

// Returns positions rather than times, so the caller can rearrange its own entries. Times {5, 9,
// 5} give {1, 0, 2}: the 9 comes first, and the stable sort leaves the two equal fives in their
// incoming order.
std::vector<std::size_t> orderByNewestMessage(const std::vector<cloud::Timestamp>& newest) {
  std::vector<std::size_t> order(newest.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return newest[a] > newest[b]; });
  return order;
}

bool isContactListed(const QString& contactEmail, const QString& viewerEmail, bool crossDomainMessaging) {
  return crossDomainMessaging || records::sameCompany(contactEmail, viewerEmail);
}

AddedUserList::AddedUserList(const AppContext& context, toolkit::ImageLoader& images, cloud::client::User viewer,
                             bool crossDomainMessaging, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _images(images),
      _viewer(std::move(viewer)),
      _crossDomainMessaging(crossDomainMessaging),
      _stack(new QStackedLayout(this)),
      _message(new QLabel(this)),
      _scroll(new QScrollArea(this)),
      _container(new QWidget()),
      _rowsLayout(new QVBoxLayout(_container)) {
  setObjectName(QStringLiteral("addedUserList"));
  _message->setAlignment(Qt::AlignCenter);
  _message->setTextFormat(Qt::PlainText);
  QPalette muted = _message->palette();
  muted.setColor(QPalette::WindowText, look::current().mutedText);
  _message->setPalette(muted);
  _stack->addWidget(_message);

  _rowsLayout->setContentsMargins(0, 0, 0, 0);
  _rowsLayout->setSpacing(0);
  // The stretch stays the last item and pushes the rows to the top; _showRows() inserts in front
  // of it.
  _rowsLayout->addStretch(1);
  _scroll->setWidget(_container);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->setAutoFillBackground(false);
  _container->setAutoFillBackground(false);
  _stack->addWidget(_scroll);
  _showMessage(State::loading, QStringLiteral("Loading..."));

  // Which rows are in view changes with a scroll, a resize and every change of the rows' layout.
  connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _scheduleLiveRows(); });
  connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { _scheduleLiveRows(); });
  _scroll->viewport()->installEventFilter(this);
  _container->installEventFilter(this);

  // The callbacks hold a guarded pointer, so one that arrives after the list is destroyed does
  // nothing.
  QPointer<AddedUserList> self(this);
  _contactsSubscription =
      _context.database.collection(records::contactListPath(_viewer.uid, _viewer.email))
          .listen(
              [self](const cloud::client::QuerySnapshot& snapshot) {
                if (self) self->_onContacts(snapshot.docs());
              },
              [self](const cloud::client::Exception& error) {
                if (self) self->_onContactsError(QString::fromUtf8(error.what()));
              });
}

AddedUserList::~AddedUserList() { release(); }

// Rows stay on screen but stop being live. The destructor calls this too, so it has to bear being
// run twice.
void AddedUserList::release() {
  ++_generation;  // an ordering under way shows nothing
  _contactsSubscription.remove();
  for (ContactRow* row : _rows) row->setLive(false);
}

QString AddedUserList::message() const { return _state == State::shown ? QString() : _message->text(); }

int AddedUserList::liveRowCount() const {
  return static_cast<int>(std::count_if(_rows.begin(), _rows.end(), [](const ContactRow* row) { return row->isLive(); }));
}

// The documents are kept so that reorder() can sort them again without a new snapshot.
void AddedUserList::_onContacts(std::vector<cloud::client::DocumentSnapshot> documents) {
  _latest = std::move(documents);
  _haveSnapshot = true;
  reorder();
}

void AddedUserList::reorder() {
  // There is nothing to sort before the first snapshot, and nothing may start once the
  // subscription has been removed. Each start raises the generation: if ordering 3 is still
  // waiting when ordering 4 begins, 3 finds the mismatch and stops.
  if (!_haveSnapshot || !_contactsSubscription.active()) return;
  // The rows shown stay until the new order is ready; only the first ordering shows "Loading...".
  startDetached(_order(_latest, ++_generation), QStringLiteral("Sorting Added Users Error: "));
}

void AddedUserList::_onContactsError(const QString& error) {
  qWarning().noquote() << QStringLiteral("Added User List Error: ") + error;
  // The list has ended: nothing orders it again until the page builds a new one.
  ++_generation;
  _contactsSubscription.remove();
  // Cleared together with the documents, so a later reorder() cannot bring back contacts from
  // before the error.
  _haveSnapshot = false;
  _latest.clear();
  _dropRows();
  _showMessage(State::error, QStringLiteral("Error"));
}

// Takes the documents by value, since a new snapshot may replace the stored ones while this waits.
// Entries without data or an email are logged and left out, not treated as errors.
QCoro::Task<void> AddedUserList::_order(std::vector<cloud::client::DocumentSnapshot> documents,
                                        std::uint64_t generation) {
  QPointer<AddedUserList> self(this);
  try {
    std::vector<records::ContactEntry> entries;
    entries.reserve(documents.size());
    for (const auto& document : documents) {
      if (document.data().empty()) {
        console(QStringLiteral("User document missing data: ") + document.id());
        continue;
      }
      auto entry = records::ContactEntry::fromSnapshot(document);
      if (!entry) {
        console(QStringLiteral("User document missing email field: ") + document.id());
        continue;
      }
      entries.push_back(std::move(*entry));
    }

    // Every room's newest message at once: the gets start here and are collected below.
    cloud::client::Database& database = _context.database;
    // QCoro tasks run as soon as they are created, so the reads overlap and the wait is about as
    // long as the slowest one, not their sum.
    std::vector<QCoro::Task<cloud::Timestamp>> gets;
    gets.reserve(entries.size());
    for (const auto& entry : entries) {
      gets.push_back(newestMessageTime(
          database, records::chatRoomPath(_viewer.email, records::chatRoomId(_viewer.uid, entry.uid)), entry.uid));
    }
    std::vector<cloud::Timestamp> newest;
    newest.reserve(gets.size());
    // Awaited in creation order, whichever read finishes first, so newest[i] belongs to
    // entries[i].
    for (auto& get : gets) newest.push_back(co_await std::move(get));
    if (!self || generation != _generation) co_return;

    std::vector<records::ContactEntry> ordered;
    ordered.reserve(entries.size());
    // Every index occurs once in the order, so no entry is moved from twice.
    for (std::size_t index : orderByNewestMessage(newest)) ordered.push_back(std::move(entries[index]));
    _showRows(ordered);
  } catch (const std::exception& error) {
    qWarning().noquote() << QStringLiteral("Sorting Added Users Error: ") + QString::fromUtf8(error.what());
    // An overtaken ordering that fails must not replace the rows of a newer one with an error.
    if (!self || generation != _generation) co_return;
    _dropRows();
    _showMessage(State::error, QStringLiteral("Error"));
  }
}

// With rows A, B, C shown and entries C, A, D arriving, C and A are reused, D is made and B is
// dropped.
void AddedUserList::_showRows(const std::vector<records::ContactEntry>& entries) {
  // Rows of contacts that stay keep their subscriptions and what they show; a row that found no
  // record is made afresh, so that it looks again.
  std::unordered_map<QString, ContactRow*> previous;
  for (ContactRow* row : _rows) previous.emplace(row->entry().uid, row);
  std::vector<ContactRow*> rows;
  rows.reserve(entries.size());
  for (const auto& entry : entries) {
    if (!isContactListed(entry.email, _viewer.email, _crossDomainMessaging)) continue;
    // A stored address whose company cannot name a path shows nothing.
    if (!records::isPathSegment(records::companyRoot(entry.email))) continue;
    const auto kept = previous.find(entry.uid);
    if (kept != previous.end() && kept->second->entry().email == entry.email &&
        kept->second->state() != ContactRow::State::hidden) {
      rows.push_back(kept->second);
      // Taking reused rows out of the map leaves in it the ones to be discarded below.
      previous.erase(kept);
    } else {
      rows.push_back(_makeRow(entry));
    }
  }
  for (auto& [uid, row] : previous) {
    row->setLive(false);
    row->hide();
    // Deletion waits for the event loop, so a row whose own signal led here is not destroyed while
    // its code is still running.
    row->deleteLater();
  }
  // All rows leave the layout before any is put back, so that index i is the final position. For a
  // newly made row the removal does nothing.
  for (ContactRow* row : rows) _rowsLayout->removeWidget(row);
  for (std::size_t i = 0; i < rows.size(); ++i) _rowsLayout->insertWidget(static_cast<int>(i), rows[i]);
  _rows = std::move(rows);
  _showMessage(State::shown, {});
  _scheduleLiveRows();
  emit ordered();
}

ContactRow* AddedUserList::_makeRow(const records::ContactEntry& entry) {
  auto* row = new ContactRow(_context, _images, entry, _viewer, _container);
  // Addresses and record are read from the row when the signal fires, not when it is connected.
  // The connections end with the row.
  connect(row, &ContactRow::tapped, this, [this, row] {
    emit chatRequested(row->receiverEmail(), row->entry().uid, row->entry().email);
  });
  connect(row, &ContactRow::infoRequested, this, [this, row] { emit profileRequested(row->record()); });
  connect(row, &ContactRow::removeRequested, this, [this, row] { emit removeRequested(row->entry().uid); });
  // The live pass skips hidden rows, so a change of state can free a place for another row.
  connect(row, &ContactRow::stateChanged, this, [this] { _scheduleLiveRows(); });
  return row;
}

void AddedUserList::_dropRows() {
  for (ContactRow* row : _rows) {
    row->setLive(false);
    row->hide();
    row->deleteLater();
  }
  // Emptied at once, although the widgets exist until the event loop deletes them, so no later
  // pass reaches them.
  _rows.clear();
}

void AddedUserList::_showMessage(State state, const QString& text) {
  _state = state;
  _message->setText(text);
  // The cast gives both branches of the conditional one pointer type.
  _stack->setCurrentWidget(state == State::shown ? static_cast<QWidget*>(_scroll) : _message);
}

// Merely observes: the event goes on to the base class and is not consumed here.
bool AddedUserList::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == _scroll->viewport() && event->type() == QEvent::Resize) ||
      (watched == _container && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))) {
    _scheduleLiveRows();
  }
  return QWidget::eventFilter(watched, event);
}

void AddedUserList::_scheduleLiveRows() {
  // Once per turn of the event loop, after the layout has placed the rows.
  if (_liveRowsScheduled) return;
  _liveRowsScheduled = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Reset before the pass, so a change that the pass itself causes can queue another one.
        _liveRowsScheduled = false;
        _updateLiveRows();
      },
      Qt::QueuedConnection);
}

// The range is the visible part plus one viewport height above and below. With a height of 600 and
// a scroll value of 1000 it runs from 400 to 2200, so a row from 390 to 410 still counts as near.
void AddedUserList::_updateLiveRows() {
  if (!_contactsSubscription.active()) return;
  // Keeps the range from collapsing when the viewport has no height yet.
  const int viewport = std::max(1, _scroll->viewport()->height());
  const int top = _scroll->verticalScrollBar()->value() - viewport;
  const int bottom = _scroll->verticalScrollBar()->value() + 2 * viewport;
  int live = 0;
  for (ContactRow* row : _rows) {
    const QRect place = row->geometry();
    const bool near = row->state() != ContactRow::State::hidden && place.bottom() >= top && place.top() <= bottom;
    // Rows are visited from the top down, so when the limit is reached it is the lower ones that
    // go without. setLive() is called for the others too, which switches off rows that have left
    // the range.
    const bool wanted = near && live < kMaxLiveRows;
    row->setLive(wanted);
    if (wanted) ++live;
  }
}

}  // namespace kovrel::app
