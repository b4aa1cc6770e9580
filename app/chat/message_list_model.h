#pragma once

// The messages of one live query, newest first (index 0 is the newest), as the list shows them.
// A snapshot's changes are applied one by one in their order, so a read mark or a new message
// costs one row, never a rebuild; a first snapshot, or one with many changes, replaces the rows
// whole and keeps each unchanged row it already had.
//
// A row is described (its record turned into a ListedMessage) when it is first asked for, not
// when it arrives: opening a room of thousands of messages describes the few in sight, and the
// list's idle measuring the rest.
//
// Invariants: _rows holds one row per document of the latest applied snapshot, in its order, and
// _byId maps every row's id to its row. Reply previews come from the rows when the answered
// message is there, else from one fetch per id, whose answer is kept for the model's life.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "chat/listed_message.h"
#include "kovrel/cloud/client/document_snapshot.h"

namespace kovrel::cloud::client {
class QuerySnapshot;
}

namespace kovrel::app::chat {

class MessageListModel : public QObject {
  Q_OBJECT

 public:
  // Past this many changes a snapshot replaces the rows whole rather than one by one.
  static constexpr std::size_t kResetThreshold = 256;

  MessageListModel(DescribeMessage describe, FetchMessage fetch, QObject* parent = nullptr);
  ~MessageListModel() override;

  void apply(const cloud::client::QuerySnapshot& snapshot);

  bool hasSnapshot() const { return _hasSnapshot; }
  int size() const { return static_cast<int>(_rows.size()); }
  bool empty() const { return _rows.empty(); }
  const QString& idAt(int index) const { return row(index).id; }
  // The row described, the first time it is asked for.
  const ListedMessage& at(int index) const { return *shared(index); }
  // The same row, shared: a row that a later snapshot replaces stays alive for whoever holds it.
  const std::shared_ptr<const ListedMessage>& shared(int index) const;
  // The row if it has been described, else null: for walks over every row that need only those.
  const ListedMessage* described(int index) const { return row(index).message.get(); }
  const ListedMessage* find(const QString& id) const;
  // The record of the row with that id, as the latest snapshot has it; null when none.
  const cloud::client::DocumentSnapshot* document(const QString& id) const;

  // The answered message of a reply preview: from the rows, else fetched once (null until it has
  // arrived, and for good when it does not exist).
  std::shared_ptr<const ListedMessage> repliedMessage(const QString& id);

 signals:
  // The rows were replaced whole.
  void reset();
  void inserted(int index);
  void removed(int index);
  void moved(int from, int to);
  void changed(int index);
  // After a snapshot's changes: `added` counts its new messages (0 for the first snapshot).
  void applied(int added);
  // A fetched answered message arrived: the previews of the messages that answer it can show.
  void repliedMessageArrived(const QString& id);

 private:
  struct Entry {
    QString id;
    cloud::client::DocumentSnapshot document;
    // Built from the document on first use.
    mutable std::shared_ptr<const ListedMessage> message;
  };
  using Row = std::shared_ptr<const Entry>;

  const Entry& row(int index) const { return *_rows[static_cast<std::size_t>(index)]; }
  static Row rowOf(QString id, const cloud::client::DocumentSnapshot& document);
  const std::shared_ptr<const ListedMessage>& listed(const Entry& entry) const;
  void replaceAll(const cloud::client::QuerySnapshot& snapshot);
  QCoro::Task<void> fetchReplied(QString id);

  DescribeMessage _describe;
  FetchMessage _fetch;
  bool _hasSnapshot = false;
  std::vector<Row> _rows;
  QHash<QString, Row> _byId;
  QHash<QString, std::shared_ptr<const ListedMessage>> _fetched;  // null: does not exist
  QSet<QString> _fetching;
};

}  // namespace kovrel::app::chat
