/*
 * Feeds the results of a live query into a model and shows the messages, a spinner or a line of
 * text in their place. The constructor builds the widgets first and starts listening last. Each
 * result then passes through the model, the choice of what is visible, and finally a signal to the
 * owner. The typing line lies below that area and is switched independently of it.
 */
#include "chat/message_list.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "chat/message_list_model.h"
#include "chat/reader_directory.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/query_snapshot.h"
#include "kovrel/toolkit/circular_progress.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app::chat {

namespace look = toolkit::theme::chat;

// The model and the reader directory take their functions from _options, since the parameter has
// been moved from by then; _options must therefore stay declared ahead of both in the class.
MessageList::MessageList(MessageListOptions options, toolkit::ImageLoader& images, toolkit::Timers& timers,
                         QWidget* parent)
    : QWidget(parent),
      _options(std::move(options)),
      _model(new MessageListModel(_options.describe, _options.fetchMessage, this)),
      _readers(new ReaderDirectory(_options.lookupReader, this)) {
  setAutoFillBackground(true);
  QPalette surface = palette();
  surface.setColor(QPalette::Window, look::kSurface);
  setPalette(surface);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* area = new QWidget(this);
  _stack = new QStackedLayout(area);
  _view = new MessageListView(*_model, *_readers, images, _options.view, area);
  _stack->addWidget(_view);

  _loading = new QWidget(area);
  auto* centre = new QVBoxLayout(_loading);
  _spinner = new toolkit::CircularProgress(_loading, timers);
  centre->addStretch(1);
  centre->addWidget(_spinner, 0, Qt::AlignCenter);
  _placeholder = new QLabel(_loading);
  // Error texts land in this label and must appear literally, not as markup.
  _placeholder->setTextFormat(Qt::PlainText);
  _placeholder->setAlignment(Qt::AlignCenter);
  _placeholder->setWordWrap(true);
  QPalette muted = _placeholder->palette();
  muted.setColor(QPalette::WindowText, look::kPlaceholderText);
  _placeholder->setPalette(muted);
  centre->addWidget(_placeholder);
  centre->addStretch(1);
  _stack->addWidget(_loading);
  column->addWidget(area, 1);

  _typingLine = new QLabel(this);
  _typingLine->setTextFormat(Qt::PlainText);
  _typingLine->setContentsMargins(look::kListPaddingX, 2, look::kListPaddingX, 4);
  QFont typingFont = _typingLine->font();
  typingFont.setPointSize(look::kTypingPoint);
  typingFont.setItalic(true);
  _typingLine->setFont(typingFont);
  QPalette grey = _typingLine->palette();
  grey.setColor(QPalette::WindowText, look::kTypingText);
  _typingLine->setPalette(grey);
  _typingLine->hide();
  column->addWidget(_typingLine);

  connect(_view, &MessageListView::fileTapped, this, &MessageList::fileTapped);
  connect(_view, &MessageListView::replyRequested, this, &MessageList::replyRequested);
  connect(_view, &MessageListView::linkTapped, this, &MessageList::linkTapped);
  connect(_view, &MessageListView::messagesShown, this, &MessageList::messagesShown);

  // Puts the spinner up before the query is started.
  showState();
  // Without a query there is nothing to listen to, so the list shows an error and holds no
  // subscription.
  if (!_options.query) {
    onError(QStringLiteral("invalid-argument"));
    return;
  }
  try {
    // A failure can arrive through the error callback or be thrown by listen itself; both end in
    // onError. The callbacks capture this, so the listener must not outlive the list.
    _subscription = _options.query->listen([this](const cloud::client::QuerySnapshot& snapshot) { onSnapshot(snapshot); },
                                          [this](const cloud::client::Exception& error) {
                                            onError(QString::fromUtf8(error.what()));
                                          });
  } catch (const std::exception& error) {
    onError(QString::fromUtf8(error.what()));
  }
}

MessageList::~MessageList() = default;

void MessageList::onSnapshot(const cloud::client::QuerySnapshot& snapshot) {
  // Read before apply, which gives the model its snapshot; afterwards the first result could not
  // be told from later ones, and every update would pull the reader back to the newest message.
  const bool first = !_model->hasSnapshot();
  _model->apply(snapshot);
  showState();
  // The conversation opens at its newest message.
  if (first) _view->scrollToNewest(false);
  // Emitted last, so receivers find the model and the visible widget up to date.
  emit snapshotArrived(snapshot);
}

void MessageList::onError(const QString& error) {
  _error = error;
  showState();
}

// The order of the tests matters: an error replaces even messages already on screen, and "no
// result yet" comes before "empty", or a list still loading would claim to have no messages. The
// spinner and the placeholder share one widget, so each branch that shows it sets both.
void MessageList::showState() {
  if (_error) {
    _spinner->hide();
    _placeholder->setText(QString::fromLatin1(kLoadingErrorPrefix) + *_error);
    _placeholder->show();
    _stack->setCurrentWidget(_loading);
  } else if (!_model->hasSnapshot()) {
    _placeholder->hide();
    _spinner->show();
    _stack->setCurrentWidget(_loading);
  } else if (_model->empty()) {
    _spinner->hide();
    _placeholder->setText(QString::fromLatin1(kNoMessages));
    _placeholder->show();
    _stack->setCurrentWidget(_loading);
  } else {
    _stack->setCurrentWidget(_view);
  }
}

void MessageList::setTypingUserEmail(const std::optional<QString>& email) {
  // Without an address the old text stays in the label, which is merely hidden.
  if (email) _typingLine->setText(*email + QString::fromLatin1(kTypingSuffix));
  _typingLine->setVisible(email.has_value());
}

void MessageList::scrollToNewest(bool animated) { _view->scrollToNewest(animated); }

}  // namespace kovrel::app::chat
