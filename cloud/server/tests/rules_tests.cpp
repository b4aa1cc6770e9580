// Who may read and write what: one table of callers, requests and verdicts.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kovrel/cloud/error.h"
#include "rules/rules.h"

namespace kovrel::server {
namespace {

using cloud::Path;
using cloud::Query;
using Access = Rules::StorageAccess;

Caller callerOf(const std::string& email) {
  Caller caller;
  caller.uid = "uid-1";
  caller.email = email;
  caller.domain = emailDomainOf(email);
  return caller;
}

struct Case {
  const char* what;
  std::string email;
  std::function<void(const Rules&, const Caller&)> request;
  bool allowed;
};

void get(const Rules& rules, const Caller& caller, const std::string& path) {
  rules.checkGet(caller, Path::parse(path));
}
void write(const Rules& rules, const Caller& caller, std::vector<std::string> paths) {
  std::vector<cloud::Write> writes;
  for (auto& path : paths) writes.push_back(cloud::Write{cloud::Write::Kind::Set, Path::parse(path), {}, {}});
  rules.checkWrites(caller, writes);
}
void storage(const Rules& rules, const Caller& caller, const std::string& path, Access access) {
  rules.checkStorage(caller, Path::parse(path), access);
}

TEST(RulesTest, CallersReachOnlyTheirOwnDomain) {
  const std::vector<Case> cases = {
      {"own document", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/u1"); }, true},
      {"own deep document", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/chats/rooms/r1/messages/m1"); },
       true},
      {"mixed-case address", "Ann@ACME.Com", [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/u1"); }, true},
      {"other domain", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "other.org/users/uids/u1"); }, false},
      {"domain prefix", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com.evil/users/uids/u1"); }, false},
      {"domain lower than path", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "ACME.com/users/uids/u1"); }, false},
      {"subdomain", "ann@mail.acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/u1"); }, false},
      {"root-level collection", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "users/u1"); }, false},
      {"domain deeper in path", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "users/acme.com"); }, false},
      {"no domain", "", [](auto& r, auto& c) { get(r, c, "x/y"); }, false},

      {"query own collection", "ann@acme.com",
       [](auto& r, auto& c) { r.checkQuery(c, Query::of(Path::parse("acme.com/chats/rooms/r1/messages"))); }, true},
      {"query the domain collection", "ann@acme.com",
       [](auto& r, auto& c) { r.checkQuery(c, Query::of(Path::parse("acme.com"))); }, true},
      {"query other domain", "ann@acme.com",
       [](auto& r, auto& c) { r.checkQuery(c, Query::of(Path::parse("other.org/chats/rooms"))); }, false},
      {"query root-level collection", "ann@acme.com",
       [](auto& r, auto& c) { r.checkQuery(c, Query::of(Path::parse("users"))); }, false},
      {"collection group", "ann@acme.com", [](auto& r, auto& c) { r.checkQuery(c, Query::group("uids")); }, false},
      {"collection group named like the domain", "ann@acme.com",
       [](auto& r, auto& c) { r.checkQuery(c, Query::group("acme.com")); }, false},

      {"write own", "ann@acme.com",
       [](auto& r, auto& c) {
         write(r, c, {"acme.com/a", "acme.com/c/d/e"});
       },
       true},
      {"write one foreign among own", "ann@acme.com",
       [](auto& r, auto& c) {
         write(r, c, {"acme.com/a", "other.org/a"});
       },
       false},
      {"write root-level", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"users/u1"}); }, false},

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
  };

  Rules rules;
  for (const auto& c : cases) {
    auto caller = callerOf(c.email);
    try {
      c.request(rules, caller);
      EXPECT_TRUE(c.allowed) << c.what << ": allowed, should be refused";
    } catch (const cloud::Error& e) {
      EXPECT_FALSE(c.allowed) << c.what << ": refused (" << e.what() << "), should be allowed";
      EXPECT_EQ(e.code(), cloud::code::kPermissionDenied) << c.what;
    }
  }
}

}  // namespace
}  // namespace kovrel::server
