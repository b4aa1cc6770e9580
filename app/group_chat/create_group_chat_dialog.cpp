/*
 * Runs two separate flows, a user search and the creation of a group. Typing starts a search
 * coroutine whose answer becomes rows with tick boxes, unless a later edit has raised the
 * generation counter meanwhile. Ticks are stored by uid apart from the rows, so they survive each
 * rebuild of the list. "Create" checks the name and the ticks, writes the record in a second
 * coroutine and, on success, closes the dialog and reports the new group. Both coroutines watch
 * the dialog through a QPointer, because it may be gone when an awaited call returns.
 */
#include "group_chat/create_group_chat_dialog.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <exception>

#include "components/avatar.h"
#include "components/buttons.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/query_snapshot.h"
#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/theme.h"
#include "records/group_record.h"
#include "records/paths.h"
#include "services/async.h"

namespace kovrel::app::group_chat {

namespace look = toolkit::theme;

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Names and addresses come from records; plain text keeps characters such as < from being read
  // as markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

QString initialsOf(const std::optional<QString>& firstName, const std::optional<QString>& lastName) {
  QString initials;
  // The empty test is needed as well as the optional's, since front() and back() require at least
  // one character. "Ada" and "Byron" give "AN".
  if (firstName && !firstName->isEmpty()) initials += firstName->front();
  if (lastName && !lastName->isEmpty()) initials += lastName->back();
  return initials.toUpper();
}

std::vector<records::UserRecord> mergeByUid(const std::vector<std::vector<records::UserRecord>>& results,
                                            const QStringList& leaveOut) {
  std::vector<records::UserRecord> merged;
  // Starting the set with the left out ids lets one test drop both these and repeats. Results {a,
  // b} and {b, c} with a left out give b, c.
  QSet<QString> seen(leaveOut.begin(), leaveOut.end());
  for (const auto& result : results) {
    for (const auto& user : result) {
      if (seen.contains(user.uid)) continue;
      seen.insert(user.uid);
      merged.push_back(user);
    }
  }
  return merged;
}

// The texts and lists are taken by value, so the coroutine's frame keeps its own copies while it
// is suspended. The database comes by reference and is watched by the guard instead.
QCoro::Task<std::vector<records::UserRecord>> searchCompanyUsers(cloud::client::Database& database, QString email,
                                                                 QString query, QStringList fields,
                                                                 QStringList leaveOut) {
  QPointer<cloud::client::Database> guard(&database);
  // U+F8FF sorts after every character a name or an address uses: [query, query + U+F8FF] is the
  // range of texts that start with the query.
  const QString end = query + QChar(0xF8FF);
  std::vector<std::vector<records::UserRecord>> results;
  // The queries run one after another, and the order of the fields decides the order of the users.
  // The query "An" finds "Anna", but neither "Ao" nor "anna".
  for (const QString& field : fields) {
    // Tested before each query, as the database may be destroyed during the previous wait; users
    // found up to then are dropped as well.
    if (!guard) co_return {};
    const auto snapshot = co_await guard->collection(records::userRecordsPath(email))
                              .where(field, QString::fromLatin1(">="), query.toStdString())
                              .where(field, QString::fromLatin1("<="), end.toStdString())
                              .get();
    auto& users = results.emplace_back();
    for (const auto& document : snapshot.docs()) users.push_back(records::UserRecord::fromSnapshot(document));
  }
  co_return mergeByUid(results, leaveOut);
}

CreateGroupChatDialog* CreateGroupChatDialog::open(const AppContext& context, QWidget* anchor, Created onCreated) {
  auto* dialog = new CreateGroupChatDialog(context, std::move(onCreated), anchor);
  toolkit::openInWindow(dialog, anchor);
  dialog->_name->setFocus();
  return dialog;
}

CreateGroupChatDialog::CreateGroupChatDialog(const AppContext& context, Created onCreated, QWidget* anchor)
    : DialogFrame(look::group::kCreateDialogWidth, anchor, look::group::kCreateDialogHeight),
      _context(context),
      _onCreated(std::move(onCreated)),
      _anchor(anchor) {
  setWindowTitle(QString::fromLatin1("Create Group Chat"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(look::kDialogPadding, look::kDialogPadding, look::kDialogPadding, look::kDialogPadding);
  column->setSpacing(look::kSpacing);

  auto* title = plainLabel(QString::fromLatin1("Create Group Chat"), this);
  title->setFont(look::titleFont());
  column->addWidget(title);

  column->addWidget(plainLabel(QString::fromLatin1("Group Name"), this));
  _name = new QLineEdit(this);
  _name->setObjectName(QString::fromLatin1("groupNameField"));
  _name->setPlaceholderText(QString::fromLatin1("Group Name"));
  column->addWidget(_name);

  column->addWidget(plainLabel(QString::fromLatin1("Search Users"), this));
  _search = new QLineEdit(this);
  _search->setObjectName(QString::fromLatin1("searchUsersField"));
  _search->setPlaceholderText(QString::fromLatin1("Search Users"));
  connect(_search, &QLineEdit::textChanged, this, &CreateGroupChatDialog::_onQueryChanged);
  column->addWidget(_search);

  auto* results = new QWidget(this);
  // Three pages share this area and one shows at a time: a message, the spinner or the list. The
  // message is added first, which makes it the current page until something is typed.
  _resultsStack = new QStackedLayout(results);
  _message = plainLabel(QString::fromLatin1(kEnterQuery), results);
  _message->setAlignment(Qt::AlignCenter);
  _message->setWordWrap(true);
  _resultsStack->addWidget(_message);
  _spinnerPage = new QWidget(results);
  auto* spinnerRow = new QVBoxLayout(_spinnerPage);
  spinnerRow->addWidget(new toolkit::CircularProgress(_spinnerPage, _context.timers), 0, Qt::AlignCenter);
  _resultsStack->addWidget(_spinnerPage);
  _scroll = new QScrollArea(results);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _resultsStack->addWidget(_scroll);
  column->addWidget(results, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  _cancel = makeTextButton(QString::fromLatin1("Cancel"), this);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(_cancel);
  _create = makeTextButton(QString::fromLatin1("Create"), this);
  _create->setObjectName(QString::fromLatin1("createButton"));
  connect(_create, &QPushButton::clicked, this, &CreateGroupChatDialog::_createGroupChat);
  buttons->addWidget(_create);
  column->addLayout(buttons);
}

void CreateGroupChatDialog::_onQueryChanged(const QString& text) {
  _query = text.trimmed();
  // Each edit gets a number that its search carries along. After "a" (1) and "an" (2), a late
  // answer to 1 no longer matches and is ignored. The count also rises for an empty query, so a
  // pending answer cannot replace the prompt.
  const int generation = ++_generation;
  // Empties the records at once, but the old row widgets stay alive in the hidden scroll area
  // until the next list replaces them.
  _results.clear();
  if (_query.isEmpty()) {
    _showMessage(QString::fromLatin1(kEnterQuery));
    emit resultsShown();
    return;
  }
  // The spinner must come before the search starts. With nobody signed in, the search can end
  // without waiting and show "Error", which a later switch to the spinner would cover.
  _resultsStack->setCurrentWidget(_spinnerPage);
  startDetached(_searchUsers(_query, generation), QString::fromLatin1("Error searching users: "));
}

QCoro::Task<void> CreateGroupChatDialog::_searchUsers(QString query, int generation) {
  QPointer<CreateGroupChatDialog> self(this);
  const auto viewer = _context.auth.currentUser();
  // Stays without a value when the search fails, which sets a failure apart from a search that
  // finds nobody.
  std::optional<std::vector<records::UserRecord>> found;
  QString failure;
  try {
    // Thrown inside the try block, so a missing sign-in takes the same path as a failed query.
    if (!viewer) throw std::runtime_error("No user signed in");
    // Appended one by one: a braced list inside a coroutine trips GCC 12.
    QStringList fields;
    fields << QString::fromLatin1(records::kEmail) << QString::fromLatin1(records::kFirstName)
           << QString::fromLatin1(records::kLastName);
    found = co_await searchCompanyUsers(_context.database, viewer->email, query, fields);
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  // An answer to an older query is no answer to the one typed now.
  if (!self || generation != _generation) co_return;
  if (!found) {
    qInfo().noquote() << QString::fromLatin1("Error searching users: ") + failure;
    _showMessage(QString::fromLatin1("Error"));
  } else if (found->empty()) {
    _showMessage(QString::fromLatin1(kNoUsersFound));
  } else {
    _results = std::move(*found);
    _showResults();
  }
  emit resultsShown();
}

void CreateGroupChatDialog::_showMessage(const QString& text) {
  _message->setText(text);
  _resultsStack->setCurrentWidget(_message);
}

void CreateGroupChatDialog::_showResults() {
  auto& images = _context.services.lookup<toolkit::ImageLoader>();
  // The old boxes are deleted when the new list is set below, so their pointers are dropped here.
  _boxes.clear();
  // Created without a parent; the scroll area takes ownership in setWidget.
  _rows = new QWidget();
  auto* list = new QVBoxLayout(_rows);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(look::kSpacing);
  for (const records::UserRecord& user : _results) {
    auto* row = new QWidget(_rows);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* avatar = new Avatar(images, _context.timers, look::group::kResultAvatarRadius, row);
    avatar->setInitials(initialsOf(user.firstName, user.lastName));
    avatar->setPicture(user.profileImage.value_or(QString()));
    line->addWidget(avatar);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    texts->addWidget(plainLabel(user.firstName.value_or(QString()) + ' ' + user.lastName.value_or(QString()), row));
    auto* address = plainLabel(user.email.value_or(QString()), row);
    QPalette muted = address->palette();
    muted.setColor(QPalette::WindowText, look::group::kMutedText);
    address->setPalette(muted);
    texts->addWidget(address);
    line->addLayout(texts, 1);
    auto* box = new QCheckBox(row);
    box->setObjectName(QString::fromLatin1("tick:") + user.uid);
    box->setChecked(_ticked.contains(user.uid));
    // The lambda needs its own copy: user refers into _results, which the next edit clears while
    // this row still exists.
    const QString uid = user.uid;
    // Uses clicked, which setChecked does not emit, so restoring or correcting a tick from code
    // does not come back into _selectUser.
    connect(box, &QCheckBox::clicked, this, [this, uid] { _selectUser(uid); });
    line->addWidget(box);
    _boxes.insert(uid, box);
    list->addWidget(row);
  }
  list->addStretch(1);
  _scroll->setWidget(_rows);  // deletes the rows shown before
  _resultsStack->setCurrentWidget(_scroll);
}

void CreateGroupChatDialog::_selectUser(const QString& uid) {
  // Removal is tested before the limit, so a user can still be unticked when five are ticked.
  if (_ticked.contains(uid)) {
    _ticked.removeAll(uid);
  } else if (_ticked.size() >= kMaxTickedUsers) {
    toolkit::SnackBar::show(_anchor ? _anchor.data() : this, QString::fromLatin1(kTooManyUsers), _context.timers);
  } else {
    _ticked.append(uid);
  }
  // A clicked box has already flipped itself. With five ticked, a click on a sixth is refused
  // above, and this line takes the tick off again. A uid without a row gives a null pointer and is
  // skipped.
  if (QCheckBox* box = _boxes.value(uid)) box->setChecked(_ticked.contains(uid));
}

void CreateGroupChatDialog::_createGroupChat() {
  if (_creating) return;
  const QString name = _name->text();
  QWidget* anchor = _anchor ? _anchor.data() : this;
  if (name.isEmpty() || _ticked.isEmpty()) {
    toolkit::SnackBar::show(anchor, QString::fromLatin1(kNameAndMembersRequired), _context.timers);
    return;
  }
  if (!records::isGroupName(name)) {
    toolkit::SnackBar::show(anchor, QString::fromLatin1(kNameNotAllowed), _context.timers);
    return;
  }
  // Set before the coroutine starts: _add can finish without waiting when nobody is signed in and
  // clears the flag itself, so setting it afterwards would block "Create" for good.
  _creating = true;
  startDetached(_add(name, _ticked), QString::fromLatin1("Error creating group: "));
}

QCoro::Task<void> CreateGroupChatDialog::_add(QString name, QStringList members) {
  QPointer<CreateGroupChatDialog> self(this);
  const auto viewer = _context.auth.currentUser();
  QString groupId;
  try {
    if (!viewer) throw std::runtime_error("No user signed in");
    // The list is a copy of the ticks, so adding the creator leaves _ticked unchanged for another
    // try, and ticks made during the write do not reach the record. Five ticks give six entries.
    members << viewer->uid;
    const cloud::Map group = records::GroupRecord::created(name, members, viewer->uid, _context.clock());
    const auto record = co_await _context.database.collection(records::groupRecordsPath(viewer->email)).add(group);
    // Reached only when the add succeeds; an id that is still empty below therefore means failure.
    groupId = record.id();
  } catch (const std::exception& error) {
    qInfo().noquote() << QString::fromLatin1("Error creating group: ") + QString::fromUtf8(error.what());
  }
  if (!self) co_return;
  // Cleared before the signal, so a receiver finds the dialog ready for another attempt.
  _creating = false;
  emit createFinished(groupId);
  if (groupId.isEmpty()) co_return;  // the dialog stays, with its inputs, for another try
  // The callback is copied into the coroutine's frame first. After accept() no member is used, so
  // the last step does not depend on the dialog still existing.
  const Created onCreated = _onCreated;
  accept();
  if (onCreated) onCreated(groupId, name);
}

}  // namespace kovrel::app::group_chat
