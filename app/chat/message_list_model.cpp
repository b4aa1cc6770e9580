/*
 * Keeps the rows of a live query in step with its snapshots and reports the edits through signals.
 * A snapshot enters through apply, which either edits _rows and _byId change by change, with
 * signals after the edits, or hands over to replaceAll and a reset; applied closes both ways. Rows
 * turn into messages on demand in listed, which shared, find and repliedMessage all go through. An
 * answered message that is not among the rows is loaded by a coroutine, whose result lands in
 * _fetched.
 */
#include "chat/message_list_model.h"

#include <QPointer>

#include "kovrel/cloud/client/query_snapshot.h"
#include "services/async.h"

namespace kovrel::app::chat {

using cloud::client::DocumentChange;
using cloud::client::DocumentSnapshot;
using cloud::client::QuerySnapshot;

QString ListedMessage::summary() const { return text.isEmpty() ? fileName : text; }

MessageListModel::MessageListModel(DescribeMessage describe, FetchMessage fetch, QObject* parent)
    : QObject(parent), _describe(std::move(describe)), _fetch(std::move(fetch)) {}

MessageListModel::~MessageListModel() = default;

MessageListModel::Row MessageListModel::rowOf(QString id, const DocumentSnapshot& document) {
  return std::make_shared<const Entry>(Entry{std::move(id), document, nullptr});
}

const std::shared_ptr<const ListedMessage>& MessageListModel::listed(const Entry& entry) const {
  // Kept in the entry after the first call. A changed record gets a new Entry with a null message,
  // so it is described again and its pointer differs, which is how the view's layout cache notices
  // the change.
  if (!entry.message) entry.message = std::make_shared<const ListedMessage>(_describe(entry.document));
  return entry.message;
}

const std::shared_ptr<const ListedMessage>& MessageListModel::shared(int index) const { return listed(row(index)); }

const ListedMessage* MessageListModel::find(const QString& id) const {
  const auto it = _byId.constFind(id);
  return it == _byId.cend() ? nullptr : listed(**it).get();
}

const DocumentSnapshot* MessageListModel::document(const QString& id) const {
  const auto it = _byId.constFind(id);
  return it == _byId.cend() ? nullptr : &(*it)->document;
}

void MessageListModel::apply(const QuerySnapshot& snapshot) {
  const auto& changes = snapshot.docChanges();
  if (!_hasSnapshot || changes.size() > kResetThreshold) {
    const bool first = !_hasSnapshot;
    int added = 0;
    for (const DocumentChange& change : changes) added += change.type == DocumentChange::Type::Added ? 1 : 0;
    replaceAll(snapshot);
    emit reset();
    emit applied(first ? 0 : added);
    return;
  }
  int added = 0;
  for (const DocumentChange& change : changes) {
    const int size = static_cast<int>(_rows.size());
    // Indexes refer to the rows as the earlier changes of this snapshot left them, so the check is
    // made per change. An addition may land at size, one past the end; a removal needs no valid
    // newIndex.
    const bool fits = change.type == DocumentChange::Type::Added
                          ? change.newIndex >= 0 && change.newIndex <= size
                          : change.oldIndex >= 0 && change.oldIndex < size &&
                                (change.type == DocumentChange::Type::Removed ||
                                 (change.newIndex >= 0 && change.newIndex < size));
    if (!fits) {
      // Changes that do not fit the rows held: take the snapshot's result as it is.
      replaceAll(snapshot);
      emit reset();
      emit applied(added);
      return;
    }
    switch (change.type) {
      case DocumentChange::Type::Added: {
        Row row = rowOf(change.document.id(), change.document);
        _byId.insert(row->id, row);
        _rows.insert(_rows.begin() + change.newIndex, std::move(row));
        ++added;
        emit inserted(change.newIndex);
        break;
      }
      case DocumentChange::Type::Removed:
        _byId.remove(change.document.id());
        _rows.erase(_rows.begin() + change.oldIndex);
        emit removed(change.oldIndex);
        break;
      case DocumentChange::Type::Modified: {
        Row row = rowOf(change.document.id(), change.document);
        _byId.insert(row->id, row);
        if (change.oldIndex == change.newIndex) {
          _rows[static_cast<std::size_t>(change.newIndex)] = std::move(row);
        } else {
          _rows.erase(_rows.begin() + change.oldIndex);
          // newIndex counts after the erase: with A B C D, a move from 3 to 1 gives A D B C.
          _rows.insert(_rows.begin() + change.newIndex, std::move(row));
          emit moved(change.oldIndex, change.newIndex);
        }
        emit changed(change.newIndex);
        break;
      }
    }
  }
  emit applied(added);
}

void MessageListModel::replaceAll(const QuerySnapshot& snapshot) {
  QHash<QString, Row> before = std::move(_byId);
  _byId.clear();
  _rows.clear();
  const std::size_t count = snapshot.size();
  _rows.reserve(count);
  _byId.reserve(static_cast<qsizetype>(count));
  for (const DocumentSnapshot& document : snapshot.docs()) {
    QString id = document.id();
    const auto kept = before.constFind(id);
    // An equal version stands for an unchanged record: the old row is kept with its description,
    // and so with a layout cached for it.
    Row row = kept != before.cend() && (*kept)->document.version() == document.version()
                  ? *kept
                  : rowOf(id, document);
    _byId.insert(std::move(id), row);
    _rows.push_back(std::move(row));
  }
  _hasSnapshot = true;
}

std::shared_ptr<const ListedMessage> MessageListModel::repliedMessage(const QString& id) {
  const auto live = _byId.constFind(id);
  if (live != _byId.cend()) return listed(**live);
  const auto fetched = _fetched.constFind(id);
  if (fetched != _fetched.cend()) return *fetched;
  if (_fetch && !_fetching.contains(id)) {
    // Marked before the fetch starts: the view asks again whenever it checks a layout, and one id
    // must not be fetched twice.
    _fetching.insert(id);
    startDetached(fetchReplied(id), QStringLiteral("Error loading a replied message: "));
  }
  return nullptr;
}

// The id is taken by value, as the caller's reference may be gone when the coroutine resumes.
QCoro::Task<void> MessageListModel::fetchReplied(QString id) {
  QPointer<MessageListModel> self(this);
  std::optional<ListedMessage> message;
  try {
    // Built before the await: GCC 12 destroys temporaries inside co_await twice.
    QCoro::Task<std::optional<ListedMessage>> fetch = _fetch(id);
    message = co_await std::move(fetch);
  } catch (...) {
    // Not shown, as a missing message is not.
  }
  // The model may have been deleted during the await, and its members with it.
  if (!self) co_return;
  _fetching.remove(id);
  // A null is stored as well, so a missing or failed message is not asked for again. Moving the
  // value out leaves the optional engaged, so the test below still holds.
  _fetched.insert(id, message ? std::make_shared<const ListedMessage>(std::move(*message)) : nullptr);
  if (message) emit repliedMessageArrived(id);
}

}  // namespace kovrel::app::chat
