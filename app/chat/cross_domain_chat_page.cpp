/*
 * Builds the options that make the shared chat page the screen for a contact of another company,
 * and passes them to the base constructor.
 */
#include "chat/cross_domain_chat_page.h"

#include <utility>

#include "kovrel/cloud/client/auth.h"
#include "records/paths.h"

namespace kovrel::app {

ChatRoomOptions CrossDomainChatPage::optionsFor(const AppContext& context, const QString& receiverEmail,
                                                const QString& receiverId) {
  const auto viewer = context.auth.currentUser();
  // Signed out, the viewer's side of the room id is an empty string, so options still come back.
  const QString room = records::chatRoomId(viewer ? viewer->uid : QString(), receiverId);
  ChatRoomOptions options;
  // An id that is no single path segment names no room, record or folder.
  if (records::isPathSegment(receiverId)) {
    options.roomPath = records::sharedChatRoomPath(room);
    options.uploadFolder = records::sharedChatUploadFolder(room);
    // Fails when the address yields no usable company; the room then still works, and only the
    // bar's record path stays empty.
    if (records::isPathSegment(records::companyRoot(receiverEmail))) {
      options.titleRecordPath = records::userRecordPath(receiverId, receiverEmail);
    }
  }
  options.titleFailurePrefix = QString::fromLatin1(kTitleFetchErrorPrefix);
  options.contactStep = false;
  options.links = false;
  options.readerRecordPath = [](const QString& entry) {
    return records::isPathSegment(entry) ? records::registrationEntriesPath() + QLatin1Char('/') + entry : QString();
  };
  return options;
}

// The two strings are passed on as copies: optionsFor reads them in the same argument list, whose
// evaluation order is unspecified, so a std::move here could leave it empty strings.
CrossDomainChatPage::CrossDomainChatPage(const AppContext& context, QString receiverEmail, QString receiverId,
                                         QWidget* parent)
    : ChatRoomPage(context, receiverEmail, receiverId, optionsFor(context, receiverEmail, receiverId), parent) {}

}  // namespace kovrel::app
