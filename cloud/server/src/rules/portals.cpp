// The rules of the administrators' and the master's portals: the roles their functions ask for,
// the master's domain settings and the portal's slides. Each rule names the flow it serves.

#include "rules/area.h"

namespace kovrel::server::rules::portals {

namespace {

constexpr const char* kIsAdmin = "isAdmin";
constexpr const char* kIsMaster = "isMaster";

// Domain rules editor: the master sets exactly these three integers, by a merge that keeps the
// document's other keys.
constexpr const char* kDomainSettingsKeys[] = {"maxUserCreation", "inactiveTime", "blockAccount"};

bool recordSays(const Caller& caller, ReadView& stored, const char* flag) {
  if (caller.uid.empty() || caller.domain.empty()) return false;
  return isTrue(fieldOf(stored.get(userRecordPath(caller)), flag));
}

void requireMaster(const Caller& caller, ReadView& stored) {
  if (!isMaster(caller, stored)) deny();
}

void getDomainSettings(const Caller& caller, const Target&, ReadView& stored) { requireMaster(caller, stored); }

void writeDomainSettings(const Caller& caller, const cloud::Write& write, const Target&) {
  if (caller.uid.empty() || write.kind != cloud::Write::Kind::Merge) deny();
  if (write.fields.size() != std::size(kDomainSettingsKeys)) deny();
  for (const char* key : kDomainSettingsKeys) {
    const auto it = write.fields.find(key);
    if (it == write.fields.end() || !it->second.isInteger()) deny();
  }
}

// Decided inside the commit: the master's own record says so as the write lands.
void checkDomainSettingsChange(const Caller& caller, const cloud::DocumentChange&, const Target&, ReadView& view) {
  requireMaster(caller, view);
}

// Administrator portal: the slides are looked up and listed by administrators; an operator puts
// them there (put-slides), nobody through the API.
void checkSlide(const Caller& caller, const Target&, StorageAccess access, ReadView& stored) {
  if (access == StorageAccess::Write || !isAdministrator(caller, stored)) deny();
}

}  // namespace

bool isAdministrator(const Caller& caller, ReadView& stored) { return recordSays(caller, stored, kIsAdmin); }

bool isMaster(const Caller& caller, ReadView& stored) { return recordSays(caller, stored, kIsMaster); }

// Domain control: the master lists the account records of every company (collection group
// "uids"), and nobody else does; no other collection group is open to anyone.
void checkCollectionGroupQuery(const Caller& caller, const cloud::Query& query, ReadView& stored) {
  if (!query.collectionGroup || *query.collectionGroup != kUids) deny();
  requireMaster(caller, stored);
}

const KindRules kDomainSettings{
    .get = getDomainSettings, .write = writeDomainSettings, .change = checkDomainSettingsChange};

const KindRules kSlide{.object = checkSlide};

}  // namespace kovrel::server::rules::portals
