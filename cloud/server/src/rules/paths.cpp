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

// <root>/group_chat_name/grp_uids[/<groupId>] and <root>/group_chats/<groupName>/<groupId>/
// {messages,typing}[/<id>]; everything else under the two is only the trees around them.
void classifyGroups(const std::vector<std::string>& s, Target& target) {
  target.kind = PathKind::GroupsTree;
  if (s[1] == kGroupChatName) {
    if ((s.size() == 3 || s.size() == 4) && s[2] == kGroupUids) {
      target.kind = PathKind::GroupRecord;
      if (s.size() == 4) target.group = s[3];
    }
    return;
  }
  if (s.size() != 5 && s.size() != 6) return;
  if (s[4] == kGroupMessages) {
    target.kind = PathKind::GroupMessage;
  } else if (s[4] == kGroupTyping) {
    target.kind = PathKind::GroupTypingMarker;
    if (s.size() == 6) target.owner = s[5];
  } else {
    return;
  }
  target.groupName = s[2];
  target.group = s[3];
}

}  // namespace

// Paths under <root>/users are user records, their contact lists or nothing that may be written;
// the top-level `master_admin_control` and `users` hold the companies' rules and registrations;
// <root>/chats, shared_chats and typing_status the chats; <root>/group_chat_name and
// <root>/group_chats the groups.
Target classifyDocument(const cloud::Path& path) {
  const auto& s = path.segments();
  Target target;
  target.path = &path;
  if ((s.size() == 1 || s.size() == 2) && s[0] == kDomainSettings) {
    target.kind = PathKind::DomainSettings;
  } else if (s.size() == 2 && s[0] == kDomainRules) {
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
  } else if (s.size() >= 2 && (s[1] == kGroupChatName || s[1] == kGroupChats)) {
    classifyGroups(s, target);
  }
  return target;
}

PathKind classifyDocumentsOf(const cloud::Path& collection) {
  // Any valid id does: no kind depends on a document's own id.
  return classifyDocument(collection.child("id")).kind;
}

// chat_uploads/... belongs to the chats; group_chats/... and profile_images/... hold groups'
// attachments and users' pictures, and nothing else; every other object is of the one kind left.
Target classifyObject(const cloud::Path& path) {
  const auto& s = path.segments();
  Target target;
  target.kind = PathKind::StorageObject;
  target.path = &path;
  if (!s.empty() && s[0] == kChatUploads) {
    target.kind = PathKind::ChatUpload;
    if (s.size() >= 3) target.room = s[2];
    return target;
  }
  if (!s.empty() && s[0] == kSlides) {
    target.kind = PathKind::Slide;
    return target;
  }
  if (s.empty() || (s[0] != kGroupChats && s[0] != kProfileImages)) return target;
  target.kind = PathKind::UploadsTree;
  if (s[0] == kGroupChats && s.size() >= 6 && s[4] == kGroupUploads) {
    target.kind = PathKind::GroupUpload;
    target.root = s[1];
    target.groupName = s[2];
    target.group = s[3];
  } else if (s[0] == kProfileImages && s.size() == 3 && s[2].size() > kProfileImageSuffix.size() &&
             s[2].ends_with(kProfileImageSuffix)) {
    target.kind = PathKind::ProfileImage;
    target.root = s[1];
    target.owner = std::string_view(s[2]).substr(0, s[2].size() - kProfileImageSuffix.size());
  }
  return target;
}

}  // namespace kovrel::server::rules
