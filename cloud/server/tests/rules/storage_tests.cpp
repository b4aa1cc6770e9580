// File storage: only the caller's own company's folders.

#include "rules_cases.h"

namespace kovrel::server::testing {
namespace {

TEST(StorageRules, CallersReachOnlyTheirOwnCompanysFolders) {
  expectVerdicts({
      {"storage under group chats", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "group_chats/acme.com/r1/photo.jpg", Access::Write); }, true},
      {"storage profile image", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "profile_images/acme.com/u1.png", Access::Read); }, true},
      {"storage domain first", "ann@acme.com", [](auto& r, auto& c) { storage(r, c, "acme.com/x.txt", Access::Read); },
       true},
      {"storage list own folder", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "group_chats/acme.com", Access::List); }, true},
      {"storage other domain", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "group_chats/other.org/r1/photo.jpg", Access::Read); }, false},
      {"storage domain third", "ann@acme.com",
       [](auto& r, auto& c) { storage(r, c, "a/b/acme.com/x.txt", Access::Write); }, false},
      {"storage list top folder", "ann@acme.com", [](auto& r, auto& c) { storage(r, c, "group_chats", Access::List); },
       false},
  });
}

}  // namespace
}  // namespace kovrel::server::testing
