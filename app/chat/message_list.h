#pragma once

// The one message list of the chats: a room's messages followed live, newest at the bottom, and
// under them the line that says who is typing. Each chat configures it: which query it follows,
// how a record becomes a message on screen (own by user id or by address, read marks, readers,
// colour and font), where an answered message that is not in the result is fetched from, how a
// reader entry is looked up, whether links are live, and the time format.
//
// It shows a spinner until the first result, "Error loading messages: " and the error when the
// query fails, "No messages" for an empty room, and otherwise the conversation. It opens at the
// newest message; after that it moves there only when asked and when a message comes while it
// stands at the newest end.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "chat/listed_message.h"
#include "chat/message_list_view.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/client/query.h"

class QLabel;
class QStackedLayout;

namespace kovrel::cloud::client {
class QuerySnapshot;
}

namespace kovrel::toolkit {
class CircularProgress;
class ImageLoader;
class Timers;
}  // namespace kovrel::toolkit

namespace kovrel::app::chat {

class MessageListModel;
class ReaderDirectory;

inline constexpr const char* kNoMessages = "No messages";
inline constexpr const char* kLoadingErrorPrefix = "Error loading messages: ";
inline constexpr const char* kTypingSuffix = " is typing...";

struct MessageListOptions {
  // The room's messages, newest first; none when the room has no valid path (the list shows the
  // error).
  std::optional<cloud::client::Query> query;
  DescribeMessage describe;
  FetchMessage fetchMessage;
  LookupReader lookupReader;
  MessageListViewOptions view;
};

class MessageList : public QWidget {
  Q_OBJECT

 public:
  MessageList(MessageListOptions options, toolkit::ImageLoader& images, toolkit::Timers& timers,
              QWidget* parent = nullptr);
  ~MessageList() override;

  // The typing line: "<email> is typing..." while set.
  void setTypingUserEmail(const std::optional<QString>& email);
  void scrollToNewest(bool animated);

  MessageListModel& model() const { return *_model; }
  MessageListView* view() const { return _view; }
  // What stands in place of the conversation: the spinner, the error or "No messages".
  QLabel* placeholder() const { return _placeholder; }
  toolkit::CircularProgress* spinner() const { return _spinner; }
  QLabel* typingLine() const { return _typingLine; }
  bool isListening() const { return _subscription.active(); }

 signals:
  // Every result of the query, after the list has taken it.
  void snapshotArrived(const kovrel::cloud::client::QuerySnapshot& snapshot);
  void fileTapped(const QString& url);
  void replyRequested(const kovrel::app::chat::ListedMessage& message);
  void linkTapped(const QString& link);
  // The messages in sight after the list was drawn (MessageListView::messagesShown).
  void messagesShown(const QStringList& ids);

 private:
  void onSnapshot(const cloud::client::QuerySnapshot& snapshot);
  void onError(const QString& error);
  void showState();

  MessageListOptions _options;
  MessageListModel* _model;
  ReaderDirectory* _readers;
  MessageListView* _view;
  QStackedLayout* _stack;
  QWidget* _loading;
  toolkit::CircularProgress* _spinner;
  QLabel* _placeholder;
  QLabel* _typingLine;
  std::optional<QString> _error;
  cloud::client::ListenerRegistration _subscription;
};

}  // namespace kovrel::app::chat
