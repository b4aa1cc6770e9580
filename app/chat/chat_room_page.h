#pragma once

// The screen of a conversation between the viewer and one contact, as both one-to-one chats build
// it: a bar with the contact's picture, name and address, the message list with the typing line,
// and the input. ChatPage (a contact of the same company) and CrossDomainChatPage (another
// company) are configurations of it; what differs between them is in ChatRoomOptions.
//
// What the page does:
// - Follows the room newest first; every message that arrives addressed to the viewer and unread
//   is marked read (in batched commits), from the first result on.
// - Sends queue: each carries the text and the answered message of the moment Send was pressed,
//   one is in flight at a time, and the rest wait their turn. With the contact step on, a send
//   first adds the viewer to the contact's list when the contact does not have the viewer yet. A
//   failed send puts its text back, with every text queued behind it, ahead of what was typed
//   since, keeps its answered message and says "Message not sent". A send in flight or queued goes
//   on when the page closes.
// - Writes the viewer's typing marker on every change of the field and removes it 2 s after the
//   last one, or at once when the page closes within those 2 s; follows the contact's marker for
//   the typing line.
// - Sends a picked file: refused before uploading when it is over the deployment's upload limit,
//   uploaded with progress into the room's folder under a name of its own, then sent as a message
//   whose `text` and `fileUrl` are the download address. A failed upload sends nothing.
// - Opens links (http and https only) and, after the "Download File" question, files through the
//   URL launcher.

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "chat/listed_message.h"
#include "context.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/document_reference.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/client/user.h"
#include "kovrel/toolkit/clock.h"
#include "records/chat_message.h"
#include "records/user_record.h"

class QLabel;
class QStackedWidget;
class QToolButton;

namespace kovrel::cloud::client {
class DocumentSnapshot;
class QuerySnapshot;
}  // namespace kovrel::cloud::client

namespace kovrel::toolkit {
class ImageLoader;
class NetworkImage;
}  // namespace kovrel::toolkit

namespace kovrel::app {

namespace chat {
class MessageInput;
class MessageList;
}  // namespace chat

// The page's texts.
inline constexpr const char* kLoadingTitle = "Loading...";
inline constexpr const char* kTitleError = "Error loading user data";
inline constexpr const char* kMessageNotSent = "Message not sent";
inline constexpr const char* kUploadFailed = "File upload failed";
inline constexpr const char* kDownloadTitle = "Download File";
inline constexpr const char* kDownloadQuestion = "Do you wish to download this file?";
inline constexpr const char* kCouldNotLaunchPrefix = "Could not launch ";
inline constexpr const char* kTitleFetchErrorPrefix = "Error fetching user data: ";

// How long the viewer's typing marker stays after the last change of the field.
inline constexpr std::chrono::milliseconds kTypingMarkerLife{2000};
// Read marks go out in commits of at most this many messages.
inline constexpr int kReadMarkBatch = 250;

namespace chat {

// The names the contact step writes into the contact's list: the first and the last word of the
// viewer's display name (split at each single space), both "" without a display name.
struct ContactNames {
  QString firstName;
  QString lastName;
  bool operator==(const ContactNames&) const = default;
};
ContactNames contactNamesOf(const QString& displayName);

// The snack bar for a file over the upload limit: "File is too large to send (at most 100 MB)".
QString fileTooLargeText(qint64 maximumBytes);

// The message list's view of a ChatMessage for this viewer: own when the viewer sent it; the read
// mark on own messages and on those with readers; the download address that stands in for an
// attached file is no text to show; an answered message's id only when it is one path segment.
ListedMessage describeChatMessage(const records::ChatMessage& message, const QString& viewerUid,
                                  const QString& viewerEmail);

}  // namespace chat

// What tells the two chats apart.
struct ChatRoomOptions {
  // The room's collection.
  QString roomPath;
  // The contact's UserRecord, for the bar (empty: it cannot be read).
  QString titleRecordPath;
  // Prints this and the error when the bar's read fails (empty: nothing is printed).
  QString titleFailurePrefix;
  // Whether a send first adds the viewer to the contact's list.
  bool contactStep = false;
  // Whether links in messages are live.
  bool links = true;
  // The record behind a reader entry (empty when the entry cannot name one).
  std::function<QString(const QString& entry)> readerRecordPath;
  // The room's attachment folder in file storage.
  QString uploadFolder;
};

class ChatRoomPage : public QWidget {
  Q_OBJECT

 public:
  ~ChatRoomPage() override;

  const QString& receiverEmail() const { return _receiverEmail; }
  const QString& receiverId() const { return _receiverId; }
  const ChatRoomOptions& options() const { return _options; }

  // What Send does with the text of the moment; the input calls it.
  void sendMessage(const QString& text);
  // The message being answered; none cancels the reply.
  void setReplyTarget(const std::optional<chat::ListedMessage>& message);
  const std::optional<chat::ListedMessage>& replyingTo() const { return _replyingTo; }
  bool isSending() const { return _isSending; }
  // Sends queued behind the one in flight.
  int queuedSends() const;

  // The attach icon's operation: pick one file, upload it and send it.
  QCoro::Task<void> pickAndUploadFile();
  // The "Download File" question; "OK" opens the address.
  void showDownloadConfirmation(const QString& url);
  // Open an address through the URL launcher; false when it was not opened (console line).
  QCoro::Task<bool> downloadFile(QString url);
  QCoro::Task<bool> launchLink(QString link);

  const std::optional<QString>& typingUserEmail() const { return _typingUserEmail; }
  // The upload limit; the deployment's unless a test sets another.
  void setMaximumUploadBytes(qint64 bytes) { _maximumUploadBytes = bytes; }

  chat::MessageList* messageList() const { return _list; }
  chat::MessageInput* messageInput() const { return _input; }
  QToolButton* backButton() const { return _back; }
  // The bar's title: the texts while loading or failing, else the contact's row.
  QLabel* titleText() const { return _titleText; }
  QLabel* titleName() const { return _titleName; }
  QLabel* titleAddress() const { return _titleAddress; }
  QLabel* titleInitials() const { return _titleInitials; }
  toolkit::NetworkImage* titlePicture() const { return _titlePicture; }
  bool titleLoaded() const { return _titleLoaded; }

 signals:
  // A send landed (its message is stored), or failed and its text went back.
  void sendFinished(bool delivered);
  // A read-mark pass ended (after its last commit or its failure).
  void readMarksWritten();

 protected:
  ChatRoomPage(const AppContext& context, QString receiverEmail, QString receiverId, ChatRoomOptions options,
               QWidget* parent);

 private:
  struct PendingSend {
    QString text;
    std::optional<chat::ListedMessage> replyTo;
    std::optional<records::Attachment> attachment;
    // The moment Send was pressed (or the upload ended): queued messages keep their order.
    cloud::Timestamp timestamp;
  };
  // What a send needs, copied out of the page: sends go on when it closes.
  struct Delivery {
    cloud::client::Database* database = nullptr;
    QString roomPath;
    QString senderId;
    QString senderEmail;
    QString senderName;
    QString receiverId;
    // The contact's list entry for the viewer, when the contact step is on.
    std::optional<QString> contactEntryPath;
  };
  struct SendLine {
    std::deque<PendingSend> queue;
    bool running = false;
  };

  QWidget* _buildAppBar();
  void _showTitle(const std::optional<records::UserRecord>& record);
  QCoro::Task<void> _fetchReceiverUserData();
  void _onSnapshot(const cloud::client::QuerySnapshot& snapshot);
  QCoro::Task<void> _markMessagesAsRead(std::vector<cloud::client::DocumentReference> messages);
  void _onMessageChanged();
  void _updateTypingStatus(bool typing);
  void _enqueue(PendingSend send);
  static QCoro::Task<void> _runSends(std::shared_ptr<SendLine> line, Delivery delivery, QPointer<ChatRoomPage> page);
  static QCoro::Task<void> _deliver(const Delivery& delivery, const PendingSend& send);
  void _sendDelivered();
  void _sendFailed(std::deque<PendingSend> failed, const QString& error);
  chat::ListedMessage _describe(const cloud::client::DocumentSnapshot& document) const;

  AppContext _context;
  QString _receiverEmail;
  QString _receiverId;
  ChatRoomOptions _options;
  std::optional<cloud::client::User> _viewer;
  toolkit::ImageLoader& _images;
  qint64 _maximumUploadBytes;

  std::optional<chat::ListedMessage> _replyingTo;
  bool _isSending = false;
  std::shared_ptr<SendLine> _sends = std::make_shared<SendLine>();
  bool _uploading = false;
  QSet<QString> _marked;  // ids marked read, or on their way
  std::unique_ptr<toolkit::Timer> _typingTimer;
  std::optional<QString> _typingUserEmail;
  cloud::client::ListenerRegistration _typingSubscription;
  bool _titleLoaded = false;

  QToolButton* _back = nullptr;
  QStackedWidget* _title = nullptr;
  QLabel* _titleText = nullptr;
  QLabel* _titleName = nullptr;
  QLabel* _titleAddress = nullptr;
  QLabel* _titleInitials = nullptr;
  toolkit::NetworkImage* _titlePicture = nullptr;
  chat::MessageList* _list = nullptr;
  chat::MessageInput* _input = nullptr;
};

}  // namespace kovrel::app
