// The rules of file storage. Each folder's rule goes here with its own kind (paths.h); the chats'
// attachments are the chats' (chats.cpp).

#include <cstddef>

#include "rules/area.h"

namespace kovrel::server::rules::storage {

namespace {

// The largest profile picture: what the client's image loader shows.
constexpr std::size_t kMaxProfileImageBytes = std::size_t{10} << 20;

// Chat page: a group's attachments are uploaded and looked up by its members. Each upload makes an
// object of its own (the page names it anew), so none replaces another's file.
void checkGroupUpload(const Caller& caller, const Target& object, StorageAccess access, ReadView& stored) {
  if (access == StorageAccess::List || caller.domain.empty() || object.root != caller.domain) deny();
  if (!isGroupMember(caller, object.group, object.groupName, stored)) deny();
}

// Profile page: each user uploads its own picture, replacing the last one; every signed-in user
// may look it up, since avatars are shown to colleagues and contacts alike.
void checkProfileImage(const Caller& caller, const Target& object, StorageAccess access, ReadView&) {
  if (access == StorageAccess::List) deny();
  if (access == StorageAccess::Write && (caller.domain.empty() || object.root != caller.domain ||
                                         object.owner != caller.uid)) {
    deny();
  }
}

// Every other object and folder: only those of the caller's own company, <root>/... or
// <folder>/<root>/...
void checkObject(const Caller& caller, const Target& object, StorageAccess /*access*/, ReadView&) {
  const auto& segments = object.path->segments();
  if (caller.domain.empty()) deny();
  bool first = !segments.empty() && segments[0] == caller.domain;
  bool second = segments.size() >= 2 && segments[1] == caller.domain;
  if (!first && !second) deny();
}

}  // namespace

const KindRules kObject{.object = checkObject};

const KindRules kGroupUpload{.object = checkGroupUpload, .createOnly = true};

const KindRules kProfileImage{.object = checkProfileImage, .maxObjectBytes = kMaxProfileImageBytes};

// Nothing else under group_chats and profile_images: no other object, no listing.
const KindRules kUploadsTree{};

}  // namespace kovrel::server::rules::storage
