#pragma once

// "Create Group Chat": the dialog in which a user names a new group and ticks up to five users of
// the own company as its first members. "Create" adds the GroupRecord (the ticked users in tick
// order, then the creator), closes the dialog and hands the new group to `onCreated`, which opens
// its page. A name the group's paths cannot hold is refused before anything is written, and
// "Create" is ignored while its add runs.
//
// The search is a case-sensitive prefix match of the query (the search field, trimmed) on `email`,
// then `firstName`, then `lastName` of the company's user records, each user listed once at its
// first place. Ticks stay when the query changes.

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "components/dialog_frame.h"
#include "context.h"
#include "records/user_record.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace kovrel::app::group_chat {

inline constexpr int kMaxTickedUsers = 5;
inline constexpr const char* kTooManyUsers = "You can only add up to 5 users";
inline constexpr const char* kNameAndMembersRequired = "Group name and members are required";
inline constexpr const char* kNameNotAllowed = "Group name cannot contain /, \\ or ?";
inline constexpr const char* kEnterQuery = "Enter a search query to find users";
inline constexpr const char* kNoUsersFound = "No users found";

// The avatar's initials of a user: the first character of the first name and the last character of
// the last name, upper-cased; a missing or empty name gives nothing.
QString initialsOf(const std::optional<QString>& firstName, const std::optional<QString>& lastName);

// The three prefix queries' results, joined in their order, each user (by id) once at its first
// place, and `leaveOut` dropped.
std::vector<records::UserRecord> mergeByUid(const std::vector<std::vector<records::UserRecord>>& results,
                                            const QStringList& leaveOut = {});

// The company's users whose value of each of `fields` starts with `query` (case-sensitive), one
// query after the other, merged by mergeByUid.
QCoro::Task<std::vector<records::UserRecord>> searchCompanyUsers(cloud::client::Database& database, QString email,
                                                                 QString query, QStringList fields,
                                                                 QStringList leaveOut = {});

class CreateGroupChatDialog : public DialogFrame {
  Q_OBJECT

 public:
  using Created = std::function<void(const QString& groupId, const QString& groupName)>;

  CreateGroupChatDialog(const AppContext& context, Created onCreated, QWidget* anchor);

  // Shows the dialog inside the window of `anchor`.
  static CreateGroupChatDialog* open(const AppContext& context, QWidget* anchor, Created onCreated);

  const QStringList& tickedUsers() const { return _ticked; }
  const QString& query() const { return _query; }
  bool isCreating() const { return _creating; }
  // The users shown now, in their order (empty while there is no result).
  const std::vector<records::UserRecord>& results() const { return _results; }

  QLineEdit* nameField() const { return _name; }
  QLineEdit* searchField() const { return _search; }
  QPushButton* createButton() const { return _create; }
  QPushButton* cancelButton() const { return _cancel; }
  // "Enter a search query to find users", "Error", "No users found", or empty while results show.
  QLabel* resultsMessage() const { return _message; }
  QCheckBox* tickBoxOf(const QString& uid) const { return _boxes.value(uid); }

  void _selectUser(const QString& uid);
  void _createGroupChat();

 signals:
  // The results area shows the answer to the current query.
  void resultsShown();
  // An add ended: `groupId` is empty when it failed.
  void createFinished(const QString& groupId);

 private:
  void _onQueryChanged(const QString& text);
  QCoro::Task<void> _searchUsers(QString query, int generation);
  void _showResults();
  void _showMessage(const QString& text);
  QCoro::Task<void> _add(QString name, QStringList members);

  AppContext _context;
  Created _onCreated;
  QPointer<QWidget> _anchor;
  QString _query;
  QStringList _ticked;
  std::vector<records::UserRecord> _results;
  int _generation = 0;
  bool _creating = false;

  QLineEdit* _name;
  QLineEdit* _search;
  QStackedLayout* _resultsStack;
  QLabel* _message;
  QWidget* _spinnerPage;
  QScrollArea* _scroll;
  QWidget* _rows = nullptr;
  QHash<QString, QCheckBox*> _boxes;
  QPushButton* _cancel;
  QPushButton* _create;
};

}  // namespace kovrel::app::group_chat
