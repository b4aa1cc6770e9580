#pragma once

// The chat with a contact of another company, in the room both companies share.

#include <QString>
#include <QWidget>

#include "context.h"

namespace kovrel::app {

class CrossDomainChatPage : public QWidget {
  Q_OBJECT

 public:
  CrossDomainChatPage(const AppContext& context, QString receiverEmail, QString receiverId, QWidget* parent = nullptr);

  const QString& receiverEmail() const { return _receiverEmail; }
  const QString& receiverId() const { return _receiverId; }

 private:
  AppContext _context;
  QString _receiverEmail;
  QString _receiverId;
};

}  // namespace kovrel::app
