/*
 * Shows one chat room as a widget and connects its title bar, message list and input to the cloud
 * database. Stored messages reach the list through describeChatMessage, and the snapshots the list
 * reports also yield the messages to mark as read. Texts and uploaded files join one queue, which
 * a single runner delivers in order. That runner works on copied values and shared state, so
 * closing the page does not stop it; a failure puts the texts back into the input. Page coroutines
 * keep a QPointer and test it after an await before touching members.
 */
#include "chat/chat_room_page.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "chat/message_input.h"
#include "chat/message_list.h"
#include "chat/message_text.h"
#include "components/icons.h"
#include "deployment_settings.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/collection_reference.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/storage.h"
#include "kovrel/cloud/client/write_batch.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/plugins/url_launcher.h"
#include "kovrel/toolkit/dialogs.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/network_image.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/theme.h"
#include "records/contact_entry.h"
#include "records/paths.h"
#include "services/async.h"

namespace kovrel::app {

namespace look = toolkit::theme::chat;
using cloud::client::DocumentChange;
using cloud::client::DocumentReference;
using cloud::client::DocumentSnapshot;
using cloud::client::QuerySnapshot;

namespace {

// noquote keeps QDebug from wrapping the line in quotation marks and escaping its special
// characters.
void console(const QString& line) { qInfo().noquote() << line; }

// A channel error with code "denied" and message "no access" reads "denied: no access"; without a
// message the code stands alone. The result can be empty when the exception has no text, which
// _runSends has to allow for.
QString describeError(const std::exception& error) {
  if (const auto* channel = dynamic_cast<const engine::ChannelError*>(&error)) {
    return channel->message().isEmpty() ? channel->code() : channel->code() + QStringLiteral(": ") + channel->message();
  }
  return QString::fromUtf8(error.what());
}

// A write nobody waits for and nobody is told about when it fails (the typing marker's).
QCoro::Task<void> quietly(QCoro::Task<void> write) {
  // Catches everything, not just std::exception, so no failure of the write reaches startDetached.
  // That is why the callers pass it an empty prefix.
  try {
    co_await std::move(write);
  } catch (...) {
  }
}

// For the operations whose answer only the tests want.
QCoro::Task<void> dropResult(QCoro::Task<bool> task) { co_await std::move(task); }

// QLabel guesses by default whether its text is rich text. Names and addresses come from records,
// so the format is fixed to plain and any tags in them show as typed.
QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

namespace chat {

// First and last word only: "Anna Maria Berg" gives Anna and Berg, and the single word "Anna"
// gives Anna for both. split keeps empty parts, so a trailing space makes the last name empty.
ContactNames contactNamesOf(const QString& displayName) {
  if (displayName.isEmpty()) return {};
  const QStringList words = displayName.split(QLatin1Char(' '));
  return {words.front(), words.back()};
}

// Both divisions round down: 26214400 bytes read "25 MB" and 1572864 read "1 MB". Below one
// megabyte the first division gives 0 and the text switches to kilobytes, so 524288 reads "512
// KB".
QString fileTooLargeText(qint64 maximumBytes) {
  const qint64 megabytes = maximumBytes / (1024 * 1024);
  const QString limit = megabytes > 0 ? QString::number(megabytes) + QStringLiteral(" MB")
                                      : QString::number(maximumBytes / 1024) + QStringLiteral(" KB");
  return QStringLiteral("File is too large to send (at most ") + limit + QLatin1Char(')');
}

// Serves both the live list and the single fetch of an answered message, so a message looks the
// same whichever way it was read.
ListedMessage describeChatMessage(const records::ChatMessage& message, const QString& viewerUid,
                                  const QString& viewerEmail) {
  ListedMessage listed;
  listed.id = message.id;
  listed.isOwn = message.senderId == viewerUid;
  listed.text = message.text.value_or(QString());
  // A file message carries its download address as text, for readers that show texts only; here
  // the file's preview shows it.
  if (message.fileUrl && listed.text == *message.fileUrl) listed.text.clear();
  listed.timestamp = message.timestamp;
  // fetchMessage later joins this id to the room's path. An id with more than one segment would
  // name some other document, so such a reply is shown as an ordinary message.
  if (message.repliedTo && records::isPathSegment(*message.repliedTo)) listed.repliedTo = message.repliedTo;
  listed.fileUrl = message.fileUrl;
  listed.fileName = message.fileName.value_or(QStringLiteral("Unknown"));
  listed.fontFamily = message.font.value_or(QString::fromLatin1(look::kDefaultFont));
  // The viewer's own messages carry a mark in every case, those of others only when somebody is
  // recorded as a reader. Anything but a stored true counts as sent, not read.
  if (listed.isOwn || !message.readBy.isEmpty()) {
    listed.readMark = message.isRead == true ? ReadMark::read : ReadMark::sent;
  }
  // The viewer's own address is left out; the other readers keep their stored order.
  for (const QString& entry : message.readBy) {
    if (entry != viewerEmail) listed.readers << entry;
  }
  return listed;
}

}  // namespace chat

// The signed-in user is read once, here, and later code goes by _viewer, which may be null. The
// order of the body matters: the list must exist before the typing listener, whose callback writes
// to it, and the bar before the title read, which fills its labels.
ChatRoomPage::ChatRoomPage(const AppContext& context, QString receiverEmail, QString receiverId,
                           ChatRoomOptions options, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _receiverEmail(std::move(receiverEmail)),
      _receiverId(std::move(receiverId)),
      _options(std::move(options)),
      _viewer(_context.auth.currentUser()),
      _images(_context.services.lookup<toolkit::ImageLoader>()),
      _maximumUploadBytes(deployment::kMaxUploadBytes) {
  // A child widget does not paint its own background unless auto-fill is on; without it the
  // palette's surface colour would not show.
  setAutoFillBackground(true);
  QPalette surface = palette();
  surface.setColor(QPalette::Window, look::kSurface);
  setPalette(surface);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(_buildAppBar());

  chat::MessageListOptions list;
  // Without a room the list says so: "Error loading messages: invalid-argument".
  if (!_options.roomPath.isEmpty()) {
    // A path the database refuses leaves the query unset, so it ends the same way as having no
    // room at all.
    try {
      list.query =
          _context.database.collection(_options.roomPath).orderBy(QString::fromLatin1(records::kTimestamp), true);
    } catch (const std::exception&) {
    }
  }
  list.describe = [this](const DocumentSnapshot& document) { return _describe(document); };
  // The two lookups below capture this guarded pointer and copies of the strings instead of the
  // page. Once the database object is destroyed the pointer is null, and a lookup begun after that
  // answers nullopt.
  QPointer<cloud::client::Database> database(&_context.database);
  const QString room = _options.roomPath;
  const QString viewerUid = _viewer ? _viewer->uid : QString();
  const QString viewerEmail = _viewer ? _viewer->email : QString();
  list.fetchMessage = [database, room, viewerUid, viewerEmail](QString id) -> QCoro::Task<std::optional<chat::ListedMessage>> {
    if (!database) co_return std::nullopt;
    // The id is joined without a check here; describeChatMessage lets only single path segments
    // through as repliedTo.
    const DocumentReference reference = database->doc(room + QLatin1Char('/') + id);
    // The task is a named local and not a temporary inside the co_await, for the compiler reason
    // given in pickAndUploadFile. Keep this form in the other awaits that pass arguments.
    QCoro::Task<DocumentSnapshot> get = reference.get();
    const DocumentSnapshot answered = co_await std::move(get);
    if (!answered.exists()) co_return std::nullopt;
    co_return chat::describeChatMessage(records::ChatMessage::fromSnapshot(answered), viewerUid, viewerEmail);
  };
  const auto readerPath = _options.readerRecordPath;
  list.lookupReader = [database, readerPath](QString entry) -> QCoro::Task<std::optional<chat::Reader>> {
    // Both an unset readerRecordPath and one that answers an empty path mean there is no record to
    // look up. ChatPage answers empty for an entry that is no single path segment.
    const QString path = readerPath ? readerPath(entry) : QString();
    if (!database || path.isEmpty()) co_return std::nullopt;
    const DocumentReference reference = database->doc(path);
    QCoro::Task<DocumentSnapshot> get = reference.get();
    const DocumentSnapshot record = co_await std::move(get);
    if (!record.exists()) co_return std::nullopt;
    const records::UserRecord reader = records::UserRecord::fromSnapshot(record);
    co_return chat::Reader{reader.email.value_or(QString()), reader.profileImage.value_or(QString())};
  };
  list.view.links = _options.links;
  list.view.formatTime = chat::formatMessageTime;
  _list = new chat::MessageList(std::move(list), _images, _context.timers, this);
  column->addWidget(_list, 1);

  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette grey = divider->palette();
  grey.setColor(QPalette::Window, look::kDivider);
  divider->setPalette(grey);
  column->addWidget(divider);

  _input = new chat::MessageInput(_context.timers, this);
  column->addWidget(_input);

  // The list holds the query, so the page learns of new messages through this signal and needs no
  // second listener for the read marks.
  connect(_list, &chat::MessageList::snapshotArrived, this, &ChatRoomPage::_onSnapshot);
  connect(_list, &chat::MessageList::replyRequested, this,
          [this](const chat::ListedMessage& message) { setReplyTarget(message); });
  connect(_list, &chat::MessageList::fileTapped, this, &ChatRoomPage::showDownloadConfirmation);
  connect(_list, &chat::MessageList::linkTapped, this, [this](const QString& link) {
    startDetached(dropResult(launchLink(link)), QString::fromLatin1(kCouldNotLaunchPrefix));
  });
  connect(_input, &chat::MessageInput::sendRequested, this, &ChatRoomPage::sendMessage);
  connect(_input, &chat::MessageInput::replyCancelled, this, [this] { setReplyTarget(std::nullopt); });
  connect(_input, &chat::MessageInput::attachRequested, this,
          [this] { startDetached(pickAndUploadFile(), QStringLiteral("Error sending a file: ")); });
  connect(_input, &chat::MessageInput::edited, this, &ChatRoomPage::_onMessageChanged);

  // The contact's typing marker.
  if (_viewer && records::isPathSegment(_receiverId)) {
    try {
      // The ids stand in the opposite order to the one in _updateTypingStatus: here the contact is
      // the writer and the viewer the one who watches. Swapping them would show the viewer their
      // own typing.
      _typingSubscription = _context.database.doc(records::typingMarkerPath(_receiverId, _viewer->uid))
                                .listen([this](const DocumentSnapshot& marker) {
                                  // The marker's existence is the whole signal and its fields are
                                  // not read. When the contact's side removes the document, the
                                  // line disappears.
                                  _typingUserEmail = marker.exists() ? std::optional(_receiverEmail) : std::nullopt;
                                  _list->setTypingUserEmail(_typingUserEmail);
                                });
    } catch (const std::exception&) {
      // An id that is no path segment has no marker to follow.
    }
  }
  startDetached(_fetchReceiverUserData(), QString::fromLatin1(kTitleFetchErrorPrefix));
}

// A timer that has run out has already removed the marker, so the write is needed only while it is
// still active. Queued sends are left alone, as their runner does not depend on the page.
ChatRoomPage::~ChatRoomPage() {
  // A marker written in the last seconds would otherwise stay, and the contact would go on seeing
  // the viewer typing.
  if (_typingTimer && _typingTimer->isActive()) _updateTypingStatus(false);
}

chat::ListedMessage ChatRoomPage::_describe(const DocumentSnapshot& document) const {
  return chat::describeChatMessage(records::ChatMessage::fromSnapshot(document), _viewer ? _viewer->uid : QString(),
                                   _viewer ? _viewer->email : QString());
}

// ---- the bar ------------------------------------------------------------------------------

QWidget* ChatRoomPage::_buildAppBar() {
  namespace home = toolkit::theme::home;
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("chatAppBar"));
  bar->setAutoFillBackground(true);
  QPalette fill = bar->palette();
  fill.setColor(QPalette::Window, home::kBarFill);
  fill.setColor(QPalette::WindowText, home::kBarText);
  fill.setColor(QPalette::Text, home::kBarText);
  bar->setPalette(fill);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(toolkit::theme::kSpacing, toolkit::theme::kSpacing, toolkit::theme::kPagePadding,
                          toolkit::theme::kSpacing);
  row->setSpacing(toolkit::theme::kSpacing);

  _back = new QToolButton(bar);
  _back->setIcon(icons::back(home::kBarText));
  _back->setIconSize(QSize(home::kBarIconSize, home::kBarIconSize));
  _back->setAutoRaise(true);
  _back->setToolTip(QStringLiteral("Back"));
  _back->setCursor(Qt::PointingHandCursor);
  connect(_back, &QToolButton::clicked, this, [this] {
    // Outside a page stack there is nothing to go back to, and the click does nothing.
    if (toolkit::PageStack* stack = toolkit::PageStack::of(this)) stack->pop();
  });
  row->addWidget(_back);

  // Page 0 is a single text, for loading and for errors; page 1 is the contact with picture, name
  // and address. _showTitle selects page 1 by its index, so the order of the addWidget calls
  // matters.
  _title = new QStackedWidget(bar);
  _titleText = plainLabel(_title);
  QFont titleFont = _titleText->font();
  titleFont.setPointSize(look::kBarNamePoint);
  _titleText->setFont(titleFont);
  _titleText->setText(QString::fromLatin1(kLoadingTitle));
  _title->addWidget(_titleText);

  auto* contact = new QWidget(_title);
  auto* contactRow = new QHBoxLayout(contact);
  contactRow->setContentsMargins(0, 0, 0, 0);
  contactRow->setSpacing(look::kBarGap);
  // The side is the diameter: a radius of 20 gives a 40 by 40 square, which the equal border
  // radius in the style sheet turns into a disc.
  const int side = 2 * look::kBarAvatarRadius;
  auto* avatar = new QWidget(contact);
  avatar->setFixedSize(side, side);
  _titleInitials = plainLabel(avatar);
  _titleInitials->setAlignment(Qt::AlignCenter);
  _titleInitials->setFixedSize(side, side);
  _titleInitials->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1, %2, %3, %4); color: white;"
                                               " border-radius: %5px; font-weight: bold; font-size: 13pt; }")
                                    .arg(look::kBarAvatarFill.red())
                                    .arg(look::kBarAvatarFill.green())
                                    .arg(look::kBarAvatarFill.blue())
                                    .arg(look::kBarAvatarFill.alpha())
                                    .arg(look::kBarAvatarRadius));
  // The picture shares its parent and position with the initials and is created after them, so it
  // lies on top and covers them whenever it is visible. No layout is involved; giving the holder
  // one would place them side by side.
  _titlePicture = new toolkit::NetworkImage(_images, avatar, _context.timers);
  _titlePicture->setFixedSize(side, side);
  _titlePicture->setCircular(true);
  _titlePicture->setFit(toolkit::ImageFit::cover);
  _titlePicture->hide();
  contactRow->addWidget(avatar);

  auto* lines = new QVBoxLayout();
  lines->setSpacing(0);
  _titleName = plainLabel(contact);
  _titleName->setFont(titleFont);
  lines->addWidget(_titleName);
  _titleAddress = plainLabel(contact);
  QFont addressFont = _titleAddress->font();
  addressFont.setPointSize(look::kBarAddressPoint);
  _titleAddress->setFont(addressFont);
  // The address is the one the page was opened with, not one from the record, so it is in place
  // before the read finishes.
  _titleAddress->setText(_receiverEmail);
  _titleAddress->setToolTip(_receiverEmail);
  _titleAddress->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _titleAddress->setCursor(Qt::IBeamCursor);
  lines->addWidget(_titleAddress);
  contactRow->addLayout(lines, 1);
  _title->addWidget(contact);
  row->addWidget(_title, 1);
  return bar;
}

// No viewer, no record path, a missing document and a failed read all leave the record unset, and
// _showTitle then shows the error text.
QCoro::Task<void> ChatRoomPage::_fetchReceiverUserData() {
  QPointer<ChatRoomPage> self(this);
  // Copied before the await because the handler below may run after the page is gone, when
  // _options can no longer be read.
  const QString failurePrefix = _options.titleFailurePrefix;
  std::optional<records::UserRecord> record;
  if (_viewer && !_options.titleRecordPath.isEmpty()) {
    try {
      const DocumentReference reference = _context.database.doc(_options.titleRecordPath);
      QCoro::Task<DocumentSnapshot> get = reference.get();
      const DocumentSnapshot snapshot = co_await std::move(get);
      if (snapshot.exists()) record = records::UserRecord::fromSnapshot(snapshot);
    } catch (const std::exception& error) {
      if (!failurePrefix.isEmpty()) console(failurePrefix + describeError(error));
    }
  }
  if (!self) co_return;
  _showTitle(record);
}

void ChatRoomPage::_showTitle(const std::optional<records::UserRecord>& record) {
  _titleLoaded = true;
  if (!record) {
    _titleText->setText(QString::fromLatin1(kTitleError));
    _title->setCurrentWidget(_titleText);
    return;
  }
  const QString first = record->firstName.value_or(QString());
  const QString last = record->lastName.value_or(QString());
  _titleName->setText(first + QLatin1Char(' ') + last);
  // The initials as the names are written, not upper-cased.
  _titleInitials->setText(first.left(1) + last.left(1));
  const QString picture = record->profileImage.value_or(QString());
  if (!picture.isEmpty()) {
    // The address is set before the signal is connected, so a picture that is ready at once would
    // be missed by the handler. The direct check of the state after it covers that case.
    _titlePicture->setAddress(picture);
    // While it loads and when it cannot, the initials stand in.
    connect(_titlePicture, &toolkit::NetworkImage::stateChanged, this, [this](toolkit::NetworkImage::State state) {
      _titlePicture->setVisible(state == toolkit::NetworkImage::State::ready);
    });
    _titlePicture->setVisible(_titlePicture->state() == toolkit::NetworkImage::State::ready);
  }
  _title->setCurrentIndex(1);
}

// ---- read marks ---------------------------------------------------------------------------

void ChatRoomPage::_onSnapshot(const QuerySnapshot& snapshot) {
  if (!_viewer) return;
  std::vector<DocumentReference> unread;
  // Only added documents are looked at. The update to isRead changes a document that is already
  // listed, so the page's own write does not start another round.
  for (const DocumentChange& change : snapshot.docChanges()) {
    if (change.type != DocumentChange::Type::Added) continue;
    const records::ChatMessage message = records::ChatMessage::fromSnapshot(change.document);
    if (message.receiverId != _viewer->uid || !message.isUnread() || _marked.contains(message.id)) continue;
    // Entered before the write starts, so a message reported as added again meanwhile is not
    // written twice. _markMessagesAsRead takes the id out again if the write fails.
    _marked.insert(message.id);
    unread.push_back(change.document.reference());
  }
  if (!unread.empty()) startDetached(_markMessagesAsRead(std::move(unread)), QStringLiteral("Error marking read: "));
}

// The references are taken by value, so they live in the coroutine's own frame across the commits.
// A page closed between two batches ends the work, and the remaining messages stay unread.
QCoro::Task<void> ChatRoomPage::_markMessagesAsRead(std::vector<DocumentReference> messages) {
  QPointer<ChatRoomPage> self(this);
  // Batched: a thousand unread messages are a handful of commits, not a thousand.
  for (std::size_t start = 0; start < messages.size(); start += kReadMarkBatch) {
    cloud::client::WriteBatch batch = _context.database.batch();
    // The minimum cuts the last batch short. With a batch size of 500, say, 1200 messages go as 0
    // to 499, 500 to 999 and 1000 to 1199.
    const std::size_t end = std::min(messages.size(), start + kReadMarkBatch);
    for (std::size_t i = start; i < end; ++i) batch.update(messages[i], {{records::kIsRead, true}});
    try {
      co_await batch.commit();
    } catch (const std::exception& error) {
      // The rest are marked the next time the page opens.
      console(QStringLiteral("Error marking read: ") + describeError(error));
      if (!self) co_return;
      // Starts at the failed batch: earlier batches are committed and stay in _marked, while this
      // one and those after it may be tried again.
      for (std::size_t i = start; i < messages.size(); ++i) _marked.remove(messages[i].id());
      // Emitted after a failure too, so the signal says that the run has ended, not that every
      // mark was written.
      emit readMarksWritten();
      co_return;
    }
    if (!self) co_return;
  }
  emit readMarksWritten();
}

// ---- typing -------------------------------------------------------------------------------

void ChatRoomPage::_onMessageChanged() {
  // Each edit writes the marker again and restarts the one timer, so the marker goes
  // kTypingMarkerLife after the last edit, not after the first.
  _updateTypingStatus(true);
  if (!_typingTimer) _typingTimer = _context.timers.singleShot(kTypingMarkerLife, [this] { _updateTypingStatus(false); });
  _typingTimer->start(kTypingMarkerLife, false);
}

void ChatRoomPage::_updateTypingStatus(bool typing) {
  // The marker's id is made of both ids: only single segments make it one document's id.
  if (!_viewer || !records::isPathSegment(_receiverId)) return;
  // The try covers what is thrown while the reference is built and the write is started; failures
  // that come later end in quietly.
  try {
    const DocumentReference marker = _context.database.doc(records::typingMarkerPath(_viewer->uid, _receiverId));
    if (typing) {
      startDetached(quietly(marker.set(records::typingMarker())), {});
    } else {
      startDetached(quietly(marker.remove()), {});
    }
  } catch (const std::exception&) {
    // An id that is no path segment has no marker.
  }
}

// ---- replies and sends ----------------------------------------------------------------------

void ChatRoomPage::setReplyTarget(const std::optional<chat::ListedMessage>& message) {
  // The whole message is kept here, because a send needs its id and a failed send has to restore
  // it; the input gets just a summary for its banner. An empty value clears both.
  _replyingTo = message;
  _input->setReplyTarget(message ? std::optional(message->summary()) : std::nullopt);
  if (message) _input->field()->setFocus();
}

// Includes the send now on its way, since _runSends removes an entry only once it is delivered.
int ChatRoomPage::queuedSends() const { return static_cast<int>(_sends->queue.size()); }

void ChatRoomPage::sendMessage(const QString& text) {
  if (text.isEmpty()) return;
  // The answered message goes with this text; the banner goes, and comes back if the send fails.
  PendingSend send{text, _replyingTo, std::nullopt, _context.clock()};
  // Has to follow the line above, which copies _replyingTo into the send; this call clears it. The
  // time is also taken there, so waiting in the queue does not change a message's timestamp.
  setReplyTarget(std::nullopt);
  _enqueue(std::move(send));
}

void ChatRoomPage::_enqueue(PendingSend send) {
  _sends->queue.push_back(std::move(send));
  // A runner already at work finds the new entry in its loop. A second one would deliver the same
  // front entry again.
  if (_sends->running) return;
  // Everything a delivery needs is copied out of the page, because the runner may still be sending
  // after the page is closed.
  Delivery delivery;
  delivery.database = &_context.database;
  delivery.roomPath = _options.roomPath;
  delivery.senderId = _viewer ? _viewer->uid : QString();
  delivery.senderEmail = _viewer ? _viewer->email : QString();
  delivery.senderName = _viewer ? _viewer->displayName : QString();
  delivery.receiverId = _receiverId;
  // Each id that goes into the entry's path must be a single segment. Otherwise the path stays
  // unset and _deliver skips the contact step, but still sends the message.
  if (_options.contactStep && _viewer && records::isPathSegment(_receiverId) &&
      records::isPathSegment(records::companyRoot(_receiverEmail))) {
    delivery.contactEntryPath = records::contactEntryPath(_receiverId, _receiverEmail, _viewer->uid);
  }
  // Set before the runner starts, since it can run up to its first real wait within the call, or
  // even finish there. Set afterwards, the flag could stay true with no runner left, and later
  // sends would never leave.
  _sends->running = true;
  _isSending = true;
  startDetached(_runSends(_sends, std::move(delivery), QPointer<ChatRoomPage>(this)),
                QStringLiteral("Error sending message: "));
}

// Touches the page only through the guarded pointer, and the queue only through the shared one.
// With A, B and C waiting and B failing, A is stored, while B and C go back to the input together.
QCoro::Task<void> ChatRoomPage::_runSends(std::shared_ptr<SendLine> line, Delivery delivery,
                                          QPointer<ChatRoomPage> page) {
  while (!line->queue.empty()) {
    // A copy, while the original stays at the front until it is delivered. New entries may join
    // the queue during the await.
    const PendingSend send = line->queue.front();
    QString failure;
    try {
      co_await _deliver(delivery, send);
    } catch (const std::exception& error) {
      failure = describeError(error);
      // An empty string means success below, so an error without a text needs some word of its own
      // or the send would count as delivered.
      if (failure.isEmpty()) failure = QStringLiteral("unknown");
    }
    if (failure.isEmpty()) {
      // Removed before _sendDelivered is called, which works out from the queue whether anything
      // is still being sent.
      line->queue.pop_front();
      if (ChatRoomPage* shown = page.data()) shown->_sendDelivered();
      continue;
    }
    // What waited behind the failed send goes back with it, in order: sending it now would put
    // it ahead of the text it followed.
    std::deque<PendingSend> failed = std::exchange(line->queue, {});
    // Cleared before the page is told, so that a send started in answer to the failure gets a
    // runner of its own.
    line->running = false;
    if (ChatRoomPage* shown = page.data()) shown->_sendFailed(std::move(failed), failure);
    co_return;
  }
  line->running = false;
  if (ChatRoomPage* shown = page.data()) shown->_isSending = false;
}

// Reports failure by throwing, which _runSends turns into the error text. The contact step comes
// first, and if it fails the message is not stored. If only the message fails, the entry stays,
// and the next attempt finds it and writes nothing there.
QCoro::Task<void> ChatRoomPage::_deliver(const Delivery& delivery, const PendingSend& send) {
  if (delivery.senderId.isEmpty()) throw std::runtime_error("nobody is signed in");
  if (delivery.roomPath.isEmpty()) throw std::runtime_error("invalid-argument");
  cloud::client::Database& database = *delivery.database;
  if (delivery.contactEntryPath) {
    // The contact sees the conversation on their home page once the viewer is in their list.
    const DocumentReference entry = database.doc(*delivery.contactEntryPath);
    const DocumentSnapshot existing = co_await entry.get();
    if (!existing.exists()) {
      const chat::ContactNames names = chat::contactNamesOf(delivery.senderName);
      records::ContactEntry contact;
      contact.uid = delivery.senderId;
      contact.email = delivery.senderEmail;
      contact.firstName = names.firstName;
      contact.lastName = names.lastName;
      cloud::Map fields = contact.toMap();
      QCoro::Task<void> write = entry.set(std::move(fields));
      co_await std::move(write);
    }
  }
  records::NewChatMessage message;
  message.text = send.text;
  message.senderId = delivery.senderId;
  message.receiverId = delivery.receiverId;
  message.timestamp = send.timestamp;
  // Only the id of the answered message is stored; the list fetches its content when it needs it.
  if (send.replyTo) message.repliedTo = send.replyTo->id;
  message.attachment = send.attachment;
  const cloud::client::CollectionReference room = database.collection(delivery.roomPath);
  cloud::Map fields = message.toMap();
  QCoro::Task<DocumentReference> add = room.add(std::move(fields));
  co_await std::move(add);
}

void ChatRoomPage::_sendDelivered() {
  _isSending = !_sends->queue.empty();
  _list->scrollToNewest(true);
  emit sendFinished(true);
}

// The first entry is the send that failed, the others those that waited behind it. All are gone
// from the queue by now.
void ChatRoomPage::_sendFailed(std::deque<PendingSend> failed, const QString& error) {
  _isSending = false;
  console(QStringLiteral("Error sending message: ") + error);
  QStringList texts;
  for (const PendingSend& send : failed) {
    // A file's address is no text of the user's.
    if (!send.attachment) texts << send.text;
  }
  // What the user has typed meanwhile goes last, to keep the order of writing: failed "one" and
  // "two" with "thr" in the field become three lines, which are then a single text.
  const QString typedSince = _input->text();
  if (!typedSince.isEmpty()) texts << typedSince;
  _input->setText(texts.join(QLatin1Char('\n')));
  // The input holds one reply target, so the first failed send's is restored, and only if the user
  // has not picked another since.
  if (!_replyingTo && !failed.empty() && failed.front().replyTo) setReplyTarget(failed.front().replyTo);
  toolkit::SnackBar::show(this, QString::fromLatin1(kMessageNotSent), _context.timers);
  emit sendFinished(false);
}

// ---- attachments --------------------------------------------------------------------------

QCoro::Task<void> ChatRoomPage::pickAndUploadFile() {
  // One upload at a time: the input has room for one progress display, and a request made during
  // an upload is dropped.
  if (_uploading) co_return;
  QPointer<ChatRoomPage> self(this);
  std::optional<plugins::SelectedFile> file;
  try {
    file = co_await _context.fileSelector.openFile();
  } catch (const std::exception& error) {
    console(QStringLiteral("Error picking a file: ") + describeError(error));
    co_return;
  }
  if (!self || !file) co_return;
  // Checked before anything is sent; a file of exactly the maximum size still passes.
  if (file->size > _maximumUploadBytes) {
    toolkit::SnackBar::show(this, chat::fileTooLargeText(_maximumUploadBytes), _context.timers);
    co_return;
  }
  const std::optional<QString> type = chat::mimeTypeOfName(file->name);
  const QString name = file->name;
  cloud::client::StorageReference object;
  try {
    // Thrown into the handler below, so a missing folder and a reference the storage refuses end
    // with the same notice.
    if (_options.uploadFolder.isEmpty()) throw std::runtime_error("invalid-argument");
    object = _context.storage.ref(_options.uploadFolder + QLatin1Char('/') + records::attachmentObjectName(name));
  } catch (const std::exception& error) {
    console(QStringLiteral("Error uploading a file: ") + describeError(error));
    toolkit::SnackBar::show(this, QString::fromLatin1(kUploadFailed), _context.timers);
    co_return;
  }
  // From here on every way out that leaves the page alive must clear the flag and the progress
  // display, or the page would take no further upload.
  _uploading = true;
  _input->setUpload(name, 0);
  cloud::client::StorageMetadata stored;
  try {
    // Every argument is built before the await: GCC 12 destroys temporaries inside co_await twice.
    cloud::client::StorageReference::Progress progress = [self, name](qint64 sent, qint64 total) {
      // Progress can be reported after the page is gone, hence the guarded pointer. An unknown or
      // zero total is skipped to avoid dividing by it; 512 of 2048 bytes gives 0.25.
      ChatRoomPage* shown = self.data();
      if (shown && total > 0) shown->_input->setUpload(name, static_cast<double>(sent) / total);
    };
    // The general type is for the storage alone; the attachment in the message keeps an unknown
    // type unset.
    const QString contentType = type.value_or(QStringLiteral("application/octet-stream"));
    QCoro::Task<cloud::client::StorageMetadata> upload = object.putFile(file->path, contentType, std::move(progress));
    stored = co_await std::move(upload);
  } catch (const std::exception& error) {
    console(QStringLiteral("Error uploading a file: ") + describeError(error));
    if (!self) co_return;
    _uploading = false;
    _input->setUpload(std::nullopt);
    toolkit::SnackBar::show(this, QString::fromLatin1(kUploadFailed), _context.timers);
    co_return;
  }
  if (!self) co_return;
  _uploading = false;
  _input->setUpload(std::nullopt);
  // The download address is the text too: whoever reads texts only still finds the file.
  _enqueue(PendingSend{stored.downloadUrl, std::nullopt, records::Attachment{stored.downloadUrl, name, type},
                       _context.clock()});
}

// ---- opening files and links ----------------------------------------------------------------

void ChatRoomPage::showDownloadConfirmation(const QString& url) {
  // The answer arrives later, when the page may already be closed, so the callback checks the
  // guarded pointer before using it.
  QPointer<ChatRoomPage> self(this);
  toolkit::askConfirmation(this, QString::fromLatin1(kDownloadTitle), QString::fromLatin1(kDownloadQuestion),
                           QStringLiteral("OK"), QStringLiteral("Cancel"), [self, url](bool download) {
                             if (!download || !self) return;
                             startDetached(dropResult(self->downloadFile(url)),
                                           QString::fromLatin1(kCouldNotLaunchPrefix));
                           });
}

QCoro::Task<bool> ChatRoomPage::downloadFile(QString url) {
  // Web addresses only: never a local path, a share or a program.
  plugins::UrlLauncherClient launcher = _context.urlLauncher;
  // Stays false when the address is refused by the check, or when canLaunch says no; both then end
  // in the same log line. The launcher was copied beforehand, so nothing after an await reads the
  // page.
  bool opened = false;
  if (plugins::isLaunchableUrl(url)) {
    try {
      QCoro::Task<bool> check = launcher.canLaunch(url);
      if (co_await std::move(check)) {
        QCoro::Task<void> launch = launcher.launch(url);
        co_await std::move(launch);
        opened = true;
      }
    } catch (const std::exception& error) {
      console(QString::fromLatin1(kCouldNotLaunchPrefix) + url + QStringLiteral(" (") + describeError(error) +
              QLatin1Char(')'));
      // Returns at once because the line just printed already names the address and the reason.
      co_return false;
    }
  }
  if (!opened) console(QString::fromLatin1(kCouldNotLaunchPrefix) + url);
  co_return opened;
}

// Links in texts take the same way as files, so the check on web addresses holds for them too.
QCoro::Task<bool> ChatRoomPage::launchLink(QString link) { return downloadFile(chat::launchAddressOf(link)); }

}  // namespace kovrel::app
