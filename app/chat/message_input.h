#pragma once

// The strip under the conversation: the reply banner while a message is being answered, a line
// for an attachment on its way, and the row of the message field, "Send" and the attach icon.
// Enter sends, Shift+Enter breaks the line; the field grows with its text up to a share of the
// page's height and scrolls beyond. A send takes the field's text as it stands (not trimmed; an
// empty field sends nothing) and clears the field. The input keeps no message of its own: the page
// tells it what is being answered and what is uploading.

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QHBoxLayout;

namespace kovrel::toolkit {
class CircularProgress;
class Timers;
}  // namespace kovrel::toolkit

namespace kovrel::app::chat {

inline constexpr const char* kReplyingToPrefix = "Replying to: ";
inline constexpr const char* kMessageHint = "Enter message";

// The message field: Enter sends, Shift+Enter (and Ctrl+Enter) breaks the line.
class MessageField : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit MessageField(QWidget* parent = nullptr);

  // How tall the field may grow.
  void setMaximumGrowth(int pixels);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void submitted();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void fitToText();

  int _maximumGrowth = 200;
};

class MessageInput : public QWidget {
  Q_OBJECT

 public:
  explicit MessageInput(toolkit::Timers& timers, QWidget* parent = nullptr);

  // The banner "Replying to: <summary>" while set; none hides it.
  void setReplyTarget(const std::optional<QString>& summary);
  // An attachment on its way: its name and the share sent (0 to 1); none hides the line. The attach
  // icon waits while one is on its way.
  void setUpload(const std::optional<QString>& fileName, double sent = 0);

  // The buttons a chat adds in front of the field (the group chat's colour and font).
  void addLeadingButton(QToolButton* button);

  QString text() const;
  void setText(const QString& text);

  MessageField* field() const { return _field; }
  QPushButton* sendButton() const { return _send; }
  QToolButton* attachButton() const { return _attach; }
  QWidget* replyBanner() const { return _banner; }
  QLabel* replyBannerText() const { return _bannerText; }
  QToolButton* closeReplyButton() const { return _closeReply; }
  QWidget* uploadLine() const { return _upload; }
  QLabel* uploadText() const { return _uploadText; }

 signals:
  // A non-empty text to send; the field is cleared already.
  void sendRequested(const QString& text);
  void replyCancelled();
  void attachRequested();
  // Every change of the field: its text or where its cursor stands.
  void edited();

 private:
  void handleSendMessage();
  void styleSendButton();

  MessageField* _field;
  QPushButton* _send;
  QToolButton* _attach;
  QWidget* _banner;
  QLabel* _bannerText;
  QToolButton* _closeReply;
  QWidget* _upload;
  QLabel* _uploadText;
  toolkit::CircularProgress* _uploadProgress;
  QHBoxLayout* _row;
  int _leading = 0;
};

}  // namespace kovrel::app::chat
