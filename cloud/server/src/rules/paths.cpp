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

Target classifyObject(const cloud::Path& path) {
  Target target;
  target.kind = PathKind::StorageObject;
  target.path = &path;
  return target;
}

}  // namespace kovrel::server::rules
