#pragma once

// The one-to-one chat with a contact of the viewer's own company.

#include <QString>
#include <QWidget>

#include "context.h"

namespace kovrel::app {

class ChatPage : public QWidget {
  Q_OBJECT

 public:
  ChatPage(const AppContext& context, QString receiverEmail, QString receiverId, QWidget* parent = nullptr);

  const QString& receiverEmail() const { return _receiverEmail; }
  const QString& receiverId() const { return _receiverId; }

 private:
  AppContext _context;
  QString _receiverEmail;
  QString _receiverId;
};

}  // namespace kovrel::app
