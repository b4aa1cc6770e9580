/*
 * Runs the conversation page of one group: it shows the group's messages from the cloud database
 * and writes new ones, read marks and typing markers back. The constructor decides once between a
 * plain page with a single text and the full message page; the list and the input exist on the
 * latter alone. User actions reach the page as signals from list and input, and most of them start
 * a coroutine with startDetached. Each such coroutine keeps a QPointer to the page and tests it
 * after a wait before it touches widgets. The add-user dialog leaves its query, results and ticks
 * in the page, so they outlive the dialog.
 */
#include "group_chat/group_chat_page.h"

#include <QCheckBox>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <exception>
#include <utility>

#include "asset_path.h"
#include "chat/chat_room_page.h"
#include "chat/listed_message.h"
#include "chat/message_input.h"
#include "chat/message_list.h"
#include "chat/message_list_model.h"
#include "chat/message_text.h"
#include "components/avatar.h"
#include "components/buttons.h"
#include "components/dialog_frame.h"
#include "components/icons.h"
#include "deployment_settings.h"
#include "group_chat/colour_picker.h"
#include "group_chat/create_group_chat_dialog.h"
#include "group_chat/group_icons.h"
#include "group_chat/message_fonts.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/client/query_snapshot.h"
#include "kovrel/cloud/client/storage.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/plugins/file_selector.h"
#include "kovrel/plugins/url_launcher.h"
#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/theme.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "services/async.h"

namespace kovrel::app::group_chat {

namespace look = toolkit::theme;
using cloud::client::DocumentSnapshot;
using records::GroupMessage;

namespace {

// noquote() stops QDebug from putting quotation marks around the string and escaping characters in
// it.
void console(const QString& line) { qInfo().noquote() << line; }

// A channel error gives its code, followed by the message if there is one: code "denied" with
// message "no access" becomes "denied: no access", and with an empty message just "denied". Other
// exceptions give what(), which may be empty; _send has to allow for that.
QString describeError(const std::exception& error) {
  if (const auto* channel = dynamic_cast<const engine::ChannelError*>(&error)) {
    return channel->message().isEmpty() ? channel->code() : channel->code() + QString::fromLatin1(": ") + channel->message();
  }
  return QString::fromUtf8(error.what());
}

// The typing marker's writes: nobody waits for them and nobody is told when one fails.
QCoro::Task<void> quietly(QCoro::Task<void> write) {
  // The handler takes exceptions of any type, so the caller sees this task end normally whether or
  // not the write succeeded.
  try {
    co_await std::move(write);
  } catch (...) {
  }
}

// The file the user picks; an empty one when none was picked or the picker failed.
QCoro::Task<plugins::SelectedFile> pickOneFile(plugins::FileSelectorClient selector) {
  plugins::SelectedFile chosen;
  try {
    // No choice and an exception both leave `chosen` as it was made. Its empty path is what
    // _pickAndUploadFile tests, so the two cases need no separate handling there.
    const std::optional<plugins::SelectedFile> picked = co_await selector.openFile();
    if (picked) chosen = *picked;
  } catch (const std::exception& error) {
    console(QString::fromLatin1("Error picking a file: ") + describeError(error));
  }
  co_return chosen;
}

// Turns a task with a bool result into one without, the form startDetached is given elsewhere
// here. Only the result is dropped: an exception from the awaited task still passes through.
QCoro::Task<void> dropResult(QCoro::Task<bool> task) { co_await std::move(task); }

// QLabel guesses the text format by default and would render markup. Names, addresses and error
// texts come from stored data, so a group called "<b>x</b>" has to appear with its tags as typed.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QToolButton* barButton(const QIcon& icon, const QString& tip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(icon);
  button->setIconSize(QSize(look::home::kBarIconSize, look::home::kBarIconSize));
  button->setAutoRaise(true);
  button->setToolTip(tip);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);  // the field keeps the keyboard; no focus frame in the bar
  return button;
}

// A row of a user: avatar (picture or initials on blue), name, address in smaller type.
QWidget* userRow(const records::UserRecord& user, int radius, toolkit::ImageLoader& images, toolkit::Timers& timers,
                 QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  auto* avatar = new Avatar(images, timers, radius, row);
  avatar->setInitials(initialsOf(user.firstName, user.lastName));
  avatar->setPicture(user.profileImage.value_or(QString()));
  line->addWidget(avatar);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(0);
  // A missing name counts as empty but the space between the two stays, so a user with only the
  // last name "Lee" is shown as " Lee".
  texts->addWidget(plainLabel(user.firstName.value_or(QString()) + ' ' + user.lastName.value_or(QString()), row));
  auto* address = plainLabel(user.email.value_or(QString()), row);
  QFont small = address->font();
  small.setPointSizeF(small.pointSizeF() * look::group::kAddressScale);
  address->setFont(small);
  QPalette muted = address->palette();
  muted.setColor(QPalette::WindowText, look::group::kMutedText);
  address->setPalette(muted);
  texts->addWidget(address);
  // The stretch gives the texts all the width the avatar leaves, which keeps the avatar at the
  // left edge.
  line->addLayout(texts, 1);
  return row;
}

}  // namespace

// Refuses an empty path, an empty segment in the middle, a backslash and a question mark: "a/b/c"
// passes, "a//c" does not. It looks at the joined path only, so the constructor tests the name and
// the id separately as well.
bool isValidCollectionPath(const QString& path) {
  return !path.isEmpty() && !path.contains(QLatin1String("//")) && !path.contains(QLatin1Char('\\')) &&
         !path.contains(QLatin1Char('?'));
}

// Both the live rows (_describe) and single messages fetched by id go through this function, so a
// message gets the same form either way. The viewer's address decides whose bubble it is and is
// left out of the readers. For the viewer "v", a readBy of a, v, b, a gives the readers a, b in
// that order.
chat::ListedMessage describeGroupMessage(const GroupMessage& message, const QString& viewerEmail) {
  chat::ListedMessage listed;
  listed.id = message.id;
  listed.text = message.text;
  listed.isOwn = message.sender == viewerEmail;
  listed.timestamp = message.timestamp;
  // fetchMessage joins an id onto the messages path. An id with a slash in it would address some
  // other document, so such a reply reference is dropped and the message is listed as one that
  // answers nothing.
  if (message.repliedTo && records::isPathSegment(*message.repliedTo)) listed.repliedTo = message.repliedTo;
  listed.fileUrl = message.file.fileUrl;
  listed.fileName = message.shownFileName();
  listed.fontFamily = message.font;
  // fromRgba keeps the alpha part, which the QRgb constructor of QColor would ignore. It is the
  // counterpart of colour.rgba() in _send.
  listed.textColour = QColor::fromRgba(message.color);
  for (const QString& reader : message.readBy) {
    if (reader != viewerEmail && !listed.readers.contains(reader)) listed.readers << reader;
  }
  return listed;
}

// Starts from the standard look and changes the two file name colours only, so later changes to
// the standard reach the group page too.
chat::MessageListLook groupMessageLook() {
  chat::MessageListLook bubbles = chat::MessageListLook::standard();
  bubbles.ownFileName = look::group::kFileOnWhite;
  bubbles.otherFileName = look::group::kFileOnBlue;
  return bubbles;
}

// Ends in one of three states: a plain page when nobody is signed in, a plain page when the path
// is refused, or the message page. The plain pages make neither list nor input, which is why
// setReplyTarget, _record, _sendMessage and _pickAndUploadFile test those pointers. _viewer is
// read through _context, so _context must stay declared ahead of it in the class.
GroupChatPage::GroupChatPage(const AppContext& context, QString groupId, QString groupName, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _groupId(std::move(groupId)),
      _groupName(std::move(groupName)),
      _viewer(_context.auth.currentUser()),
      _maximumUploadBytes(deployment::kMaxUploadBytes) {
  setObjectName(QString::fromLatin1("groupChatPage"));
  setAutoFillBackground(true);
  QPalette surface = palette();
  surface.setColor(QPalette::Window, look::chat::kSurface);
  setPalette(surface);

  // This test has to come before the path is built, because the path is made from the viewer's
  // address.
  if (!_viewer) {
    _buildPlainPage(QString::fromLatin1(kNoUserSignedIn));
    return;
  }
  _messagesPath = records::groupMessagesPath(_viewer->email, _groupName, _groupId);
  // A name or id that is no single segment would give the paths another shape: such a group has
  // no messages this page may read or write.
  if (!isValidCollectionPath(_messagesPath) || !records::isGroupName(_groupName) ||
      !records::isPathSegment(_groupId)) {
    console(QString::fromLatin1("Invalid collection path: ") + _messagesPath);
    _buildPlainPage(QString::fromLatin1(kInvalidCollectionPath));
    return;
  }
  _buildMessagePage();
}

GroupChatPage::~GroupChatPage() = default;

void GroupChatPage::_buildPlainPage(const QString& text) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(_buildAppBar(false));
  _bodyText = plainLabel(text, this);
  _bodyText->setAlignment(Qt::AlignCenter);
  column->addWidget(_bodyText, 1);
}

// With `full` false the bar ends after the back button and a fixed title, and _membersButton and
// _addUserButton are not made. Code that uses those two may therefore run on the message page
// only, as _checkCreator does.
QWidget* GroupChatPage::_buildAppBar(bool full) {
  namespace home = look::home;
  auto* bar = new QWidget(this);
  bar->setObjectName(QString::fromLatin1("groupAppBar"));
  bar->setAutoFillBackground(true);
  QPalette fill = bar->palette();
  fill.setColor(QPalette::Window, home::kBarFill);
  fill.setColor(QPalette::WindowText, home::kBarText);
  // Child widgets inherit the palette, so the title label takes its text colour from here.
  bar->setPalette(fill);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(look::kSpacing, look::kSpacing, look::kPagePadding, look::kSpacing);
  row->setSpacing(look::kSpacing);

  auto* back = barButton(app::icons::back(home::kBarText), QString::fromLatin1("Back"), bar);
  connect(back, &QToolButton::clicked, this, [this] {
    // A page that is not inside a PageStack gets a null pointer here, and the button then does
    // nothing.
    if (toolkit::PageStack* stack = toolkit::PageStack::of(this)) stack->pop();
  });
  row->addWidget(back);

  QFont titleFont = font();
  titleFont.setPointSize(look::chat::kBarNamePoint);
  if (!full) {
    _title = plainLabel(QString::fromLatin1(kGroupChatTitle), bar);
    _title->setFont(titleFont);
    row->addWidget(_title, 1);
    return bar;
  }
  auto* logo = new QLabel(bar);
  logo->setFixedSize(look::group::kBarLogoSize, look::group::kBarLogoSize);
  logo->setScaledContents(true);
  logo->setPixmap(QPixmap(assetPath(QString::fromLatin1("logo.png"))));
  row->addWidget(logo);
  _title = plainLabel(_groupName, bar);
  _title->setFont(titleFont);
  // The stretch on the title pushes the buttons that follow to the right edge.
  row->addWidget(_title, 1);
  _membersButton = barButton(app::icons::info(home::kBarText), QString::fromLatin1("Users in Group"), bar);
  connect(_membersButton, &QToolButton::clicked, this, &GroupChatPage::_showGroupMembers);
  row->addWidget(_membersButton);
  _addUserButton = barButton(icons::personAdd(home::kBarText), QString::fromLatin1(kAddUserTitle), bar);
  _addUserButton->hide();  // until the creator check says so
  connect(_addUserButton, &QToolButton::clicked, this, &GroupChatPage::_showAddUserDialog);
  row->addWidget(_addUserButton);
  return bar;
}

// Builds the page from top to bottom: bar, list, divider, input. Signals are connected only once
// both list and input exist, and the creator check starts last because it shows a button that the
// bar must already have made.
void GroupChatPage::_buildMessagePage() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(_buildAppBar(true));

  auto& images = _context.services.lookup<toolkit::ImageLoader>();
  chat::MessageListOptions list;
  list.query = _context.database.collection(_messagesPath).orderBy(QString::fromLatin1(GroupMessage::kTimestamp), true);
  list.describe = [this](const DocumentSnapshot& document) { return _describe(document); };
  // The two lookups below hold a guarded pointer to the database and copies of the strings instead
  // of the page. Once the database object is destroyed the pointer is null, and both answer with
  // nothing.
  QPointer<cloud::client::Database> database(&_context.database);
  const QString messages = _messagesPath;
  const QString viewerEmail = _viewer->email;
  list.fetchMessage = [database, messages,
                       viewerEmail](QString id) -> QCoro::Task<std::optional<chat::ListedMessage>> {
    if (!database) co_return std::nullopt;
    const DocumentSnapshot answered = co_await database->doc(messages + QLatin1Char('/') + id).get();
    if (!answered.exists()) co_return std::nullopt;
    co_return describeGroupMessage(GroupMessage::fromSnapshot(answered), viewerEmail);
  };
  // A reader is named by address: the account record of that address in its company.
  list.lookupReader = [database](QString entry) -> QCoro::Task<std::optional<chat::Reader>> {
    // The entry comes out of a message's readBy and is used to build a path. If its company part
    // is not one single segment, no query is made and the reader counts as unknown.
    if (!database || !records::isPathSegment(records::companyRoot(entry))) co_return std::nullopt;
    const auto found = co_await database->collection(records::userRecordsPath(entry))
                           .where(QString::fromLatin1(records::kEmail), QString::fromLatin1("=="), entry.toStdString())
                           .limit(1)
                           .get();
    const auto documents = found.docs();
    if (documents.empty()) co_return std::nullopt;
    const records::UserRecord reader = records::UserRecord::fromSnapshot(documents.front());
    // A record without an address falls back to the entry it was searched by, so a found reader
    // always has a name to show; a missing picture becomes an empty string.
    co_return chat::Reader{reader.email.value_or(entry), reader.profileImage.value_or(QString())};
  };
  list.view.links = false;
  list.view.formatTime = chat::formatGroupMessageTime;
  list.view.look = groupMessageLook();
  _list = new chat::MessageList(std::move(list), images, _context.timers, this);
  column->addWidget(_list, 1);

  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette grey = divider->palette();
  grey.setColor(QPalette::Window, look::chat::kDivider);
  divider->setPalette(grey);
  column->addWidget(divider);

  _input = new chat::MessageInput(_context.timers, this);
  _colourButton = new QToolButton(_input);
  _colourButton->setObjectName(QString::fromLatin1("colourButton"));
  _colourButton->setIcon(icons::palette(look::chat::kReplyIcon));
  _colourButton->setToolTip(QString::fromLatin1("Select Color"));
  _colourButton->setAutoRaise(true);
  connect(_colourButton, &QToolButton::clicked, this, &GroupChatPage::_showColorPicker);
  _fontButton = new QToolButton(_input);
  _fontButton->setObjectName(QString::fromLatin1("fontButton"));
  _fontButton->setIcon(icons::textFields(look::chat::kReplyIcon));
  _fontButton->setToolTip(QString::fromLatin1("Select Font"));
  _fontButton->setAutoRaise(true);
  connect(_fontButton, &QToolButton::clicked, this, &GroupChatPage::_showFontPicker);
  // The order of these two calls matters to the user: colour is added first, then font.
  _input->addLeadingButton(_colourButton);
  _input->addLeadingButton(_fontButton);
  column->addWidget(_input);

  connect(_list, &chat::MessageList::messagesShown, this, &GroupChatPage::_markShown);
  connect(_list, &chat::MessageList::replyRequested, this,
          [this](const chat::ListedMessage& message) { setReplyTarget(message.id); });
  connect(_list, &chat::MessageList::fileTapped, this, &GroupChatPage::_showDownloadConfirmation);
  connect(_input, &chat::MessageInput::sendRequested, this, &GroupChatPage::_sendMessage);
  connect(_input, &chat::MessageInput::replyCancelled, this, [this] { setReplyTarget(std::nullopt); });
  connect(_input, &chat::MessageInput::attachRequested, this,
          [this] { startDetached(_pickAndUploadFile(), QString::fromLatin1("Error sending a file: ")); });
  connect(_input, &chat::MessageInput::edited, this, &GroupChatPage::_onMessageChanged);

  startDetached(_checkCreator(), QString::fromLatin1("Error checking the group's creator: "));
}

// Reads the group's record once and compares its creator with the viewer's uid. A missing record,
// one that cannot be read as a group and a failed request all leave `creator` false, so the
// add-user button appears only after a positive answer.
QCoro::Task<void> GroupChatPage::_checkCreator() {
  QPointer<GroupChatPage> self(this);
  bool creator = false;
  try {
    const DocumentSnapshot record =
        co_await _context.database.doc(records::groupRecordPath(_viewer->email, _groupId)).get();
    if (record.exists()) {
      const auto group = records::GroupRecord::fromSnapshot(record);
      creator = group && group->createdBy == _viewer->uid;
    }
  } catch (const std::exception&) {
    // A failed check hides the icon.
  }
  // The page may have been deleted while the request was under way, so no member may be touched
  // before this test.
  if (!self) co_return;
  _isCreator = creator;
  _addUserButton->setVisible(creator);
  emit creatorChecked(creator);
}

// ---- the list -------------------------------------------------------------------------------

chat::ListedMessage GroupChatPage::_describe(const DocumentSnapshot& document) const {
  // _viewer is used without a test: the list calls this, and a list is made only after the
  // constructor has found a signed-in user.
  return describeGroupMessage(GroupMessage::fromSnapshot(document), _viewer->email);
}

// Looks in the list's loaded documents only and asks no server. A message that is not loaded, or a
// page without a list, gives nullopt, which callers must treat as an ordinary case.
std::optional<GroupMessage> GroupChatPage::_record(const QString& id) const {
  const DocumentSnapshot* document = _list ? _list->model().document(id) : nullptr;
  if (!document) return std::nullopt;
  return GroupMessage::fromSnapshot(*document);
}

// Starts one write for each shown message that still lacks the viewer's mark. Of the ids m1, m2,
// m3, with m1 already read by the viewer and m2 in _marked, only m3 is written.
void GroupChatPage::_markShown(const QStringList& ids) {
  for (const QString& id : ids) {
    if (_marked.contains(id)) continue;
    const std::optional<GroupMessage> record = _record(id);
    if (!record || record->isReadBy(_viewer->email)) continue;
    // Entered before the write starts. The list can report the same message again while the write
    // is under way, before the loaded record shows the mark, and that must not start a second
    // write.
    _marked.insert(id);
    startDetached(_markMessageAsRead(id), QString::fromLatin1("Error marking a message read: "));
  }
}

// Catches nothing itself: a failed update leaves this coroutine as an exception for startDetached,
// and readMarkWritten is then not emitted.
QCoro::Task<void> GroupChatPage::_markMessageAsRead(QString messageId) {
  QPointer<GroupChatPage> self(this);
  // An array union: the marks other members add meanwhile stay, and the viewer's stands once.
  const cloud::Map mark = GroupMessage::readMark(_viewer->email);
  co_await _context.database.doc(_messagesPath + QLatin1Char('/') + messageId).update(mark);
  if (self) emit readMarkWritten(messageId);
}

// Gives the input one of three things: nullopt for no reply, the quoted text (or the file name
// when the text is empty), or an empty string when the message is not loaded. The empty string
// still says that a reply is in progress, which nullopt would not. _replyTo holds the id in that
// case too, so the reply reference is sent all the same.
void GroupChatPage::setReplyTarget(const std::optional<QString>& messageId) {
  _replyTo = messageId;
  if (!_input) return;
  std::optional<QString> summary;
  if (messageId) {
    if (const std::optional<GroupMessage> record = _record(*messageId)) {
      summary = record->text.isEmpty() ? record->shownFileName() : record->text;
    } else {
      summary = QString();
    }
  }
  _input->setReplyTarget(summary);
}

// ---- sending --------------------------------------------------------------------------------

void GroupChatPage::_sendMessage(const QString& text) {
  if (text.isEmpty() || !_viewer || !_list) return;
  // The answered message and the style go with this text as they are now; the banner goes, and
  // comes back if the send fails.
  const std::optional<QString> replyTo = _replyTo;
  setReplyTarget(std::nullopt);
  // The values are handed over as copies, so picking another colour or font during the send does
  // not change this message. _colour and _font are not reset and apply to the next message as
  // well.
  startDetached(_send(text, replyTo, _colour, _font), QString::fromLatin1("Error sending message: "));
}

QCoro::Task<void> GroupChatPage::_send(QString text, std::optional<QString> replyTo, QColor colour, QString font) {
  QPointer<GroupChatPage> self(this);
  records::GroupFile replyFile;
  if (replyTo) {
    // Looked up before the first wait, while the page and its list surely exist. If the answered
    // message is not loaded, replyFile stays as it was made and the reply goes out with its id
    // alone.
    if (const std::optional<GroupMessage> record = _record(*replyTo)) replyFile = record->file;
  }
  const cloud::Map message = GroupMessage::textMessage(text, _viewer->email, _context.clock(), colour.rgba(), font,
                                                       replyTo, replyFile);
  // An empty string means success from here on. An exception without a description must therefore
  // get a text of its own, or a failed send would be reported as sent.
  QString failure;
  try {
    co_await _context.database.collection(_messagesPath).add(message);
  } catch (const std::exception& error) {
    failure = describeError(error);
    if (failure.isEmpty()) failure = QString::fromLatin1("unknown");
  }
  if (!self) co_return;
  if (failure.isEmpty()) {
    _list->scrollToNewest(true);
    emit sendFinished(true);
    co_return;
  }
  console(QString::fromLatin1("Error sending message: ") + failure);
  const QString typedSince = _input->text();
  // The input may have been typed in during the send. The unsent text goes first and the newer
  // text below it: "hello" that failed, with "are you there" typed since, becomes two lines in
  // that order, and nothing typed is lost.
  _input->setText(typedSince.isEmpty() ? text : text + QLatin1Char('\n') + typedSince);
  // The earlier reply target returns only if the user has not chosen another one in the meantime.
  if (!_replyTo && replyTo) setReplyTarget(replyTo);
  toolkit::SnackBar::show(this, QString::fromLatin1(kMessageNotSent), _context.timers);
  emit sendFinished(false);
}

// ---- attachments ----------------------------------------------------------------------------

QCoro::Task<void> GroupChatPage::_pickAndUploadFile() {
  // Goes through three stages: pick, store the file, then add a message that carries its address.
  // A failure in either of the last two ends in the same notice and uploadFinished(false);
  // cancelling the picker ends silently.
  if (_uploading || !_viewer || !_list) co_return;
  QPointer<GroupChatPage> self(this);
  const plugins::SelectedFile file = co_await pickOneFile(_context.fileSelector);
  if (!self || file.path.isEmpty()) co_return;
  // Tested before any byte is sent. A file of exactly the maximum size is still accepted, one byte
  // more is refused.
  if (file.size > _maximumUploadBytes) {
    toolkit::SnackBar::show(this, chat::fileTooLargeText(_maximumUploadBytes), _context.timers);
    co_return;
  }
  const QString name = file.name;
  const std::optional<QString> type = chat::mimeTypeOfName(name);
  const QString sender = _viewer->email;
  // The message goes out even when the page has closed meanwhile: the file is stored already.
  const QString messages = _messagesPath;
  const TimestampSource clock = _context.clock;
  bool sent = false;
  _uploading = true;
  _input->setUpload(name, 0);
  // No co_return inside the try blocks: GCC 12 destroys the frame's locals twice on that path.
  std::optional<QString> address;
  try {
    // An object name of its own: a later file of the same name never replaces this one.
    const auto object = _context.storage.ref(records::groupUploadsFolder(sender, _groupName, _groupId) +
                                             QLatin1Char('/') + records::attachmentObjectName(name));
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    const cloud::client::StorageReference::Progress progress = [self, name](qint64 done, qint64 total) {
      GroupChatPage* shown = self.data();
      // A total of zero or less would make the fraction meaningless, so such reports are skipped.
      // The cast comes before the division: 512 of 2048 bytes gives 0.25, where integer division
      // would give 0.
      if (shown && total > 0) shown->_input->setUpload(name, static_cast<double>(done) / total);
    };
    const QString contentType = type.value_or(QString());
    const auto stored = co_await object.putFile(file.path, contentType, progress);
    address = stored.downloadUrl;
  } catch (const std::exception& error) {
    console(QString::fromLatin1("Error uploading a file: ") + describeError(error));
  }
  // The address is set only when the upload has completed, so no message can point to a file that
  // was not stored.
  if (address) {
    try {
      const cloud::Map message = GroupMessage::fileMessage(sender, clock(), *address, name, type);
      co_await _context.database.collection(messages).add(message);
      sent = true;
    } catch (const std::exception& error) {
      console(QString::fromLatin1("Error uploading a file: ") + describeError(error));
    }
  }
  if (!self) co_return;
  _uploading = false;
  // Takes the progress display away on success and failure alike, before the outcome is shown.
  _input->setUpload(std::nullopt);
  if (sent) {
    _list->scrollToNewest(true);
  } else {
    toolkit::SnackBar::show(this, QString::fromLatin1(kUploadFailed), _context.timers);
  }
  emit uploadFinished(sent);
}

void GroupChatPage::_showDownloadConfirmation(const QString& url) {
  QPointer<GroupChatPage> self(this);
  toolkit::askConfirmation(this, QString::fromLatin1("Download File"), QString::fromLatin1("Do you wish to download this file?"),
                           QString::fromLatin1("OK"), QString::fromLatin1("Cancel"), [self, url](bool download) {
                             // The answer comes after this method has returned, possibly when the
                             // page is gone, hence the guard beside the answer itself.
                             if (!download || !self) return;
                             startDetached(dropResult(self->downloadFile(url)), QString::fromLatin1("Error opening file: "));
                           });
}

QCoro::Task<bool> GroupChatPage::downloadFile(QString url) {
  // Web addresses only: never a local path, a share or a program.
  if (!plugins::isLaunchableUrl(url)) co_return false;
  // A client object held by the coroutine itself. After the wait nothing of the page is read, so
  // the result is still correct if the page closes during the launch.
  plugins::UrlLauncherClient launcher = _context.urlLauncher;
  bool opened = false;
  try {
    co_await launcher.launch(url);
    opened = true;
  } catch (const std::exception& error) {
    console(QString::fromLatin1("Error opening file: ") + describeError(error));
  }
  co_return opened;
}

// ---- style ----------------------------------------------------------------------------------

void GroupChatPage::_showColorPicker() {
  QPointer<GroupChatPage> self(this);
  // Starts from the current colour. The choice is stored for later sends and does not touch
  // messages already written.
  showColourDialog(this, _colour, [self](const QColor& colour) {
    if (GroupChatPage* page = self.data()) page->_colour = colour;
  });
}

void GroupChatPage::_showFontPicker() {
  QPointer<GroupChatPage> self(this);
  // The chosen family is only remembered here; _sendMessage passes it on with the next text.
  showFontDialog(this, [self](const QString& family) {
    if (GroupChatPage* page = self.data()) page->_font = family;
  });
}

// ---- typing ---------------------------------------------------------------------------------

void GroupChatPage::_onMessageChanged() {
  // Each edit writes the marker and starts the countdown again, so the marker goes a full lifetime
  // after the last edit. If the lifetime were 5 seconds, edits at 0 and 3 seconds would have it
  // removed at 8, not at 5.
  _updateTypingStatus(true);
  if (!_typingTimer) {
    _typingTimer = _context.timers.createTimer();
    _typingTimer->setCallback([this] { _updateTypingStatus(false); });
  }
  _typingTimer->stop();
  _typingTimer->start(kGroupTypingMarkerLife, false);
}

void GroupChatPage::_updateTypingStatus(bool typing) {
  if (!_viewer) return;
  // The viewer's uid is part of the path, so members who type at the same time have a marker each
  // and removing one leaves the others alone.
  const auto marker =
      _context.database.doc(records::groupTypingMarkerPath(_viewer->email, _groupName, _groupId, _viewer->uid));
  if (typing) {
    // quietly() lets no exception out, so startDetached has no failure to report and gets an empty
    // text.
    startDetached(quietly(marker.set(records::GroupTypingMarker::forName(_viewer->displayName))), QString());
  } else {
    startDetached(quietly(marker.remove()), QString());
  }
}

// ---- members ----------------------------------------------------------------------------------

void GroupChatPage::_showGroupMembers() {
  // Opens the popup with a spinner at once and fills it from a live subscription, so a change of
  // the group's members redraws the open popup.
  if (!_viewer) return;
  auto* menu = new QMenu(this);
  // The menu is destroyed when it closes, and the scroll area with it. The QPointer `shown` then
  // turns null, which is how the two callbacks below notice a closed popup.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QString::fromLatin1("membersPopup"));
  auto* area = new QScrollArea(menu);
  area->setFixedSize(look::group::kMembersWidth, look::group::kMembersHeight);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  QPalette white = area->palette();
  white.setColor(QPalette::Window, look::group::kMembersFill);
  area->setPalette(white);
  // Made without a parent because setWidget takes ownership. A later setWidget deletes the widget
  // shown before it, so spinner, rows and error text replace one another without further cleaning
  // up.
  auto* spinnerPage = new QWidget();
  auto* spinnerColumn = new QVBoxLayout(spinnerPage);
  spinnerColumn->addWidget(new toolkit::CircularProgress(spinnerPage, _context.timers), 0, Qt::AlignCenter);
  area->setWidget(spinnerPage);
  auto* action = new QWidgetAction(menu);
  action->setDefaultWidget(area);
  menu->addAction(action);
  _membersPopup = menu;

  QPointer<QScrollArea> shown(area);
  _membersSubscription = _context.database.doc(records::groupRecordPath(_viewer->email, _groupId))
                             .listen(
                                 [this, shown](const DocumentSnapshot& snapshot) {
                                   if (!shown || !snapshot.exists()) return;
                                   const auto record = records::GroupRecord::fromSnapshot(snapshot);
                                   if (record) _showMemberRows(shown, *record);
                                 },
                                 [this, shown](const cloud::client::Exception& error) {
                                   if (!shown) return;
                                   auto* text = plainLabel(
                                       QString::fromLatin1("Error loading group members: ") + QString::fromUtf8(error.what()),
                                       nullptr);
                                   text->setWordWrap(true);
                                   shown->setWidget(text);
                                   emit membersShown();
                                 });
  // Listening is tied to the popup's visibility: the stored subscription is replaced by an empty
  // one as soon as the menu starts to hide.
  connect(menu, &QMenu::aboutToHide, this, [this] { _membersSubscription = {}; });
  // At the page's top right corner.
  const QPoint corner = mapToGlobal(QPoint(width() - look::group::kMembersWidth - look::kSpacing, 0));
  menu->popup(corner);
}

// Rebuilds all rows for each snapshot. Every member first gets an empty slot in the record's
// order, and the slots are filled as the answers arrive, so the order on screen does not depend on
// which answer is first. The widget passed in must be a QScrollArea, as the cast does not check
// it.
void GroupChatPage::_showMemberRows(QWidget* areaWidget, const records::GroupRecord& record) {
  auto* area = static_cast<QScrollArea*>(areaWidget);
  if (record.members.isEmpty()) {
    auto* text = plainLabel(QString::fromLatin1(kNoMembers), nullptr);
    text->setAlignment(Qt::AlignCenter);
    area->setWidget(text);
    emit membersShown();
    return;
  }
  auto* rows = new QWidget();
  rows->setObjectName(QString::fromLatin1("memberRows"));
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(look::kSpacing, look::kSpacing, look::kSpacing, look::kSpacing);
  column->setSpacing(4);
  for (const QString& uid : record.members) {
    auto* slot = new QWidget(rows);
    slot->setObjectName(QString::fromLatin1("member:") + uid);
    auto* slotLayout = new QVBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(slot);
    // One get per row; a member without a record gives an empty row.
    if (!records::isPathSegment(uid)) continue;
    // The slot goes along as a guarded pointer because the next snapshot deletes these rows while
    // requests for them may still be running.
    startDetached(_fillMemberRow(uid, QPointer<QWidget>(slot)), QString::fromLatin1("Error loading a member: "));
  }
  column->addStretch(1);
  area->setWidget(rows);
  emit membersShown();
}

QCoro::Task<void> GroupChatPage::_fillMemberRow(QString memberUid, QPointer<QWidget> slot) {
  QPointer<GroupChatPage> self(this);
  const DocumentSnapshot found = co_await _context.database.doc(records::userRecordPath(memberUid, _viewer->email)).get();
  // The slot is null when the popup has closed or a newer snapshot has replaced the rows; the late
  // answer is then dropped.
  if (!self || !slot || !found.exists()) co_return;
  auto& images = _context.services.lookup<toolkit::ImageLoader>();
  slot->layout()->addWidget(
      userRow(records::UserRecord::fromSnapshot(found), look::group::kMembersAvatarRadius, images, _context.timers, slot));
  // Emitted again for each row filled, after the emission for the empty slots, so a receiver must
  // expect the signal several times for one popup.
  emit membersShown();
}

void GroupChatPage::_showAddUserDialog() {
  if (!_viewer) return;
  QWidget* window = this->window();
  // Two fifths of the window in each direction: a window of 1000 by 800 gives 400 and 320.
  // Multiplying before dividing matters, since 2 / 5 alone is 0 for integers.
  auto* dialog = new DialogFrame(window->width() * 2 / 5, this, window->height() * 2 / 5);
  dialog->setWindowTitle(QString::fromLatin1(kAddUserTitle));
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(look::kDialogPadding, look::kDialogPadding, look::kDialogPadding, look::kDialogPadding);
  column->setSpacing(look::kSpacing);
  auto* title = plainLabel(QString::fromLatin1(kAddUserTitle), dialog);
  title->setFont(look::titleFont());
  column->addWidget(title);
  column->addWidget(plainLabel(QString::fromLatin1("Search Users"), dialog));
  auto* field = new QLineEdit(dialog);
  field->setObjectName(QString::fromLatin1("searchUsersField"));
  field->setPlaceholderText(QString::fromLatin1("Search Users"));
  column->addWidget(field);
  auto* results = new QScrollArea(dialog);
  results->setObjectName(QString::fromLatin1("addUserResults"));
  results->setWidgetResizable(true);
  results->setFrameShape(QFrame::NoFrame);
  column->addWidget(results, 1);

  QPointer<QWidget> resultsGuard(results);
  // Shows the prompt for an empty query, or the kept rows when there are some. With a query but no
  // results yet it changes nothing.
  auto showQueryState = [this, resultsGuard] {
    if (!resultsGuard) return;
    auto* area = static_cast<QScrollArea*>(resultsGuard.data());
    if (_addQuery.isEmpty()) {
      auto* text = plainLabel(QString::fromLatin1(kEnterQuery), nullptr);
      text->setAlignment(Qt::AlignCenter);
      area->setWidget(text);
      emit addUserResultsShown();
    } else if (!_addResults.empty()) {
      _showAddUserRows(area, _addResults);
    }
  };
  // The query and the ticks stay with the page: a reopened dialog shows the earlier results.
  showQueryState();
  connect(field, &QLineEdit::textChanged, dialog, [this, resultsGuard, showQueryState](const QString& text) {
    _addQuery = text.trimmed();
    // Numbers the searches so that a slow answer cannot replace a newer one. Typing "an" and then
    // "ann" starts searches 1 and 2; when answer 1 comes last, 1 differs from 2 and it is dropped.
    // Clearing the field counts up too, so a late answer cannot cover the prompt.
    const int generation = ++_addGeneration;
    // Cleared at once, not when the answer comes: a dialog reopened in between would otherwise
    // show rows that belong to the former query.
    _addResults.clear();
    if (_addQuery.isEmpty()) {
      showQueryState();
      return;
    }
    // The pointer needs no test here: the connection ends with the dialog, and the results area is
    // the dialog's child.
    static_cast<QScrollArea*>(resultsGuard.data())->setWidget(new toolkit::CircularProgress(nullptr, _context.timers));
    startDetached(_searchAddUsers(_addQuery, generation, resultsGuard), QString::fromLatin1("Error searching users: "));
  });

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = makeTextButton(QString::fromLatin1("Cancel"), dialog);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  buttons->addWidget(cancel);
  auto* ok = makeTextButton(QString::fromLatin1("OK"), dialog);
  ok->setObjectName(QString::fromLatin1("addUsersOk"));
  // The dialog closes without waiting for the write. The coroutine belongs to the page, which
  // reports the outcome in its snack bar.
  connect(ok, &QPushButton::clicked, dialog, [this, dialog] {
    startDetached(_addSelectedUsers(), QString::fromLatin1("Error adding users: "));
    dialog->accept();
  });
  buttons->addWidget(ok);
  column->addLayout(buttons);
  _addUserDialog = dialog;
  toolkit::openInWindow(dialog, this);
  field->setFocus();
}

// Reads the group's record anew for each search, so the member list handed to searchCompanyUsers
// is the stored one and not a copy from when the dialog opened. Afterwards an unset `found` means
// failure and an empty one means that nobody matched; the two get different texts.
QCoro::Task<void> GroupChatPage::_searchAddUsers(QString query, int generation, QPointer<QWidget> results) {
  QPointer<GroupChatPage> self(this);
  std::optional<std::vector<records::UserRecord>> found;
  QString failure;
  try {
    const DocumentSnapshot group = co_await _context.database.doc(records::groupRecordPath(_viewer->email, _groupId)).get();
    // Leaves the try block by an exception instead of a co_return, for the compiler reason given
    // in _pickAndUploadFile. The text is never shown, because the test of `self` after the block
    // ends the coroutine first.
    if (!self) throw std::runtime_error("the page has closed");
    QStringList members;
    if (const auto record = records::GroupRecord::fromSnapshot(group)) members = record->members;
    QStringList fields;  // appended one by one: a braced list inside a coroutine trips GCC 12
    fields << QString::fromLatin1(records::kEmail) << QString::fromLatin1(records::kFirstName);
    found = co_await searchCompanyUsers(_context.database, _viewer->email, query, fields, members);
  } catch (const std::exception& error) {
    failure = describeError(error);
  }
  // Three reasons to drop an answer: the page is gone, a newer query has been typed, or the dialog
  // has closed.
  if (!self || generation != _addGeneration || !results) co_return;
  auto* area = static_cast<QScrollArea*>(results.data());
  if (!found || found->empty()) {
    auto* text = plainLabel(found ? QString::fromLatin1(kNoUsersFound) : QString::fromLatin1("Error: ") + failure, nullptr);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    area->setWidget(text);
    emit addUserResultsShown();
    co_return;
  }
  // Stored in the page before it is shown, so that a reopened dialog can draw the same rows
  // without another search.
  _addResults = std::move(*found);
  _showAddUserRows(area, _addResults);
}

void GroupChatPage::_showAddUserRows(QWidget* areaWidget, const std::vector<records::UserRecord>& users) {
  auto* area = static_cast<QScrollArea*>(areaWidget);
  auto& images = _context.services.lookup<toolkit::ImageLoader>();
  auto* rows = new QWidget();
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(look::kSpacing);
  for (const records::UserRecord& user : users) {
    auto* line = new QWidget(rows);
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    auto* box = new QCheckBox(line);
    box->setObjectName(QString::fromLatin1("tick:") + user.uid);
    // Set before the signal is connected, so restoring a tick does not run the handler. Ticks are
    // kept by uid and not by row, which lets a user stay ticked while other searches are shown.
    box->setChecked(_ticked.contains(user.uid));
    // A copy, since `user` refers into _addResults, which the next edit of the search field clears
    // while the handler may still exist.
    const QString uid = user.uid;
    connect(box, &QCheckBox::toggled, this, [this, uid](bool ticked) {
      // Keeps each uid in the list once, in the order of ticking.
      if (ticked && !_ticked.contains(uid)) _ticked.append(uid);
      if (!ticked) _ticked.removeAll(uid);
    });
    lineLayout->addWidget(box);
    lineLayout->addWidget(userRow(user, look::group::kResultAvatarRadius, images, _context.timers, line), 1);
    column->addWidget(line);
  }
  column->addStretch(1);
  area->setWidget(rows);
  emit addUserResultsShown();
}

QCoro::Task<void> GroupChatPage::_addSelectedUsers() {
  QPointer<GroupChatPage> self(this);
  // The coroutine works on its own copy of the ticks, so boxes changed during the write do not
  // affect what is being added.
  const QStringList ticked = _ticked;
  bool added = false;
  try {
    // An array union appends only those not in `members` yet, after what another device added.
    const cloud::Map addition = records::GroupRecord::membersAdded(ticked);
    co_await _context.database.doc(records::groupRecordPath(_viewer->email, _groupId)).update(addition);
    added = true;
  } catch (const std::exception& error) {
    console(QString::fromLatin1("Error adding users: ") + describeError(error));
  }
  if (!self) co_return;
  // The snack bar and the signal report the same outcome, and both are skipped when the page has
  // closed; the write itself does not depend on that.
  toolkit::SnackBar::show(this, QString::fromLatin1(added ? kUsersAdded : kUsersNotAdded), _context.timers);
  emit membersAdded(added);
}

}  // namespace kovrel::app::group_chat
