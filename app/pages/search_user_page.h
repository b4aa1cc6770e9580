#pragma once

// The user search: a term goes to the cloud's search function (with the session's token), the
// accounts it finds are listed, and "Add" puts one in the signed-in user's contact list. The home
// page opens it in a dialog; the page closes as that dialog does.
//
// What always holds:
// - Before a search or an add reaches beyond the user's company, the company's rules are asked:
//   without cross-company messaging, the "Cross-Domain Messaging Disabled" dialog opens and
//   nothing is sent or added. One company is one lower-cased e-mail domain, as everywhere else.
// - Only the latest search decides the list: the answer of a search that a newer search (or an
//   add, which clears the page) overtook is dropped.
// - A contact entry made here holds the keys of a search result only, whatever else an answer or
//   a record holds.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/cloud/client/user.h"
#include "kovrel/cloud/value.h"
#include "records/contact_entry.h"
#include "records/user_search_result.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace kovrel::toolkit {
class ImageLoader;
}

namespace kovrel::app {

class Avatar;
class UserManagementController;

// One found account. A result without names reads the account's record for them first.
class SearchResultRow : public QWidget {
  Q_OBJECT

 public:
  enum class State { loading, ready, unknown };

  SearchResultRow(const AppContext& context, toolkit::ImageLoader& images, records::UserSearchResult result,
                  QWidget* parent = nullptr);

  const records::UserSearchResult& result() const { return _result; }
  State state() const { return _state; }
  QString title() const;
  QString subtitle() const;
  Avatar* avatar() const { return _avatar; }
  // Null while loading, for an unknown user and for a result without an e-mail address.
  QPushButton* addButton() const { return _add; }
  // What "Add" puts in the contact list.
  const std::optional<records::ContactEntry>& entry() const { return _entry; }

  // "<first> <last>": the initials of a tile are their first letters, in upper case.
  static QString initialsOf(const QString& firstName, const QString& lastName);

 signals:
  void addRequested(const records::ContactEntry& entry);

 private:
  QCoro::Task<void> _fetchUserDetails();
  void _showTile(const QString& firstName, const QString& lastName, const QString& picture);
  void _showPlaceholder(const QString& title);

  AppContext _context;
  records::UserSearchResult _result;
  State _state = State::loading;
  std::optional<records::ContactEntry> _entry;
  Avatar* _avatar;
  QLabel* _title;
  QLabel* _subtitle;
  QPushButton* _add = nullptr;
};

class SearchUserPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kCrossDomainDisabledTitle = "Cross-Domain Messaging Disabled";
  static constexpr const char* kCrossDomainDisabledText =
      "Cross-company messaging is disabled by your admin. Contact your admin.";
  static constexpr const char* kNoResults = "No results found";
  static constexpr const char* kAddFailed = "User not added";

  explicit SearchUserPage(const AppContext& context, QWidget* parent = nullptr);

  QLineEdit* searchField() const { return _searchController; }
  QPushButton* searchButton() const { return _searchButton; }
  bool isSearchEnabled() const { return _isSearchEnabled; }
  const std::vector<records::UserSearchResult>& results() const { return _results; }
  const std::vector<SearchResultRow*>& rows() const { return _rows; }
  // True while "No results found" shows in place of the rows.
  bool showsNoResults() const;
  // The last "Cross-Domain Messaging Disabled" dialog, while it is open.
  QDialog* crossDomainDialog() const { return _crossDomainDialog; }
  // How many searches have been sent to the search function.
  int requestsSent() const { return _requestsSent; }

  // What the "Search" button runs.
  QCoro::Task<void> performSearch() { return _performSearch(); }

 signals:
  // A search has ended: its answer is shown, or it was dropped for a newer one.
  void searchEnded();

 private:
  void _onSearchChanged();
  QCoro::Task<void> _performSearch();
  QCoro::Task<bool> _canSearchCrossDomain();
  void _showCrossDomainDisabledMessage();
  void _setResults(std::vector<records::UserSearchResult> results);
  QCoro::Task<void> _addUser(records::ContactEntry entry);
  void _clearSearch();

  AppContext _context;
  toolkit::ImageLoader& _images;
  std::optional<cloud::client::User> _user;
  UserManagementController& _userManagementController;
  bool _isSearchEnabled = false;
  std::vector<records::UserSearchResult> _results;
  std::uint64_t _searchGeneration = 0;
  int _requestsSent = 0;
  QPointer<QDialog> _crossDomainDialog;

  QLineEdit* _searchController;
  QPushButton* _searchButton;
  QStackedLayout* _stack;
  QLabel* _noResults;
  QScrollArea* _scroll;
  QVBoxLayout* _rowsLayout;
  std::vector<SearchResultRow*> _rows;
};

// The dialog the home page shows the search in: the page is its only content.
class SearchUserDialog : public QDialog {
  Q_OBJECT

 public:
  explicit SearchUserDialog(const AppContext& context, QWidget* parent = nullptr);

  SearchUserPage* page() const { return _page; }
  QSize sizeHint() const override;

 private:
  SearchUserPage* _page;
};

}  // namespace kovrel::app
