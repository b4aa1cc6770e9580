#include "rules/paths.h"

namespace kovrel::server::rules {

namespace {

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
// those under <root>/group_chat_name and <root>/group_chats are groups; the top-level
// `master_admin_control` and `users` hold the companies' rules and registrations.
Target classifyDocument(const cloud::Path& path) {
  const auto& s = path.segments();
  Target target;
  target.path = &path;
  if (s.size() == 2 && s[0] == kDomainRules) {
    target.kind = PathKind::DomainRules;
  } else if (s.size() == 2 && s[0] == kUsers) {
    target.kind = PathKind::RegistrationEntry;
  } else if (s.size() >= 2 && s[1] == kUsers) {
    target.kind = PathKind::UsersTree;
    if (s.size() == 4 && s[2] == kUids) {
      target.kind = PathKind::UserRecord;
      target.owner = s[3];
    } else if (s.size() == 6 && s[2] == kUids && s[4] == kAddedUsers) {
      target.kind = PathKind::ContactEntry;
      target.owner = s[3];
      target.contact = s[5];
    }
  } else if (s.size() >= 2 && (s[1] == kGroupChatName || s[1] == kGroupChats)) {
    classifyGroups(s, target);
  }
  return target;
}

// group_chats/... and profile_images/... hold groups' attachments and users' pictures, and
// nothing else; every other object is of the one kind left.
Target classifyObject(const cloud::Path& path) {
  const auto& s = path.segments();
  Target target;
  target.kind = PathKind::StorageObject;
  target.path = &path;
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
