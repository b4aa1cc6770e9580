#pragma once

// The screen of one group chat, opened with the group's id and name: a bar with the logo, the name,
// the members popup and (for the group's creator) "Add User to Group"; the one message list of the
// chats, set up for groups (own by address, readers by address, each message's colour and font);
// and the message input with the colour and font pickers in front of the field.
//
// What the page does:
// - Marks read, with one array union each, the messages in sight whose live record lacks the
//   viewer's address; a message never drawn is not marked.
// - Sends: each text goes out with the style and answered message of the moment Send was pressed,
//   copying the answered message's file keys. The field is cleared when the send starts and never
//   again, so what is typed meanwhile stays; a failed send puts its text back in front of what was
//   typed since and says "Message not sent". The reply target is cleared when its send lands, if it
//   is still the one sent.
// - Uploads a picked file with progress under an object name of its own (never replacing another
//   file), then sends it as a file message whose `fileType` is the MIME type of its name.
// - Writes the viewer's typing marker on every change of the field (its text or its selection) and
//   deletes it 5 s after the last one.
// - Opens files, after the "Download File" question, through the URL launcher: web addresses only.

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "context.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/client/user.h"
#include "kovrel/toolkit/clock.h"
#include "records/group_record.h"
#include "records/user_record.h"

#include <QDialog>
class QLabel;
#include <QMenu>
class QToolButton;

namespace kovrel::cloud::client {
class DocumentSnapshot;
}

namespace kovrel::app {

namespace chat {
class MessageInput;
class MessageList;
struct ListedMessage;
struct MessageListLook;
}  // namespace chat

namespace group_chat {

inline constexpr const char* kGroupChatTitle = "Group Chat";
inline constexpr const char* kNoUserSignedIn = "No user signed in";
inline constexpr const char* kInvalidCollectionPath = "Invalid collection path";
inline constexpr const char* kUsersAdded = "Users added successfully";
inline constexpr const char* kUsersNotAdded = "Users could not be added";
inline constexpr const char* kMessageNotSent = "Message not sent";
inline constexpr const char* kUploadFailed = "File upload failed";
inline constexpr const char* kNoMembers = "No members";
inline constexpr const char* kAddUserTitle = "Add User to Group";
// How long the viewer's typing marker stays after the last change of the field.
inline constexpr std::chrono::milliseconds kGroupTypingMarkerLife{5000};

// Whether the page may use a collection path: not empty, and holding no "//", "\" or "?".
bool isValidCollectionPath(const QString& path);

// The message list's view of a GroupMessage for this viewer.
chat::ListedMessage describeGroupMessage(const records::GroupMessage& message, const QString& viewerEmail);

// The group list's bubbles: a text takes its message's own colour, a file's name and icon stand
// out from the bubble (blue on white, white on blue).
chat::MessageListLook groupMessageLook();

class GroupChatPage : public QWidget {
  Q_OBJECT

 public:
  GroupChatPage(const AppContext& context, QString groupId, QString groupName, QWidget* parent = nullptr);
  ~GroupChatPage() override;

  const QString& groupId() const { return _groupId; }
  const QString& groupName() const { return _groupName; }
  // The creator check's answer, once it has come.
  const std::optional<bool>& isCreator() const { return _isCreator; }

  // The input's operations.
  void _sendMessage(const QString& text);
  QCoro::Task<void> _pickAndUploadFile();
  void _showColorPicker();
  void _showFontPicker();
  void _showGroupMembers();
  void _showAddUserDialog();
  void _showDownloadConfirmation(const QString& url);
  // Opens a web address through the URL launcher; false when nothing was opened.
  QCoro::Task<bool> downloadFile(QString url);

  void setReplyTarget(const std::optional<QString>& messageId);
  const std::optional<QString>& replyTarget() const { return _replyTo; }
  const QColor& chosenColour() const { return _colour; }
  const QString& chosenFont() const { return _font; }
  void setChosenColour(const QColor& colour) { _colour = colour; }
  void setChosenFont(const QString& font) { _font = font; }
  const QStringList& tickedUsers() const { return _ticked; }
  const QString& addUsersQuery() const { return _addQuery; }
  void setMaximumUploadBytes(qint64 bytes) { _maximumUploadBytes = bytes; }

  // Nullptr on the "No user signed in" and "Invalid collection path" pages.
  chat::MessageList* messageList() const { return _list; }
  chat::MessageInput* messageInput() const { return _input; }
  QLabel* bodyText() const { return _bodyText; }
  QLabel* titleLabel() const { return _title; }
  QToolButton* membersButton() const { return _membersButton; }
  QToolButton* addUserButton() const { return _addUserButton; }
  QToolButton* colourButton() const { return _colourButton; }
  QToolButton* fontButton() const { return _fontButton; }
  // The open members popup and add-users dialog, while open.
  QMenu* membersPopup() const { return _membersPopup; }
  QDialog* addUserDialog() const { return _addUserDialog; }

 signals:
  // The creator check ended (the add-user icon shows when `creator`).
  void creatorChecked(bool creator);
  void sendFinished(bool delivered);
  void uploadFinished(bool sent);
  void readMarkWritten(const QString& messageId);
  void membersAdded(bool added);
  // The members popup shows its rows (or its message).
  void membersShown();
  // The add-users dialog shows the answer to its query.
  void addUserResultsShown();

 private:
  void _buildMessagePage();
  void _buildPlainPage(const QString& text);
  QWidget* _buildAppBar(bool full);
  QCoro::Task<void> _checkCreator();
  chat::ListedMessage _describe(const cloud::client::DocumentSnapshot& document) const;
  // The latest record of a message the list holds, as its live result has it: reply targets and
  // read marks come from there, never from another read.
  std::optional<records::GroupMessage> _record(const QString& id) const;
  void _markShown(const QStringList& ids);
  QCoro::Task<void> _markMessageAsRead(QString messageId);
  void _onMessageChanged();
  void _updateTypingStatus(bool typing);
  QCoro::Task<void> _send(QString text, std::optional<QString> replyTo, QColor colour, QString font);
  QCoro::Task<void> _addSelectedUsers();
  QCoro::Task<void> _searchAddUsers(QString query, int generation, QPointer<QWidget> results);
  void _showAddUserRows(QWidget* results, const std::vector<records::UserRecord>& users);
  void _showMemberRows(QWidget* area, const records::GroupRecord& record);
  QCoro::Task<void> _fillMemberRow(QString memberUid, QPointer<QWidget> slot);

  AppContext _context;
  QString _groupId;
  QString _groupName;
  std::optional<cloud::client::User> _viewer;
  QString _messagesPath;
  qint64 _maximumUploadBytes;

  QSet<QString> _marked;  // read marks written or on their way
  std::optional<QString> _replyTo;
  QColor _colour = QColor::fromRgba(records::kDefaultGroupColor);
  QString _font = QString::fromLatin1(records::kDefaultGroupFont);
  QStringList _ticked;
  QString _addQuery;
  std::vector<records::UserRecord> _addResults;
  int _addGeneration = 0;
  bool _uploading = false;
  std::optional<bool> _isCreator;
  std::unique_ptr<toolkit::Timer> _typingTimer;
  cloud::client::ListenerRegistration _membersSubscription;

  QLabel* _title = nullptr;
  QLabel* _bodyText = nullptr;
  QToolButton* _membersButton = nullptr;
  QToolButton* _addUserButton = nullptr;
  QToolButton* _colourButton = nullptr;
  QToolButton* _fontButton = nullptr;
  chat::MessageList* _list = nullptr;
  chat::MessageInput* _input = nullptr;
  QPointer<QMenu> _membersPopup;
  QPointer<QDialog> _addUserDialog;
};

}  // namespace group_chat
}  // namespace kovrel::app
