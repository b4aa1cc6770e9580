#pragma once

// The home page's "Groups" list: the company's groups whose members hold the viewer, in the order
// the query gives them, each with the number of its messages the viewer has not read.
//
// What always holds:
// - The list follows one query, the groups whose `members` array holds the viewer's uid (the only
//   query of the company's groups the server answers), and each row follows its group's messages:
//   1 + the number of rows subscriptions, never more. release() (and the destructor) ends them all.
// - A row's count is kept from the changes of its query, not recounted from every message: a
//   message is unread while its `readBy` lacks the viewer's address (a message without `readBy`
//   included, the viewer's own as well).
// - A group whose name cannot stand in a path is listed without a count: its messages have no
//   place to be read from.

#include <set>
#include <QString>
#include <QWidget>

#include <vector>

#include "components/tap_row.h"
#include "context.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/client/user.h"
#include "records/group_record.h"

class QLabel;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace kovrel::cloud::client {
class QuerySnapshot;
}

namespace kovrel::toolkit {
class CircularProgress;
}

namespace kovrel::app {

// One group of the list: its icon, its name, "Unread messages: <n>" while there are any, an info
// button; light yellow while there are unread messages.
class GroupRow : public TapRow {
  Q_OBJECT

 public:
  GroupRow(const AppContext& context, records::GroupRecord group, cloud::client::User viewer,
           QWidget* parent = nullptr);
  ~GroupRow() override;

  const records::GroupRecord& group() const { return _group; }
  int unreadCount() const;
  QString name() const;
  // "Unread messages: <n>", or empty without unread messages.
  QString subtitle() const;
  bool isLive() const { return _messagesSubscription.active(); }
  QToolButton* infoButton() const { return _info; }

  void release();

  QSize sizeHint() const override;

 signals:
  void infoRequested();
  void unreadChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _onMessages(const cloud::client::QuerySnapshot& snapshot);
  void _show();

  records::GroupRecord _group;
  cloud::client::User _viewer;
  cloud::client::ListenerRegistration _messagesSubscription;
  std::set<QString> _unread;  // ids of the messages the viewer has not read

  QLabel* _name;
  QLabel* _subtitle;
  QToolButton* _info;
};

class GroupsSection : public QWidget {
  Q_OBJECT

 public:
  enum class State { loading, error, shown };

  GroupsSection(const AppContext& context, cloud::client::User viewer, QWidget* parent = nullptr);
  ~GroupsSection() override;

  // Ends every subscription now; the list shows nothing more.
  void release();

  State state() const { return _state; }
  const std::vector<GroupRow*>& rows() const { return _rows; }
  // The subscriptions held now: the list's and one per live row.
  int subscriptionCount() const;
  // "Error" while the list cannot be read, else empty.
  QString message() const;

 signals:
  void groupChatRequested(const QString& groupId, const QString& groupName);
  void membersRequested(const QString& groupId, const QString& groupName);
  // A new set of rows is shown.
  void listed();

 private:
  void _onGroups(const cloud::client::QuerySnapshot& snapshot);
  void _onError(const QString& error);
  GroupRow* _takeOrMakeRow(const records::GroupRecord& group, std::vector<GroupRow*>& old);

  AppContext _context;
  cloud::client::User _viewer;
  cloud::client::ListenerRegistration _groupsSubscription;
  State _state = State::loading;

  QStackedLayout* _stack;
  toolkit::CircularProgress* _spinner;
  QLabel* _message;
  QScrollArea* _scroll;
  QVBoxLayout* _rowsLayout;
  std::vector<GroupRow*> _rows;
};

}  // namespace kovrel::app
