// A company's records that no area claims: its members read, list and write them; nobody else.

#include "rules_cases.h"

namespace kovrel::server::testing {
namespace {

using cloud::Path;
using cloud::Query;

TEST(CompanyRules, CallersReachOnlyTheirOwnCompany) {
  // No stored documents are passed here, so these verdicts rest on the address and the request
  // alone. Collection groups are refused even when the group's id is the caller's domain, since
  // such a query has no parent path that ties it to one company. A commit stands or falls as a
  // whole: acme.com/a beside other.org/a is refused. In the last case the domain "users" does
  // equal the first segment, and the reserved name still keeps the write out.
  expectVerdicts({
      {"own document", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/u1"); }, true},
      {"own deep document", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/notes/n1/items/i1"); },
       true},
      {"mixed-case address", "Ann@ACME.Com", [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/u1"); }, true},
      {"capital beyond ASCII in the domain", "ann@BÜCHER.de",
       [](auto& r, auto& c) { get(r, c, "bücher.de/notes/n1/items/i1"); }, true},
      {"other domain", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "other.org/users/uids/u1"); }, false},
      {"domain prefix", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "acme.com.evil/users/uids/u1"); }, false},
      {"domain lower than path", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "ACME.com/users/uids/u1"); }, false},
      {"subdomain", "ann@mail.acme.com", [](auto& r, auto& c) { get(r, c, "acme.com/users/uids/u1"); }, false},
      {"root-level collection", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "users/u1"); }, false},
      {"domain deeper in path", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "users/acme.com"); }, false},
      {"no domain", "", [](auto& r, auto& c) { get(r, c, "x/y"); }, false},

      {"query own collection", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("acme.com/notes/n1/items"))); }, true},
      {"query the domain collection", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("acme.com"))); }, true},
      {"query other domain", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("other.org/notes/n1/items"))); }, false},
      {"query root-level collection", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("users"))); }, false},
      {"collection group", "ann@acme.com", [](auto& r, auto& c) { query(r, c, Query::group("uids")); }, false},
      {"collection group named like the domain", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::group("acme.com")); }, false},

      {"write own", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"acme.com/a", "acme.com/c/d/e"}); }, true},
      {"write one foreign among own", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"acme.com/a", "other.org/a"}); },
       false},
      {"write root-level", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"group_chats/u1"}); }, false},
      {"write under a reserved name used as domain", "ann@users",
       [](auto& r, auto& c) { write(r, c, {"users/users/uids/uid-1"}); }, false},
  });
}

}  // namespace
}  // namespace kovrel::server::testing
