#include "chat/chat_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include <utility>

namespace kovrel::app {

ChatPage::ChatPage(const AppContext& context, QString receiverEmail, QString receiverId, QWidget* parent)
    : QWidget(parent), _context(context), _receiverEmail(std::move(receiverEmail)), _receiverId(std::move(receiverId)) {
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(this);
  title->setTextFormat(Qt::PlainText);
  title->setText(_receiverEmail);
  layout->addWidget(title);
  layout->addStretch(1);
}

}  // namespace kovrel::app
