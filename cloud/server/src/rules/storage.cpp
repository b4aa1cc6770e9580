// The rules of file storage. Each folder's rule goes here with its own kind (paths.h); the chats'
// attachments are the chats' (chats.cpp).

#include "rules/area.h"

namespace kovrel::server::rules::storage {

namespace {

// Group chat files and profile images, stored under group_chats/<root>/... and
// profile_images/<root>/...: only the caller's own company's folder.
void checkObject(const Caller& caller, const Target& object, StorageAccess /*access*/, ReadView&) {
  const auto& segments = object.path->segments();
  if (caller.domain.empty()) deny();
  bool first = !segments.empty() && segments[0] == caller.domain;
  bool second = segments.size() >= 2 && segments[1] == caller.domain;
  if (!first && !second) deny();
}

}  // namespace

const KindRules kObject{.object = checkObject};

}  // namespace kovrel::server::rules::storage
