#pragma once

// The hub a signed-in user works from: a bar with the welcome line, the user's own presence light,
// "make a group" and the main menu; a search field that opens the user search; and a switch
// between the user's contacts and the company's groups.
//
// The page drives presence of its own (its InactivityService): "online" when it starts, "away"
// and "offline" after its minutes without a tap or a press on it, and a write for each change of
// the window (minimised: "away", restored: "online", closed: "offline"). Taps on the page are its
// own: they never reach the root screen's home route.
//
// What always holds:
// - The welcome line and the menu's portal entries are the app-wide UserController's, and follow
//   its every change; the menu is built afresh each time it opens. The page hands the
//   controller each snapshot of the user's own record that its status light follows, so a flag
//   set while the user is signed in reaches the menu.
// - "Sign Out" always ends the session: the page's "offline" write and the account service's are
//   on their way first, the sign-out follows whatever they answer (within a bounded wait), and
//   the sign-in page is shown at once.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/client/user.h"
#include "kovrel/toolkit/lifecycle.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kovrel::toolkit {
class ImageLoader;
class TapArea;
}

namespace kovrel::app {

class AddedUserList;
class ChangePasswordDialog;
class GroupMembersDialog;
class GroupsSection;
class InactivityService;
class SearchUserDialog;
class StatusLight;
class UserController;
class UserManagementController;

class HomePage : public QWidget {
  Q_OBJECT

 public:
  // The main menu's labels.
  static constexpr const char* kProfile = "Profile";
  static constexpr const char* kAdminPortal = "Admin Portal";
  static constexpr const char* kMasterPortal = "Master Portal";
  static constexpr const char* kChangePassword = "Change Password";
  static constexpr const char* kSignOut = "Sign Out";
  static constexpr const char* kContactUs = "Contact Us";

  // `showSignIn` puts the sign-in page in place of this page; "Sign Out" calls it.
  explicit HomePage(const AppContext& context, std::function<void()> showSignIn = {}, QWidget* parent = nullptr);
  ~HomePage() override;

  // The main menu's entries for these flags, in their order.
  static QStringList menuEntries(bool isAdmin, bool isMaster);
  // What a selected menu entry does.
  void selectMenuEntry(const QString& label);
  void signOut();

  const std::optional<cloud::client::User>& currentUser() const { return _currentUser; }
  bool crossDomainMessaging() const { return _crossDomainMessaging; }
  bool showUsers() const { return _showUsers; }
  InactivityService& inactivityService() const { return *_inactivityService; }

  QLabel* welcomeLine() const { return _welcome; }
  StatusLight* statusLight() const { return _statusLight; }
  QToolButton* groupAddButton() const { return _groupAdd; }
  QToolButton* menuButton() const { return _menuButton; }
  QMenu* menu() const { return _menu; }
  QLineEdit* searchField() const { return _searchController; }
  QPushButton* usersButton() const { return _usersButton; }
  QPushButton* groupsButton() const { return _groupsButton; }
  QToolButton* refreshButton() const { return _refreshButton; }
  // The area below the switch: the contacts or the groups.
  QWidget* listArea() const { return _listArea; }
  // The "Users" list while it is shown (and a user is signed in), else null.
  AddedUserList* addedUserList() const;
  // The "Groups" list while it is shown (and a user is signed in), else null.
  GroupsSection* groupsSection() const;
  // The members dialog while it is open, else null.
  GroupMembersDialog* groupMembersDialog() const;
  // The search's and the password change's dialogs while they are open, else null.
  SearchUserDialog* searchDialog() const;
  ChangePasswordDialog* changePasswordDialog() const;
  toolkit::TapArea* content() const { return _content; }

 signals:
  // The search field was tapped (the page opens the search), "make a group" pressed, a menu entry
  // chosen (after the page has done its part, e.g. signed out or opened the password dialog).
  void searchUserRequested();
  void createGroupRequested();
  void menuEntrySelected(const QString& label);
  // A group row was tapped: the group's chat is to be shown.
  void groupChatRequested(const QString& groupId, const QString& groupName);

 private:
  QWidget* _buildAppBar();
  QWidget* _buildSwitchRow();
  void _buildStatusLight();
  void _answerSignInStatus(const std::optional<QString>& status);
  void _buildMenu();
  void _rebuild();
  void _rebuildLists();
  QWidget* _buildAddedUserList();
  QWidget* _buildGroupsSection();
  void _getCurrentUser();
  void _checkCrossDomainMessaging();
  void _takeCrossDomainRule(const cloud::client::DocumentSnapshot& snapshot);
  void _showSearchUserPopup();
  void _showCreateGroupChatDialog();
  // The group chat on top of this page.
  void _openGroupChat(const QString& groupId, const QString& groupName);
  void _showChangePasswordDialog();
  void _showGroupMembers(const QString& groupId, const QString& groupName);
  void _pushPage(QWidget* page);
  void _onControllerChanged();
  void _openChat(const QString& receiverEmail, const QString& receiverId, const QString& contactEmail);
  void _onLifecycleChanged(toolkit::AppLifecycleState state);
  void _resetInactivityTimer();

  AppContext _context;
  std::function<void()> _showSignIn;
  UserController& _userController;
  UserManagementController& _userManagementController;
  toolkit::ImageLoader& _images;
  InactivityService* _inactivityService = nullptr;
  std::optional<cloud::client::User> _currentUser;
  bool _crossDomainMessaging = false;
  bool _showUsers = true;
  cloud::client::ListenerRegistration _statusSubscription;
  // The company's rules until they exist (read once, see _checkCrossDomainMessaging).
  cloud::client::ListenerRegistration _crossDomainRuleSubscription;
  bool _crossDomainRuleTaken = false;

  toolkit::TapArea* _content = nullptr;
  QLabel* _welcome = nullptr;
  StatusLight* _statusLight = nullptr;
  QToolButton* _groupAdd = nullptr;
  QToolButton* _menuButton = nullptr;
  QMenu* _menu = nullptr;
  QLineEdit* _searchController = nullptr;
  QPushButton* _usersButton = nullptr;
  QPushButton* _groupsButton = nullptr;
  QToolButton* _refreshButton = nullptr;
  QVBoxLayout* _listLayout = nullptr;
  QPointer<QWidget> _listArea;
  QPointer<SearchUserDialog> _searchDialog;
  QPointer<ChangePasswordDialog> _changePasswordDialog;
  QPointer<GroupMembersDialog> _groupMembersDialog;
};

}  // namespace kovrel::app
