#pragma once

// The one-to-one chat with a contact of the viewer's own company: the room under the company's
// root, the contact's record there for the bar, live links, and the contact step (the first send
// adds the viewer to the contact's list when the contact does not have the viewer yet).

#include <QString>

#include "chat/chat_room_page.h"

namespace kovrel::app {

class ChatPage : public ChatRoomPage {
  Q_OBJECT

 public:
  ChatPage(const AppContext& context, QString receiverEmail, QString receiverId, QWidget* parent = nullptr);

  static ChatRoomOptions optionsFor(const AppContext& context, const QString& receiverEmail, const QString& receiverId);
};

}  // namespace kovrel::app
