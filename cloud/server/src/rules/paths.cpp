#include "rules/paths.h"

namespace kovrel::server::rules {

// Paths under <root>/users are user records, their contact lists or nothing that may be written;
// the top-level `master_admin_control` and `users` hold the companies' rules and registrations.
Target classifyDocument(const cloud::Path& path) {
  const auto& s = path.segments();
  Target target{PathKind::CompanyRecord, &path, {}, {}};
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
  }
  return target;
}

Target classifyObject(const cloud::Path& path) { return Target{PathKind::StorageObject, &path, {}, {}}; }

}  // namespace kovrel::server::rules
