#pragma once

// A group's members, from the home page's "Groups" list: "Group Members: <name>", one line per
// entry of the group's `members` in stored order, each with the member's name and address, and
// "Close". The dialog follows the group's record, so a member added meanwhile shows up; each
// member's record is read once while the dialog is open.

#include <QHash>
#include <QPointer>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "components/dialog_frame.h"
#include "context.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/client/user.h"
#include "records/user_record.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace kovrel::toolkit {
class CircularProgress;
}

namespace kovrel::app {

class GroupMembersDialog : public DialogFrame {
  Q_OBJECT

 public:
  enum class State { waiting, error, shown };

  GroupMembersDialog(const AppContext& context, cloud::client::User viewer, QString groupId, QString groupName,
                     QWidget* parent = nullptr);
  ~GroupMembersDialog() override;

  State state() const { return _state; }
  QString title() const;
  // One text per line, in order: "<first> <last>\n<email>", or empty while that member's record is
  // on its way or when there is none.
  QStringList memberLines() const;
  QPushButton* closeButton() const { return _close; }

 signals:
  // The lines changed (the record, or a member's record arrived).
  void linesChanged();

 private:
  void _onGroup(const QStringList& members, bool exists);
  void _onError(const QString& error);
  void _showLines();
  QCoro::Task<void> _fetchMember(QString uid);

  AppContext _context;
  cloud::client::User _viewer;
  QString _groupName;
  cloud::client::ListenerRegistration _groupSubscription;
  State _state = State::waiting;
  QStringList _members;
  // Each member's record as read (nullopt: none), or absent while its read runs.
  QHash<QString, std::optional<records::UserRecord>> _records;

  QLabel* _title;
  QStackedLayout* _stack;
  toolkit::CircularProgress* _spinner;
  QLabel* _error;
  QVBoxLayout* _lines;
  QPushButton* _close;
};

}  // namespace kovrel::app
