// The portals' rules: an administrator's edits of its colleagues' records, the master's domain
// settings and collection-group query, and the slides; each forged request refused.

#include <gtest/gtest.h>

#include "rules_cases.h"

namespace kovrel::server::testing {
namespace {

using cloud::Path;
using cloud::Query;
using Kind = cloud::Write::Kind;

// uid-1 is the caller in every case (callerOf): an administrator at acme.com, a member at
// member.com, the master at ops.net.
const std::vector<cloud::Document> kStored = {
    docAt("acme.com/users/uids/uid-1", {{"isAdmin", true}}),
    docAt("member.com/users/uids/uid-1", {{"isAdmin", false}}),
    docAt("ops.net/users/uids/uid-1", {{"isMaster", true}}),
};

// Builds a group query with no filter. It is returned by value, so a case can push a filter onto
// its own copy without changing what the others send.
Query uidsGroup() {
  Query query;
  query.collectionGroup = "uids";
  return query;
}

TEST(PortalRules, RolesComeFromTheCallersOwnRecord) {
  auto view = std::make_shared<MemoryView>();
  // MemoryView finds a document by path.str(), so the map key has to be that same text.
  for (const auto& doc : kStored) view->documents[doc.path.str()] = doc;
  const Rules rules(view);
  EXPECT_TRUE(rules.isAdministrator(callerOf("ann@acme.com")));
  EXPECT_FALSE(rules.isAdministrator(callerOf("bob@member.com")));
  EXPECT_FALSE(rules.isAdministrator(callerOf("nobody@norecord.com")));
  EXPECT_TRUE(rules.isMaster(callerOf("max@ops.net")));
  EXPECT_FALSE(rules.isMaster(callerOf("ann@acme.com")));
  // This caller has no uid, address or domain set. The check must answer false for it and not
  // throw, since an exception would fail the test.
  Caller anonymous;
  EXPECT_FALSE(rules.isMaster(anonymous));
}

TEST(PortalRules, MasterQueriesAccountRecordsOfAllCompaniesAndSetsDomainSettings) {
  // The accepted baseline: exactly three keys, all integers. The refused merges below each change
  // one thing in it, so the refusal can be traced to that change.
  const cloud::Map settings{{"maxUserCreation", 25}, {"inactiveTime", 30}, {"blockAccount", 90}};
  // Works on a copy, so the baseline stays intact between cases. An existing key is replaced, as
  // with inactiveTime, while a new one such as extra makes the map one key too long.
  auto settingsWith = [&](const char* key, cloud::Value value) {
    auto fields = settings;
    fields[key] = std::move(value);
    return fields;
  };
  // kStored goes along because these verdicts depend on the caller's role. A refused case passes
  // only if the request throws with permission-denied; another error code fails it too.
  expectVerdicts(
      {
          {"the master's group query of uids", "max@ops.net", [](auto& r, auto& c) { query(r, c, uidsGroup()); }, true},
          {"the master's group query of administrators", "max@ops.net",
           [](auto& r, auto& c) {
             // Equality on isAdmin is a filter the master may use. The next case has the same
             // caller, group and operator and differs only in the field.
             auto q = uidsGroup();
             q.filters.push_back({"isAdmin", cloud::Filter::Op::Equal, true});
             query(r, c, q);
           },
           true},
          {"the master's group query by a push token", "max@ops.net",
           [](auto& r, auto& c) {
             // Being the master is not enough: the filter's field is checked as well, and fcmToken
             // is refused.
             auto q = uidsGroup();
             q.filters.push_back({"fcmToken", cloud::Filter::Op::Equal, "t"});
             query(r, c, q);
           },
           false},
          {"an administrator's group query of uids", "ann@acme.com", [](auto& r, auto& c) { query(r, c, uidsGroup()); },
           false},
          {"a member's group query of uids", "bob@member.com", [](auto& r, auto& c) { query(r, c, uidsGroup()); },
           false},
          {"the master's group query of another collection", "max@ops.net",
           [](auto& r, auto& c) {
             // The permission is tied to the group's name, so the same caller with another
             // collection id is refused.
             Query q;
             q.collectionGroup = "addedUsers";
             query(r, c, q);
           },
           false},

          {"the master reads domain settings", "max@ops.net", [](auto& r, auto& c) { get(r, c, "domains/acme.com"); },
           true},
          {"an administrator reads its domain settings", "ann@acme.com",
           [](auto& r, auto& c) { get(r, c, "domains/acme.com"); }, false},
          {"the three integers merged", "max@ops.net",
           [&](auto& r, auto& c) { writeFields(r, c, Kind::Merge, "domains/acme.com", settings); }, true},
          {"a set, not a merge", "max@ops.net",
           [&](auto& r, auto& c) { writeFields(r, c, Kind::Set, "domains/acme.com", settings); }, false},
          {"a text for a number", "max@ops.net",
           [&](auto& r, auto& c) {
             writeFields(r, c, Kind::Merge, "domains/acme.com", settingsWith("inactiveTime", "N/A"));
           },
           false},
          {"a double for a number", "max@ops.net",
           [&](auto& r, auto& c) {
             // 2.5 is numeric yet refused, so the check has to ask for an integer and not just for
             // any number.
             writeFields(r, c, Kind::Merge, "domains/acme.com", settingsWith("inactiveTime", 2.5));
           },
           false},
          {"a fourth key", "max@ops.net",
           [&](auto& r, auto& c) { writeFields(r, c, Kind::Merge, "domains/acme.com", settingsWith("extra", 1)); },
           false},
          {"settings deleted", "max@ops.net",
           [](auto& r, auto& c) { writeKind(r, c, Kind::Delete, "domains/acme.com"); }, false},
          {"the collection of settings queried", "max@ops.net",
           [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("domains"))); }, false},

          {"slides listed by an administrator", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "Kovrel_App", Access::List); }, true},
          {"a slide read by an administrator", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "Kovrel_App/1.png", Access::Read); }, true},
          {"a slide uploaded by an administrator", "ann@acme.com",
           [](auto& r, auto& c) { storage(r, c, "Kovrel_App/1.png", Access::Write); }, false},
          {"slides listed by a member", "bob@member.com",
           [](auto& r, auto& c) { storage(r, c, "Kovrel_App", Access::List); }, false},
          {"a slide read by a member", "bob@member.com",
           [](auto& r, auto& c) { storage(r, c, "Kovrel_App/1.png", Access::Read); }, false},
      },
      kStored);
}

// The master's settings are decided at commit on its record as it stands then.
TEST(PortalRules, DomainSettingsNeedTheMasterAtCommit) {
  // The same valid settings serve all the commit cases below, which leaves the caller's stored
  // record to decide the verdict.
  const cloud::Map settings{{"maxUserCreation", 25}, {"inactiveTime", 30}, {"blockAccount", 90}};
  // The Rules used here are built without a store, so the role can only come from the view handed
  // to the commit check. Both cases have the same caller; only isMaster in the record differs,
  // which shows that a role withdrawn before the commit no longer counts. The entries of kStored
  // are picked by position, 0 for the administrator and 2 for the master, so reordering that list
  // would break these tables.
  expectCommitVerdicts(callerOf("max@ops.net"),
                       {{"by the master", "domains/acme.com", std::nullopt, settings, {kStored[2]}, true},
                        {"by a master whose flag is gone",
                         "domains/acme.com",
                         std::nullopt,
                         settings,
                         {docAt("ops.net/users/uids/uid-1", {{"isMaster", false}})},
                         false}});
  expectCommitVerdicts(callerOf("ann@acme.com"),
                       {{"by an administrator", "domains/acme.com", std::nullopt, settings, {kStored[0]}, false}});
}

// The rule is tested in two stages. The request check judges the kind of write, the path and the
// fields; the commit check then judges the caller's role and whether the record exists.
TEST(PortalRules, AdministratorsUpdateOnlyTheNamesMobileAndCountryOfColleagues) {
  const std::string colleague = "acme.com/users/uids/uid-2";
  // No documents are passed, so the view is empty and the first case is allowed without the
  // caller's record being found. A request check that insisted on the role here would fail that
  // case.
  expectVerdicts({
      {"names, mobile and country updated", "ann@acme.com",
       [&](auto& r, auto& c) {
         // All five permitted keys at once. The empty middleName shows that an empty text is still
         // a valid value.
         writeFields(
             r, c, Kind::Update, colleague,
             {{"firstName", "Bob"}, {"middleName", ""}, {"lastName", "Lee"}, {"mobile", "+1555"}, {"country", "US"}});
       },
       true},
      {"a merge rather than an update", "ann@acme.com",
       [&](auto& r, auto& c) {
         // firstName is a permitted key, so only the kind of write can cause this refusal.
         writeFields(r, c, Kind::Merge, colleague, {{"firstName", "Bob"}});
       },
       false},
      {"the address", "ann@acme.com",
       [&](auto& r, auto& c) {
         writeFields(r, c, Kind::Update, colleague, {{"email", "x@acme.com"}});
       },
       false},
      {"isBlocked", "ann@acme.com",
       [&](auto& r, auto& c) {
         // The key itself is refused, even with the value false.
         writeFields(r, c, Kind::Update, colleague, {{"isBlocked", false}});
       },
       false},
      {"isAdmin", "ann@acme.com",
       [&](auto& r, auto& c) {
         writeFields(r, c, Kind::Update, colleague, {{"isAdmin", true}});
       },
       false},
      {"isMaster", "ann@acme.com",
       [&](auto& r, auto& c) {
         writeFields(r, c, Kind::Update, colleague, {{"isMaster", true}});
       },
       false},
      {"a name that is no text", "ann@acme.com",
       [&](auto& r, auto& c) {
         // A permitted key does not excuse its value: the integer 1 is refused where a text
         // belongs.
         writeFields(r, c, Kind::Update, colleague, {{"firstName", 1}});
       },
       false},
      {"a key inside a name", "ann@acme.com",
       [&](auto& r, auto& c) {
         // Keys must be compared whole. A test for the prefix firstName would let this dotted key
         // through.
         writeFields(r, c, Kind::Update, colleague, {{"firstName.x", "Bob"}});
       },
       false},
      {"the record deleted", "ann@acme.com", [&](auto& r, auto& c) { writeKind(r, c, Kind::Delete, colleague); },
       false},
      {"a record of another company", "ann@acme.com",
       [](auto& r, auto& c) {
         // The field is permitted and the path has the usual shape; only the company differs from
         // the caller's acme.com.
         writeFields(r, c, Kind::Update, "other.org/users/uids/uid-2", {{"firstName", "Bob"}});
       },
       false},
      {"the master on a record of another company", "max@ops.net",
       [](auto& r, auto& c) {
         writeFields(r, c, Kind::Update, "acme.com/users/uids/uid-2", {{"isMaster", true}});
       },
       false},
  });
  // Commit cases carry whole documents, not just the fields sent. The address is the same before
  // and after, so the change amounts to firstName alone.
  const cloud::Map before{{"email", "bob@acme.com"}, {"firstName", "Bob"}};
  const cloud::Map after{{"email", "bob@acme.com"}, {"firstName", "Robert"}};
  // The second case keeps the same caller but stores a record without isAdmin, so the role is read
  // again at commit. In the third, an empty before with a filled after means the write would
  // create the record, which is refused even to an administrator.
  expectCommitVerdicts(callerOf("ann@acme.com"),
                       {{"by the administrator", colleague, before, after, {kStored[0]}, true},
                        {"by a member", colleague, before, after, {docAt("acme.com/users/uids/uid-1", {})}, false},
                        {"of a record that is gone", colleague, std::nullopt, after, {kStored[0]}, false}});
}

}  // namespace
}  // namespace kovrel::server::testing
