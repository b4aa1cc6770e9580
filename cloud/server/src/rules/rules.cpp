#include "rules/rules.h"

#include "kovrel/cloud/error.h"

namespace kovrel::server {

namespace {

using cloud::Path;

[[noreturn]] void deny() { throw cloud::Error(cloud::code::kPermissionDenied, "Missing or insufficient permissions."); }

// Every record of a company lives under the top-level collection named after its e-mail domain.
bool isOwnDomain(const Caller& caller, const Path& path) {
  return !caller.domain.empty() && !path.isRoot() && path.segments().front() == caller.domain;
}

}  // namespace

// Domain members read their company's records (users, chats, messages).
void Rules::checkGet(const Caller& caller, const Path& document) const {
  if (!isOwnDomain(caller, document)) deny();
}

// Domain members list their company's collections (user lists, chat rooms, messages); group
// queries across companies are not open to anyone yet.
void Rules::checkQuery(const Caller& caller, const cloud::Query& query) const {
  if (query.collectionGroup) deny();
  if (!isOwnDomain(caller, query.collection)) deny();
}

// Domain members write their company's records (profile, chats, messages).
void Rules::checkWrites(const Caller& caller, const std::vector<cloud::Write>& writes) const {
  for (const auto& write : writes) {
    if (!isOwnDomain(caller, write.path)) deny();
  }
}

// No rule depends on stored state yet; the hook runs inside every commit's transaction.
CommitCheck Rules::commitCheck(const Caller& /*caller*/) const {
  return [](const std::vector<cloud::DocumentChange>& /*changes*/, ReadView& /*view*/) {};
}

// Group chat files and profile images, stored under group_chats/<domain>/... and
// profile_images/<domain>/...: only the caller's own company's folder.
void Rules::checkStorage(const Caller& caller, const Path& path, StorageAccess /*access*/) const {
  const auto& segments = path.segments();
  if (caller.domain.empty()) deny();
  bool first = !segments.empty() && segments[0] == caller.domain;
  bool second = segments.size() >= 2 && segments[1] == caller.domain;
  if (!first && !second) deny();
}

}  // namespace kovrel::server
