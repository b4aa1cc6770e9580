#include "chat/chat_page.h"

#include <utility>

#include "kovrel/cloud/client/auth.h"
#include "records/paths.h"

namespace kovrel::app {

// The contact is of the viewer's company (equal roots), so its room and record are under the
// viewer's root.
ChatRoomOptions ChatPage::optionsFor(const AppContext& context, const QString& /*receiverEmail*/,
                                     const QString& receiverId) {
  const auto viewer = context.auth.currentUser();
  const QString viewerUid = viewer ? viewer->uid : QString();
  const QString viewerEmail = viewer ? viewer->email : QString();
  const QString room = records::chatRoomId(viewerUid, receiverId);
  ChatRoomOptions options;
  // An id that is no single path segment names no room, record or folder: the page shows the
  // list's error and sends nothing.
  if (records::isPathSegment(receiverId)) {
    options.roomPath = records::chatRoomPath(viewerEmail, room);
    options.titleRecordPath = records::userRecordPath(receiverId, viewerEmail);
    options.uploadFolder = records::chatUploadFolder(viewerEmail, room);
  }
  options.contactStep = true;
  options.links = true;
  options.readerRecordPath = [viewerEmail](const QString& entry) {
    return records::isPathSegment(entry) ? records::userRecordPath(entry, viewerEmail) : QString();
  };
  return options;
}

ChatPage::ChatPage(const AppContext& context, QString receiverEmail, QString receiverId, QWidget* parent)
    : ChatRoomPage(context, receiverEmail, receiverId, optionsFor(context, receiverEmail, receiverId), parent) {}

}  // namespace kovrel::app
