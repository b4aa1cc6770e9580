#include "rules/paths.h"

namespace kovrel::server::rules {

namespace {

// <root>/chats/<room> and <root>/chats/<room>/<id>, the root a company's or shared_chats.
void classifyChats(const std::vector<std::string>& s, Target& target) {
  target.kind = PathKind::ChatsTree;
  if (s.size() == 3 || s.size() == 4) {
    target.kind = s.size() == 3 ? PathKind::ChatRoom : PathKind::ChatMessage;
    target.room = s[2];
  }
}

}  // namespace

// Paths under <root>/users are user records, their contact lists or nothing that may be written;
// the top-level `master_admin_control` and `users` hold the companies' rules and registrations;
// <root>/chats, shared_chats and typing_status the chats.
Target classifyDocument(const cloud::Path& path) {
  const auto& s = path.segments();
  Target target{PathKind::CompanyRecord, &path, {}, {}, {}};
  if (s.size() == 2 && s[0] == kDomainRules) {
    target.kind = PathKind::DomainRules;
  } else if (s.size() == 2 && s[0] == kUsers) {
    target.kind = PathKind::RegistrationEntry;
  } else if (!s.empty() && s[0] == kTypingStatus) {
    target.kind = PathKind::ChatsTree;
    if (s.size() == 2) {
      target.kind = PathKind::TypingMarker;
      target.room = s[1];
    }
  } else if (!s.empty() && s[0] == kSharedChats) {
    target.kind = PathKind::ChatsTree;
    if (s.size() >= 2 && s[1] == kChats) classifyChats(s, target);
  } else if (s.size() >= 2 && s[1] == kChats) {
    classifyChats(s, target);
  } else if (s.size() >= 2 && s[1] == kUsers) {
    target.kind = PathKind::UsersTree;
    if (s.size() == 4 && s[2] == kUids) {
      target.kind = PathKind::UserRecord;
      target.owner = s[3];
    } else if ((s.size() == 5 || s.size() == 6) && s[2] == kUids && s[4] == kAddedUsers) {
      target.kind = s.size() == 5 ? PathKind::ContactList : PathKind::ContactEntry;
      target.owner = s[3];
      if (s.size() == 6) target.contact = s[5];
    }
  }
  return target;
}

PathKind classifyDocumentsOf(const cloud::Path& collection) {
  // Any valid id does: no kind depends on a document's own id.
  return classifyDocument(collection.child("id")).kind;
}

// chat_uploads/... belongs to the chats; every other folder to the storage area.
Target classifyObject(const cloud::Path& path) {
  const auto& s = path.segments();
  Target target{PathKind::StorageObject, &path, {}, {}, {}};
  if (!s.empty() && s[0] == kChatUploads) {
    target.kind = PathKind::ChatUpload;
    if (s.size() >= 3) target.room = s[2];
  }
  return target;
}

}  // namespace kovrel::server::rules
