/*
 * Lays the page out once in the constructor, then lets callbacks drive it. The widgets come first,
 * then the signed-in user is taken, and the record subscriptions and the first list follow, since
 * they need both. Afterwards controller changes refresh the welcome line and the contacts' order,
 * the user's own record sets the presence light, and the company's rules may rebuild the contacts.
 * A switch or a refresh does not alter the list in place: _rebuildLists ends the old one and
 * builds another from _showUsers, _currentUser and _crossDomainMessaging. Chats and portal pages
 * go on the PageStack found from this page.
 */
#include "pages/home_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>
#include <vector>

#include "asset_path.h"
#include "chat/chat_page.h"
#include "chat/cross_domain_chat_page.h"
#include "components/icons.h"
#include "components/status_light.h"
#include "components/verification_line.h"
#include "domain_admin/admin_portal_page.h"
#include "group_chat/create_group_chat_dialog.h"
#include "group_chat/group_chat_page.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/tap_area.h"
#include "kovrel/toolkit/theme.h"
#include "master_admin/master_portal_page.h"
#include "pages/added_user_list.h"
#include "pages/contact_us_page.h"
#include "pages/group_members_dialog.h"
#include "pages/groups_section.h"
#include "pages/search_user_page.h"
#include "profile/change_password_dialog.h"
#include "profile/profile_dialog.h"
#include "profile/profile_page.h"
#include "records/domain_rules.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "services/async.h"
#include "services/auth/auth_service.h"
#include "services/controllers/user_controller.h"
#include "services/controllers/user_management_controller.h"
#include "services/presence/inactivity_service.h"

namespace kovrel::app {

namespace look = toolkit::theme;
namespace {

QToolButton* barButton(const QIcon& icon, const QString& tip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(icon);
  button->setIconSize(QSize(look::home::kBarIconSize, look::home::kBarIconSize));
  button->setToolTip(tip);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// A flat push button styled as a link. The two arg calls fill the style sheet in order: the
// colour's name replaces %1, the point size %2.
QPushButton* switchButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: bold; font-size: %2pt; border: none;"
                                       " padding: 6px 12px; }")
                            .arg(look::home::kLinkBlue.name())
                            .arg(look::home::kSwitchTextPoint));
  return button;
}

// Opens the search when the field is tapped; the field stays an ordinary field otherwise.
class TapToOpen : public QObject {
 public:
  // The filter is a child of the field it watches, so the two go together and the caller keeps no
  // pointer to it.
  TapToOpen(QWidget* field, std::function<void()> open) : QObject(field), _open(std::move(open)) {
    field->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    // Reacts to the release, not the press, and the false below passes the event on, so the field
    // still gets its own focus and cursor handling.
    if (event->type() == QEvent::MouseButtonRelease) _open();
    return false;
  }

 private:
  std::function<void()> _open;
};

}  // namespace

// The controllers are held as references found in the service registry. Both lookups also register
// the page for changes, and a change of either one ends in the same _onControllerChanged.
HomePage::HomePage(const AppContext& context, std::function<void()> showSignIn, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _showSignIn(std::move(showSignIn)),
      _userController(_context.services.lookup<UserController>(this, [this] { _onControllerChanged(); })),
      _userManagementController(
          _context.services.lookup<UserManagementController>(this, [this] { _onControllerChanged(); })),
      _images(_context.services.lookup<toolkit::ImageLoader>()) {
  // Made before any widget, because the tap handlers, _getCurrentUser and the lifecycle slot all
  // use it without a null check.
  _inactivityService = new InactivityService(_context, this);

  // A plain child widget does not paint its palette's Window colour by itself; without this flag
  // the background set below would not show.
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, look::current().background);
  setPalette(background);

  auto* page = new QWidget();
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Creates _welcome and _statusLight, which _getCurrentUser and _rebuild write to further down,
  // so the bar has to be built before the start steps.
  column->addWidget(_buildAppBar());
  column->addWidget(new VerificationLine(_context, page));

  auto* body = new QVBoxLayout();
  body->setContentsMargins(look::kPagePadding, look::kPagePadding, look::kPagePadding, 0);
  body->setSpacing(look::kSpacing);
  _searchController = new QLineEdit(page);
  _searchController->setPlaceholderText(QStringLiteral("Search by email"));
  _searchController->addAction(icons::search(look::current().mutedText), QLineEdit::LeadingPosition);
  _searchController->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: %2px;"
                                                  " padding: 10px 8px; font-size: 11pt; }")
                                       .arg(look::home::kSearchOutline.name())
                                       .arg(look::home::kSearchRadius));
  // Not stored: the field owns the filter through the parent passed to its constructor.
  new TapToOpen(_searchController, [this] { _showSearchUserPopup(); });
  body->addWidget(_searchController);
  body->addWidget(_buildSwitchRow());
  // An initially empty slot with all the spare height. _rebuildLists puts the current list here
  // and swaps it, while the rest of the column stays as it is.
  _listLayout = new QVBoxLayout();
  _listLayout->setContentsMargins(0, 0, 0, 0);
  body->addLayout(_listLayout, 1);
  column->addLayout(body, 1);

  // Every tap and every press anywhere on the page restarts the page's own away timer.
  _content = new toolkit::TapArea(page, [this] { _resetInactivityTimer(); }, this);
  // The press is hooked as well as the tap, so a press that never becomes a tap, such as the start
  // of a drag, counts as activity too.
  _content->setOnPanDown([this] { _resetInactivityTimer(); });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_content);

  // Start: none of it is awaited.
  connect(&_context.lifecycle, &toolkit::LifecycleObserver::stateChanged, this, &HomePage::_onLifecycleChanged);
  startDetached(_userController.loadCurrentUserDetails(), QStringLiteral("Error loading user details: "));
  startDetached(_inactivityService->init(), QStringLiteral("Error starting presence: "));
  // Must come before the next three calls that depend on it: the rule's path and the first list
  // are both made from _currentUser, and without it the list would be the empty placeholder.
  _getCurrentUser();
  _checkCrossDomainMessaging();
  _rebuild();
  // The first call finds no old list and only builds; _showUsers starts true, so the page opens on
  // the contacts.
  _rebuildLists();
}

// The lifecycle connection is cut by hand first. Qt would cut it only in the QObject destructor,
// after this body and the members are gone, and a state change in between would reach a service
// already disposed.
HomePage::~HomePage() {
  disconnect(&_context.lifecycle, nullptr, this, nullptr);
  _inactivityService->dispose();
}

// Returns the bar without a parent; the column layout it is added to gives it one. Fills _welcome,
// _statusLight, _groupAdd, _menuButton and, through _buildMenu, _menu.
QWidget* HomePage::_buildAppBar() {
  auto* bar = new QWidget();
  bar->setObjectName(QStringLiteral("homeAppBar"));
  bar->setAutoFillBackground(true);
  QPalette fill = bar->palette();
  fill.setColor(QPalette::Window, look::home::kBarFill);
  fill.setColor(QPalette::WindowText, look::home::kBarText);
  bar->setPalette(fill);

  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(look::kPagePadding, look::kSpacing, look::kSpacing,
                          look::kSpacing);
  auto* logo = new QLabel(bar);
  logo->setPixmap(QPixmap(assetPath(QStringLiteral("logo.png")))
                      .scaled(look::home::kBarLogoSize, look::home::kBarLogoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // Scaling keeps the picture's proportions, so one side may come out shorter than the box; the
  // fixed size keeps the bar's layout the same either way.
  logo->setFixedSize(look::home::kBarLogoSize, look::home::kBarLogoSize);
  row->addWidget(logo);
  row->addSpacing(look::kSpacing);

  _welcome = new QLabel(bar);
  QFont title = _welcome->font();
  title.setPointSize(look::home::kBarTitlePoint);
  _welcome->setFont(title);
  // The stretch of 1 gives the welcome line all the spare width and so pushes the light and the
  // buttons to the right edge.
  row->addWidget(_welcome, 1);

  _statusLight = new StatusLight(bar);
  row->addWidget(_statusLight);
  _groupAdd = barButton(icons::groupAdd(look::home::kBarText), QStringLiteral("Create group"), bar);
  connect(_groupAdd, &QToolButton::clicked, this, [this] { _showCreateGroupChatDialog(); });
  row->addWidget(_groupAdd);
  _menuButton = barButton(icons::moreVertical(look::home::kBarText), QStringLiteral("Menu"), bar);
  // Opens the menu on press with no click action of its own, which is why no clicked handler is
  // connected for this button.
  _menuButton->setPopupMode(QToolButton::InstantPopup);
  _menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  // Needs _menuButton to exist already, since it ends by attaching the menu to it.
  _buildMenu();
  row->addWidget(_menuButton);
  return bar;
}

void HomePage::_buildMenu() {
  _menu = new QMenu(this);
  // The entries follow the flags of the moment the menu opens.
  connect(_menu, &QMenu::aboutToShow, this, [this] {
    // clear() deletes the actions the menu owns, so entries do not pile up from one opening to the
    // next.
    _menu->clear();
    for (const QString& label : menuEntries(_userController.isAdmin(), _userController.isMaster())) {
      // The label is captured by value because the loop's string is gone by the time an entry is
      // chosen.
      _menu->addAction(label, this, [this, label] { selectMenuEntry(label); });
    }
  });
  _menuButton->setMenu(_menu);
}

QWidget* HomePage::_buildSwitchRow() {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  _usersButton = switchButton(QStringLiteral("Users"), row);
  _groupsButton = switchButton(QStringLiteral("Groups"), row);
  _refreshButton = barButton(icons::refresh(look::home::kLinkBlue), QStringLiteral("Refresh"), row);
  // The flag is set before the rebuild, which reads it to choose the list. Pressing the button of
  // the list already shown still replaces it, the same as a refresh.
  connect(_usersButton, &QPushButton::clicked, this, [this] {
    _showUsers = true;
    _rebuildLists();
  });
  connect(_groupsButton, &QPushButton::clicked, this, [this] {
    _showUsers = false;
    _rebuildLists();
  });
  // Renews the lists' live queries; changes nothing else.
  connect(_refreshButton, &QToolButton::clicked, this, [this] { _rebuildLists(); });
  layout->addWidget(_usersButton);
  layout->addWidget(_groupsButton);
  layout->addWidget(_refreshButton);
  return row;
}

// Static and free of page state: the result depends on the two flags alone. With isAdmin true and
// isMaster false it gives Profile, Admin Portal, Change Password, Sign Out, Contact Us; with both
// false, the four entries without a portal.
QStringList HomePage::menuEntries(bool isAdmin, bool isMaster) {
  QStringList entries{QString::fromLatin1(kProfile)};
  if (isAdmin) entries << QString::fromLatin1(kAdminPortal);
  if (isMaster) entries << QString::fromLatin1(kMasterPortal);
  entries << QString::fromLatin1(kChangePassword) << QString::fromLatin1(kSignOut) << QString::fromLatin1(kContactUs);
  return entries;
}

// The labels differ from each other, so at most one branch runs. A label that matches none does
// nothing but is still emitted. A new entry needs both a line in menuEntries and a branch here.
void HomePage::selectMenuEntry(const QString& label) {
  // signOut calls _showSignIn before it returns, and this method goes on to emit from the page, so
  // that callback must not delete the page on the spot.
  if (label == QLatin1String(kSignOut)) signOut();
  if (label == QLatin1String(kChangePassword)) _showChangePasswordDialog();
  if (label == QLatin1String(kProfile)) _pushPage(new ProfilePage(_context));
  if (label == QLatin1String(kContactUs)) _pushPage(new ContactUsPage(_context));
  if (label == QLatin1String(kAdminPortal)) _pushPage(new AdminPortalPage(_context));
  if (label == QLatin1String(kMasterPortal)) _pushPage(new MasterPortalPage(_context));
  emit menuEntrySelected(label);
}

// Without a first name yet the line reads just "Welcome "; the controller's next change calls this
// again and fills it in.
void HomePage::_rebuild() {
  _welcome->setText(QStringLiteral("Welcome ") + _userController.firstName().value_or(QString()));
}

void HomePage::_onControllerChanged() {
  _rebuild();
  // A contact added or removed, or the user's details loaded: the contacts are ordered again.
  if (AddedUserList* list = addedUserList()) list->reorder();
}

// Replaces the list area as a whole, even when the kind of list stays the same; that is how
// Refresh gets new queries. The old list's scroll position and rows go with it.
void HomePage::_rebuildLists() {
  // Null on the first call. At most one of the two casts below succeeds, and neither does for the
  // placeholder shown without a user, which has no subscriptions to release.
  if (_listArea) {
    // The old list's subscriptions end now, not when the widget goes.
    if (auto* users = qobject_cast<AddedUserList*>(_listArea.data())) users->release();
    if (auto* groups = qobject_cast<GroupsSection*>(_listArea.data())) groups->release();
    _listLayout->removeWidget(_listArea);
    // deleteLater waits for the event loop, and a widget taken out of its layout stays visible
    // where it was. Hiding it keeps the old list from showing alongside the new one until then.
    _listArea->hide();
    _listArea->deleteLater();
  }
  _listArea = _showUsers ? _buildAddedUserList() : _buildGroupsSection();
  // The builders return widgets without a parent; adding one to the layout makes the page tree own
  // it.
  _listLayout->addWidget(_listArea);
}

// This and the other dialog getters read a QPointer, which turns null by itself once the dialog is
// destroyed.
SearchUserDialog* HomePage::searchDialog() const { return _searchDialog; }

ChangePasswordDialog* HomePage::changePasswordDialog() const { return _changePasswordDialog; }

// The cast tells the real list from both the groups section and the empty placeholder, so callers
// get null for either.
AddedUserList* HomePage::addedUserList() const { return qobject_cast<AddedUserList*>(_listArea.data()); }

GroupsSection* HomePage::groupsSection() const { return qobject_cast<GroupsSection*>(_listArea.data()); }

GroupMembersDialog* HomePage::groupMembersDialog() const { return _groupMembersDialog; }

QWidget* HomePage::_buildAddedUserList() {
  // An empty widget stands in when there is no user or no address, so the layout and _rebuildLists
  // need no special case.
  if (!_currentUser || _currentUser->email.isEmpty()) {
    auto* empty = new QWidget();
    empty->setObjectName(QStringLiteral("addedUserList"));
    return empty;
  }
  // The list is given the cross-domain rule as it stands now. When the rule changes later,
  // _takeCrossDomainRule rebuilds the list instead of updating this one.
  auto* list = new AddedUserList(_context, _images, *_currentUser, _crossDomainMessaging);
  connect(list, &AddedUserList::chatRequested, this, &HomePage::_openChat);
  connect(list, &AddedUserList::profileRequested, this, [this](const cloud::Map& record) {
    ProfileDialog::showProfileDialog(this, record, _images, _context.timers);
  });
  // Only starts the removal. The row is not touched here; a change reported by the controller
  // comes back through _onControllerChanged.
  connect(list, &AddedUserList::removeRequested, this, [this](const QString& contactUid) {
    startDetached(_userManagementController.removeUser(contactUid), QStringLiteral("Error removing user: "));
  });
  return list;
}

// The company check uses contactEmail, while the chat page is opened with receiverEmail and
// receiverId; the two addresses are separate arguments and must not be swapped.
void HomePage::_openChat(const QString& receiverEmail, const QString& receiverId, const QString& contactEmail) {
  auto* stack = toolkit::PageStack::of(this);
  // Checked before a chat page is made, so there is nothing to delete when the page stands outside
  // a stack.
  if (!_currentUser || !stack) return;
  // One company is one lower-cased domain: its own chat for a colleague, the cross-company chat
  // for anyone else.
  if (records::sameCompany(contactEmail, _currentUser->email)) {
    stack->push(new ChatPage(_context, receiverEmail, receiverId));
    return;
  }
  qInfo().noquote() << QStringLiteral("Navigating to CrossDomainChatPage");
  stack->push(new CrossDomainChatPage(_context, receiverEmail, receiverId));
  qInfo().noquote() << QStringLiteral("Navigated to CrossDomainChatPage");
}

QWidget* HomePage::_buildGroupsSection() {
  if (!_currentUser || _currentUser->email.isEmpty()) {
    auto* empty = new QWidget();
    empty->setObjectName(QStringLiteral("groupsSection"));
    return empty;
  }
  auto* groups = new GroupsSection(_context, *_currentUser);
  // Qt runs connections in the order they were made: listeners of this page's own signal hear of
  // the tap first, then the chat is pushed.
  connect(groups, &GroupsSection::groupChatRequested, this, &HomePage::groupChatRequested);
  connect(groups, &GroupsSection::groupChatRequested, this, &HomePage::_openGroupChat);
  connect(groups, &GroupsSection::membersRequested, this, &HomePage::_showGroupMembers);
  return groups;
}

void HomePage::_showGroupMembers(const QString& groupId, const QString& groupName) {
  // One members dialog at a time: a second request is dropped while the first is open, even if it
  // names another group.
  if (!_currentUser || _groupMembersDialog) return;
  _groupMembersDialog = new GroupMembersDialog(_context, *_currentUser, groupId, groupName, this);
  toolkit::openInWindow(_groupMembersDialog, this);
}

// Takes ownership of the page in both cases. Callers build it before the stack is looked up, so
// without a stack it has to be deleted here or it would leak.
void HomePage::_pushPage(QWidget* page) {
  if (auto* stack = toolkit::PageStack::of(this)) {
    stack->push(page);
  } else {
    delete page;
  }
}

// Runs once, from the constructor, so _currentUser stays the user the page started with. Without a
// user there is no record to follow and the light is left as built.
void HomePage::_getCurrentUser() {
  _currentUser = _context.auth.currentUser();
  if (!_currentUser) return;
  _buildStatusLight();
  _inactivityService->resetInactivityTimer();
}

// Expects _currentUser to be set, as its one caller has checked. An empty address leaves the light
// at unknown, because the record's path needs both the uid and the address.
void HomePage::_buildStatusLight() {
  _statusLight->setLight(PresenceLight::unknown);
  if (_currentUser->email.isEmpty()) return;
  // The callbacks hold guarded pointers, not this, and check them on each call, so one that
  // arrives after the page or the light is gone does nothing with them.
  QPointer<HomePage> self(this);
  QPointer<StatusLight> light(_statusLight);
  _statusSubscription = _context.database.doc(records::userRecordPath(_currentUser->uid, _currentUser->email))
                            .listen(
                                [self, light](const cloud::client::DocumentSnapshot& snapshot) {
                                  if (!light) return;
                                  const auto record = records::UserRecord::fromSnapshot(snapshot);
                                  // The status counts only when the document exists; a missing
                                  // record shows unknown, and the line after next stops there, so
                                  // the controller is not handed an empty snapshot.
                                  light->setLight(snapshot.exists() ? presenceLightOf(record.status)
                                                                    : PresenceLight::unknown);
                                  if (!self || !snapshot.exists()) return;
                                  // The name and the menu's flags follow the record too: a
                                  // record written after the page started (a registration's),
                                  // or a flag an operator sets while the user works.
                                  self->_userController.followRecord(snapshot);
                                  // Comes after followRecord, so the controller already has this
                                  // record when the answer is started.
                                  self->_answerSignInStatus(record.status);
                                },
                                [light](const cloud::client::Exception& error) {
                                  qWarning().noquote()
                                      << QStringLiteral("Status Light Error: ") + QString::fromUtf8(error.what());
                                  // A failed subscription no longer says anything about presence,
                                  // so the last colour is withdrawn instead of being left as if
                                  // current.
                                  if (light) light->setLight(PresenceLight::unknown);
                                });
}

// A record without a status compares unequal and is ignored. So is "online" itself, which means
// the snapshot caused by the answer does not lead to another answer.
void HomePage::_answerSignInStatus(const std::optional<QString>& status) {
  // Only a sign-in or a registration writes "active", and its write races the page's own
  // "online" at start: when it lands last, the user shows red to everyone while using the
  // page. The page answers every "active" it sees with "online" (a registration writes
  // "active" twice).
  if (status == QLatin1String(records::status::kActive)) _inactivityService->claimOnline();
}

void HomePage::_checkCrossDomainMessaging() {
  // Without an address there is no company to look up, and _crossDomainMessaging keeps its initial
  // false.
  if (!_currentUser || _currentUser->email.isEmpty()) return;
  // The rule is taken once, from the first snapshot in which the company's rules exist. Right
  // after a registration the page starts before the new company's rules are written; a single
  // read then would keep every other company's contact hidden until the program starts again.
  QPointer<HomePage> self(this);
  _crossDomainRuleSubscription =
      _context.database.doc(records::domainRulesPath(_currentUser->email))
          .listen(
              [self](const cloud::client::DocumentSnapshot& snapshot) {
                if (self) self->_takeCrossDomainRule(snapshot);
              },
              [](const cloud::client::Exception& error) {
                qWarning().noquote() << QStringLiteral("Error reading the cross-domain rule: ") +
                                            QString::fromUtf8(error.what());
              });
}

void HomePage::_takeCrossDomainRule(const cloud::client::DocumentSnapshot& snapshot) {
  // Removal of the subscription is queued, so further snapshots can still arrive before it runs;
  // the flag makes them harmless. A missing document does not set it, so waiting goes on.
  if (_crossDomainRuleTaken || !snapshot.exists()) return;
  _crossDomainRuleTaken = true;
  // Not from inside its own callback: the subscription ends once this one has returned (a page
  // closed meanwhile drops the call, and its handle ends the subscription).
  QMetaObject::invokeMethod(this, [this] { _crossDomainRuleSubscription.remove(); }, Qt::QueuedConnection);
  const auto rules = records::DomainRules::fromSnapshot(snapshot);
  // Rules that exist but cannot be read as DomainRules count as not allowed.
  const bool allowed = rules && rules->crossDomainMessaging;
  // The member starts false, so a rule of false ends here and the list is not rebuilt for nothing.
  // A rule of true goes on, is stored, and rebuilds the contacts if they are on show.
  if (allowed == _crossDomainMessaging) return;
  _crossDomainMessaging = allowed;
  // Only the contact list shows the rule; the groups section on show keeps its rows and
  // subscriptions, and the contact list built on the next switch takes the new rule.
  if (_showUsers) _rebuildLists();
}

void HomePage::_showSearchUserPopup() {
  if (!_searchDialog) {
    _searchDialog = new SearchUserDialog(_context, this);
    toolkit::openInWindow(_searchDialog, this);
  }
  // Sent for each tap, also when the dialog is already open and no second one is made.
  emit searchUserRequested();
}

void HomePage::_showChangePasswordDialog() {
  // The dialog is built from the user, so without one there is nothing to open; while one is open,
  // a second request is dropped.
  if (!_currentUser || _changePasswordDialog) return;
  _changePasswordDialog = new ChangePasswordDialog(_context, *_currentUser, this);
  toolkit::openInWindow(_changePasswordDialog, this);
}

void HomePage::_showCreateGroupChatDialog() {
  emit createGroupRequested();
  // The callback runs when the dialog reports a group, at which time this page may be gone; the
  // guarded pointer then drops the call.
  QPointer<HomePage> self(this);
  group_chat::CreateGroupChatDialog::open(_context, this, [self](const QString& groupId, const QString& groupName) {
    if (self) self->_openGroupChat(groupId, groupName);
  });
}

void HomePage::_openGroupChat(const QString& groupId, const QString& groupName) {
  if (auto* stack = toolkit::PageStack::of(this)) stack->push(new group_chat::GroupChatPage(_context, groupId, groupName));
}

void HomePage::_resetInactivityTimer() { _inactivityService->resetInactivityTimer(); }

void HomePage::_onLifecycleChanged(toolkit::AppLifecycleState state) {
  const QString prefix = QStringLiteral("Error updating user status: ");
  // Only these three states write a status; in any other the record keeps what it last held.
  switch (state) {
    case toolkit::AppLifecycleState::paused:
      startDetached(_inactivityService->updateUserStatus(QString::fromLatin1(records::status::kAway)), prefix);
      break;
    case toolkit::AppLifecycleState::resumed:
      startDetached(_inactivityService->updateUserStatus(QString::fromLatin1(records::status::kOnline)), prefix);
      // The away countdown begins again from the moment of return, without waiting for a first
      // tap.
      _inactivityService->resetInactivityTimer();
      break;
    case toolkit::AppLifecycleState::detached:
      // The window is closed: the program ends once this write has landed, or after the wait.
      finishBeforeExit(_inactivityService->updateUserStatus(QString::fromLatin1(records::status::kOffline)), prefix,
                       kStatusWriteWait, _context.timers);
      break;
  }
}

// Returns without waiting for the writes or the sign-out; both run on detached while the sign-in
// page is already being shown.
void HomePage::signOut() {
  // The page's write goes first: it reads the signed-in user at once, and the account service
  // signs out only once it (and its own "offline" write) has answered or the wait is over.
  std::vector<QCoro::Task<void>> pageWrites;
  pageWrites.push_back(_inactivityService->updateUserStatus(QString::fromLatin1(records::status::kOffline)));
  auto& accounts = _context.services.lookup<AuthService>();
  // The task is moved into the account service, which from here on decides how long to wait for
  // it.
  startDetached(accounts.signOut(std::move(pageWrites)), QStringLiteral("Error signing out: "));
  // The callback defaults to empty, and calling an empty std::function throws; without one the
  // session still ends but this page stays on screen.
  if (_showSignIn) _showSignIn();
}

}  // namespace kovrel::app
