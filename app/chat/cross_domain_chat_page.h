#pragma once

// The chat with a contact of another company, in the room both companies share: the contact's
// record under the contact's company for the bar, texts shown plain (no live links), no contact
// step, and reader avatars from the registration log (which stays closed to reads, so none show).

#include <QString>

#include "chat/chat_room_page.h"

namespace kovrel::app {

class CrossDomainChatPage : public ChatRoomPage {
  Q_OBJECT

 public:
  CrossDomainChatPage(const AppContext& context, QString receiverEmail, QString receiverId, QWidget* parent = nullptr);

  static ChatRoomOptions optionsFor(const AppContext& context, const QString& receiverEmail, const QString& receiverId);
};

}  // namespace kovrel::app
