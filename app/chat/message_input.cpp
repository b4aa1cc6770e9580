/*
 * Turns key presses and button clicks into signals, and shows the reply and upload state it is
 * given. Plain Enter in the field and a click on Send reach the same handler, which empties the
 * field before it emits the text. The field works out its own height from its wrapped lines
 * whenever its document changes. The banner and the upload line change only through their setters:
 * closing the banner merely emits replyCancelled, and the owner has to answer with an empty reply
 * target.
 */
#include "chat/message_input.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "components/icons.h"
#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app::chat {

namespace look = toolkit::theme::chat;

namespace {

constexpr int kIconButton = 36;
// Serves as the document margin and as a term in both size hints; the two uses must agree or the
// computed height no longer fits the text.
constexpr int kFieldPadding = 6;

QToolButton* iconButton(const QIcon& icon, const QString& tip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(icon);
  button->setIconSize(QSize(22, 22));
  button->setFixedSize(kIconButton, kIconButton);
  button->setToolTip(tip);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

// ---- the field ----------------------------------------------------------------------------

MessageField::MessageField(QWidget* parent) : QPlainTextEdit(parent) {
  setPlaceholderText(QString::fromLatin1(kMessageHint));
  // Tab moves the focus to the next widget instead of typing a tab character.
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The layout may not stretch the field vertically; its height comes from fitToText alone.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  document()->setDocumentMargin(kFieldPadding);
  setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; color: black; border: 1px solid %1;"
                               " border-radius: %2px; padding: 2px 4px; }")
                    .arg(look::kFieldOutline.name())
                    .arg(look::kFieldRadius));
  connect(document(), &QTextDocument::contentsChanged, this, &MessageField::fitToText);
  fitToText();
}

// The limit is raised to at least one line's height because sizeHint uses it as the upper bound of
// std::clamp, which is undefined when the upper bound lies below the lower. A limit of 0 therefore
// gives a field of one line.
void MessageField::setMaximumGrowth(int pixels) {
  _maximumGrowth = std::max(pixels, minimumSizeHint().height());
  fitToText();
}

// Room for one line: with a line spacing of 17 and a frame of 1 the height is 17 + 12 + 2 + 6 =
// 37.
QSize MessageField::minimumSizeHint() const {
  const int line = fontMetrics().lineSpacing();
  return {100, line + 2 * kFieldPadding + 2 * frameWidth() + 6};
}

// With a line spacing of 17 and a frame of 1, three visual lines give 51 + 20 = 71, while eleven
// give 207 and are cut to the default limit of 200, from where the field scrolls.
QSize MessageField::sizeHint() const {
  // Every visual line of the text, wrapped at the field's width.
  int lines = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    // A paragraph that has not been laid out yet reports no lines and counts as one, so the height
    // is never short of the number of paragraphs.
    lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
  }
  const int height = std::max(1, lines) * fontMetrics().lineSpacing() + 2 * kFieldPadding + 2 * frameWidth() + 6;
  return {QPlainTextEdit::sizeHint().width(), std::clamp(height, minimumSizeHint().height(), _maximumGrowth)};
}

void MessageField::fitToText() {
  const int height = sizeHint().height();
  // Typing within a line leaves the height as it is and triggers no new layout of the strip.
  if (height != this->height()) setFixedHeight(height);
}

void MessageField::keyPressEvent(QKeyEvent* event) {
  // Qt reports the main key as Key_Return and the one on the keypad as Key_Enter.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
    emit submitted();
    event->accept();
    return;
  }
  // Handled here because Qt's own Shift+Enter inserts a line separator inside the paragraph.
  // Inserting the newline starts a new paragraph and replaces any selected text.
  if (enter) {
    // A line break, whichever modifier asked for it.
    insertPlainText(QStringLiteral("\n"));
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// ---- the input ----------------------------------------------------------------------------

MessageInput::MessageInput(toolkit::Timers& timers, QWidget* parent) : QWidget(parent) {
  // A plain child widget does not paint its palette's window colour unless this is set.
  setAutoFillBackground(true);
  QPalette strip = palette();
  strip.setColor(QPalette::Window, look::kInputStrip);
  strip.setColor(QPalette::WindowText, look::kBannerText);
  setPalette(strip);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  _banner = new QWidget(this);
  _banner->setAutoFillBackground(true);
  QPalette grey = _banner->palette();
  grey.setColor(QPalette::Window, look::kBannerFill);
  grey.setColor(QPalette::WindowText, look::kBannerText);
  _banner->setPalette(grey);
  auto* bannerRow = new QHBoxLayout(_banner);
  bannerRow->setContentsMargins(toolkit::theme::kPagePadding, 4, 4, 4);
  _bannerText = new QLabel(_banner);
  // The banner quotes a message, and a label left to detect the format would render markup found
  // in it.
  _bannerText->setTextFormat(Qt::PlainText);
  // Ignoring the label's width hint keeps a long text from forcing the whole strip, and with it
  // the page, wider.
  _bannerText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bannerRow->addWidget(_bannerText, 1);
  _closeReply = iconButton(icons::close(look::kBannerText), QStringLiteral("Cancel reply"), _banner);
  connect(_closeReply, &QToolButton::clicked, this, &MessageInput::replyCancelled);
  bannerRow->addWidget(_closeReply);
  _banner->hide();
  column->addWidget(_banner);

  _upload = new QWidget(this);
  auto* uploadRow = new QHBoxLayout(_upload);
  uploadRow->setContentsMargins(toolkit::theme::kPagePadding, 6, toolkit::theme::kPagePadding, 0);
  _uploadProgress = new toolkit::CircularProgress(_upload, timers);
  _uploadProgress->setFixedSize(20, 20);
  uploadRow->addWidget(_uploadProgress);
  _uploadText = new QLabel(_upload);
  _uploadText->setTextFormat(Qt::PlainText);
  _uploadText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  uploadRow->addWidget(_uploadText, 1);
  _upload->hide();
  column->addWidget(_upload);

  auto* rowHolder = new QWidget(this);
  _row = new QHBoxLayout(rowHolder);
  _row->setContentsMargins(toolkit::theme::kSpacing, toolkit::theme::kSpacing, toolkit::theme::kSpacing,
                           toolkit::theme::kSpacing);
  _row->setSpacing(toolkit::theme::kSpacing);
  _field = new MessageField(rowHolder);
  _row->addWidget(_field, 1, Qt::AlignBottom);
  _send = new QPushButton(QStringLiteral("Send"), rowHolder);
  _send->setCursor(Qt::PointingHandCursor);
  _send->setFixedHeight(_field->minimumSizeHint().height());
  // Bottom alignment keeps the buttons level with the field's lower edge while it grows over
  // several lines.
  _row->addWidget(_send, 0, Qt::AlignBottom);
  _attach = iconButton(icons::attach(look::kAttachIcon), QStringLiteral("Attach a file"), rowHolder);
  _row->addWidget(_attach, 0, Qt::AlignBottom);
  column->addWidget(rowHolder);

  connect(_send, &QPushButton::clicked, this, &MessageInput::handleSendMessage);
  connect(_field, &MessageField::submitted, this, &MessageInput::handleSendMessage);
  connect(_attach, &QToolButton::clicked, this, &MessageInput::attachRequested);
  // A typed character changes the text and moves the cursor, so edited can fire twice for one key
  // press; its receivers must cope with repeats.
  connect(_field, &QPlainTextEdit::textChanged, this, [this] {
    styleSendButton();
    emit edited();
  });
  connect(_field, &QPlainTextEdit::cursorPositionChanged, this, &MessageInput::edited);
  styleSendButton();
}

// The field is cleared before the signal goes out, so a receiver that puts text back with setText
// does not have it wiped. Clearing also fires edited, which therefore arrives before
// sendRequested. A text of spaces alone counts as text and is sent.
void MessageInput::handleSendMessage() {
  const QString text = _field->toPlainText();
  if (text.isEmpty()) return;
  _field->clear();
  emit sendRequested(text);
}

// Only the colour changes: the button stays enabled over an empty field, and the handler's empty
// check absorbs the click. The radius has its own arg call because the overload with several
// arguments takes strings only; it fills the remaining %3.
void MessageInput::styleSendButton() {
  const QColor fill = _field->document()->isEmpty() ? look::kSendIdle : look::kSendActive;
  _send->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                                      " padding: 0 18px; font-weight: bold; }")
                           .arg(fill.name(), look::kSendText.name())
                           .arg(look::kFieldRadius));
}

void MessageInput::setReplyTarget(const std::optional<QString>& summary) {
  if (summary) {
    // One line: a long message is cut with an ellipsis, line breaks show as spaces.
    const QString line = QString::fromLatin1(kReplyingToPrefix) + QString(*summary).replace('\n', ' ');
    _bannerText->setText(line);
    // The tooltip keeps the line breaks that the banner's single line replaces.
    _bannerText->setToolTip(*summary);
  }
  _banner->setVisible(summary.has_value());
}

// The share is rounded to whole percent, so 0.426 reads "43 %", and anything above 1 reads "100
// %".
void MessageInput::setUpload(const std::optional<QString>& fileName, double sent) {
  if (fileName) {
    _uploadText->setText(QStringLiteral("Uploading ") + *fileName + QStringLiteral("… ") +
                         QString::number(static_cast<int>(std::lround(std::clamp(sent, 0.0, 1.0) * 100))) +
                         QStringLiteral(" %"));
    _uploadProgress->setValue(sent);
  }
  _upload->setVisible(fileName.has_value());
  // Each upload, failed ones included, must end with a call without a name, or the attach icon
  // stays disabled.
  _attach->setEnabled(!fileName.has_value());
}

// _leading is the next free position: the first button goes to 0, the second to 1, so they stand
// in call order and the field always follows them.
void MessageInput::addLeadingButton(QToolButton* button) {
  button->setParent(_field->parentWidget());
  _row->insertWidget(_leading++, button, 0, Qt::AlignBottom);
}

QString MessageInput::text() const { return _field->toPlainText(); }

// setPlainText leaves the cursor at the start, so it is moved to the end for typing to go on after
// the text. textCursor returns a copy, which takes effect only once it is set back.
void MessageInput::setText(const QString& text) {
  _field->setPlainText(text);
  QTextCursor end = _field->textCursor();
  end.movePosition(QTextCursor::End);
  _field->setTextCursor(end);
}

}  // namespace kovrel::app::chat
