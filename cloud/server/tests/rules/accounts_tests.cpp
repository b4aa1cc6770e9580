// The accounts' records: user records and contact lists, the companies' rules and the
// registration log, first on the writes alone, then on the stored state at commit.

#include "rules_cases.h"

namespace kovrel::server::testing {
namespace {

using cloud::Path;
using cloud::Query;

TEST(AccountRules, UsersWriteTheirOwnRecordAndListAndTheirCompanysRegistration) {
  // A true here means only that path and kind of write are acceptable. The own domain rules pass
  // although nothing shows that the caller is administrator, which is left to the commit check.
  // The kind can decide by itself: users/e1 may be added, but an Update or Delete of the same path
  // fails. Reading has its own limits, so the caller may add a registration entry and still not
  // read it.
  expectVerdicts({
      // Sign-up: of the user records, only the caller's own (its keys are checked at commit).
      {"write own user record", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"acme.com/users/uids/uid-1"}); },
       true},
      // The root is the domain lower-cased in full Unicode, as the client builds it.
      {"write own user record, capital beyond ASCII in the domain", "ann@BÜCHER.de",
       [](auto& r, auto& c) { write(r, c, {"bücher.de/users/uids/uid-1"}); }, true},
      {"write own user record under the domain as typed", "ann@BÜCHER.de",
       [](auto& r, auto& c) { write(r, c, {"BÜCHER.de/users/uids/uid-1"}); }, false},
      {"write another user's record", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/users/uids/uid-2"}); }, false},
      {"write own record in another domain", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"other.org/users/uids/uid-1"}); }, false},
      {"write own contact entry", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/users/uids/uid-1/addedUsers/uid-7"}); }, true},
      {"add self to another's contacts", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/users/uids/uid-7/addedUsers/uid-1"}); }, false},
      {"write another's contact entry", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/users/uids/uid-7/addedUsers/uid-8"}); }, false},
      {"write the users document", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"acme.com/users"}); }, false},
      {"write elsewhere under a user record", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/users/uids/uid-1/other/x"}); }, false},
      {"write beside uids", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"acme.com/users/admins/uid-1"}); },
       false},
      {"list the company's users", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("acme.com/users/uids"))); }, true},
      {"list another company's users", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("other.org/users/uids"))); }, false},

      // Registration: the company's rules (the administrator is checked at commit) and its entry.
      {"write own domain rules", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"master_admin_control/acme.com"}); },
       true},
      {"write another domain's rules", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"master_admin_control/other.org"}); }, false},
      {"delete own domain rules", "ann@acme.com",
       [](auto& r, auto& c) { writeKind(r, c, cloud::Write::Kind::Delete, "master_admin_control/acme.com"); }, false},
      {"add a registration entry", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {"users/e1"}); }, true},
      {"update a registration entry", "ann@acme.com",
       [](auto& r, auto& c) { writeKind(r, c, cloud::Write::Kind::Update, "users/e1"); }, false},
      {"delete a registration entry", "ann@acme.com",
       [](auto& r, auto& c) { writeKind(r, c, cloud::Write::Kind::Delete, "users/e1"); }, false},
      {"read own domain rules", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "master_admin_control/acme.com"); },
       true},
      {"read another domain's rules", "ann@acme.com",
       [](auto& r, auto& c) { get(r, c, "master_admin_control/other.org"); }, false},
      {"query all domain rules", "ann@acme.com",
       [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("master_admin_control"))); }, false},
      {"read a registration entry", "ann@acme.com", [](auto& r, auto& c) { get(r, c, "users/e1"); }, false},
  });
}

// Each row gives the path, the record before the commit, the record after it, the other documents
// in the store and the expected verdict. A nullopt before stands for a record that does not exist
// yet, a nullopt after for a deletion. The rules therefore judge the change between two states,
// not the form of the write that caused it.
TEST(AccountRules, CommitChecksDecideSignUpAndRegistrationOnTheStoredState) {
  const std::string own = "acme.com/users/uids/uid-1";
  const std::string entry = "users/e1";
  const cloud::Map admin{{"isAdmin", true}};
  const cloud::Map plain{{"firstName", "Ann"}};
  // An administrator too, but under uid-2. In the row of the user without a record this is the
  // only document stored, and the write is still refused, so the caller's own record must carry
  // the flag, not just some record of the company.
  const auto colleague = docAt("acme.com/users/uids/uid-2", {{"isAdmin", true}});
  const auto ownAdmin = docAt(own, admin);
  // Has a record but not the flag, so the rows using it show that being a member of the company is
  // not enough to write its rules.
  const auto ownPlain = docAt(own, {{"isAdmin", false}});
  // The address has the capital A of the caller below, since it must match the account's letter
  // for letter. The domain must equal the company root, which is in lower case.
  const cloud::Map registration{{"email", "Ann@acme.com"}, {"domain", "acme.com"}, {"first_name", "Ann"}};
  const std::string rules = "master_admin_control/acme.com";
  // When no rules are stored, the administrator may write this full set. A part of it is not
  // accepted: away_time alone is refused even though its 30 is the default value.
  const cloud::Map defaults{{"max_user_allowed", 10},       {"inactive_time", 30},
                            {"away_time", 30},              {"block_account_date", nullptr},
                            {"data_storage_allowed", 1000}, {"crossDomainMessaging", true}};
  // Copies the defaults and replaces one key, so a row differs from them in that key only. It
  // serves for stored rules as well as written ones: with max_user_allowed stored as 500, writing
  // the defaults would put it back to 10 and is refused.
  auto withKey = [&](const char* key, cloud::Value value) {
    auto fields = defaults;
    fields[key] = std::move(value);
    return fields;
  };
  // Does the same for a registration, so a refused row can be traced to the one key it names.
  auto registrationWith = [&](const char* key, cloud::Value value) {
    auto fields = registration;
    fields[key] = std::move(value);
    return fields;
  };

  expectCommitVerdicts(callerOf("Ann@acme.com"), {
      {"first record of the domain as administrator", own, std::nullopt, admin, {}, true},
      {"administrator while another record exists", own, std::nullopt, admin, {colleague}, false},
      {"administrator beside a record of another domain", own, std::nullopt, admin,
       {docAt("other.org/users/uids/uid-2", {})}, true},
      {"not administrator while another record exists", own, std::nullopt, cloud::Map{{"isAdmin", false}}, {colleague},
       true},
      {"administrator flag set on an existing record later", own, plain, cloud::Map{{"firstName", "Ann"}, {"isAdmin", true}},
       {colleague}, false},
      {"administrator flag given up", own, admin, cloud::Map{{"isAdmin", false}}, {}, false},
      {"administrator flag raised", own, cloud::Map{{"isAdmin", false}}, admin, {}, false},
      {"administrator flag not a bool", own, std::nullopt, cloud::Map{{"isAdmin", "yes"}}, {}, false},
      {"profile change keeps the flags", own, cloud::Map{{"isAdmin", true}, {"isMaster", true}},
       cloud::Map{{"isAdmin", true}, {"isMaster", true}, {"firstName", "Ann"}}, {colleague}, true},
      {"isMaster set", own, plain, cloud::Map{{"firstName", "Ann"}, {"isMaster", true}}, {}, false},
      {"isMaster false on a new record", own, std::nullopt, cloud::Map{{"isMaster", false}}, {}, false},
      {"isMaster removed by a set", own, cloud::Map{{"isMaster", true}}, plain, {}, false},
      {"isBlocked cleared", own, cloud::Map{{"isBlocked", true}}, cloud::Map{{"isBlocked", false}}, {}, false},
      {"blocked record deleted", own, cloud::Map{{"isBlocked", true}}, std::nullopt, {}, false},
      {"plain record deleted", own, plain, std::nullopt, {}, true},

      // The account's own address and uid, as sign-up and the profile write them.
      {"own address and uid", own, std::nullopt, cloud::Map{{"email", "Ann@acme.com"}, {"uid", "uid-1"}}, {}, true},
      {"another's address", own, plain, cloud::Map{{"firstName", "Ann"}, {"email", "bob@acme.com"}}, {}, false},
      {"the own address in other letter case", own, std::nullopt, cloud::Map{{"email", "ann@acme.com"}}, {}, false},
      {"an address that is no text", own, std::nullopt, cloud::Map{{"email", cloud::List{"Ann@acme.com"}}}, {}, false},
      {"another's uid", own, std::nullopt, cloud::Map{{"uid", "uid-2"}}, {}, false},
      {"a stored address kept while the names change", own, cloud::Map{{"email", "old@acme.com"}},
       cloud::Map{{"email", "old@acme.com"}, {"firstName", "Ann"}}, {}, true},

      // The company's rules: registering writes the defaults, the portal switches cross-company
      // messaging; the limit and the other keys are the operators'.
      {"domain rules' defaults by the administrator", rules, std::nullopt, defaults, {ownAdmin}, true},
      {"domain rules' defaults by a user who is not administrator", rules, std::nullopt, defaults, {ownPlain}, false},
      {"domain rules' defaults by a user without a record", rules, std::nullopt, defaults, {colleague}, false},
      {"domain rules' defaults over stored rules", rules, withKey("max_user_allowed", 500), defaults, {ownAdmin}, false},
      {"domain rules other than the defaults", rules, std::nullopt, cloud::Map{{"away_time", 30}}, {ownAdmin}, false},
      {"cross-company messaging switched off", rules, defaults, withKey("crossDomainMessaging", false), {ownAdmin}, true},
      {"cross-company messaging alone, in a company without rules", rules, std::nullopt,
       cloud::Map{{"crossDomainMessaging", true}}, {ownAdmin}, true},
      {"cross-company messaging as a text", rules, defaults, withKey("crossDomainMessaging", "no"), {ownAdmin}, false},
      {"cross-company messaging switched by a user", rules, defaults, withKey("crossDomainMessaging", false), {ownPlain},
       false},
      {"the user limit raised by the administrator", rules, defaults, withKey("max_user_allowed", 1000), {ownAdmin},
       false},
      {"another key of the rules changed with the switch", rules, defaults,
       [&] {
         // Built in a lambda called on the spot because two keys must change. Turning the switch
         // from true to false would be accepted by itself; inactive_time going from 30 to 1 is
         // not, and it takes the whole write down with it.
         auto fields = withKey("crossDomainMessaging", false);
         fields["inactive_time"] = 1;
         return fields;
       }(),
       {ownAdmin}, false},

      {"registration with own address and domain", entry, std::nullopt, registration,
       {docAt("users/e0", {{"domain", "other.org"}})}, true},
      {"registration with another address", entry, std::nullopt, registrationWith("email", "bob@acme.com"), {}, false},
      {"registration with the address in other letter case", entry, std::nullopt,
       registrationWith("email", "ann@acme.com"), {}, false},
      {"registration with another domain", entry, std::nullopt, registrationWith("domain", "other.org"), {}, false},
      {"registration without a domain", entry, std::nullopt, cloud::Map{{"email", "Ann@acme.com"}}, {}, false},
      {"second registration of the domain", entry, std::nullopt, registration,
       {docAt("users/e0", {{"domain", "acme.com"}})}, false},
      {"registration entry changed", entry, registration, registrationWith("first_name", "Anne"), {}, false},
  });
}

// The checks above run only when the store is handed one: a commit that writes a checked record
// must get it, or its stored-state rules would be skipped.
TEST(AccountRules, CommitsThatWriteACheckedRecordGetTheCheck) {
  // The checked flag says whether a commit writing this path must come with a check. Besides the
  // account records this covers contact entries, chat messages, group lists and group messages;
  // typing status and notes need none.
  const struct {
    const char* path;
    bool checked;
  } cases[] = {
      {"acme.com/users/uids/uid-1", true},
      {"master_admin_control/acme.com", true},
      {"users/e1", true},
      {"acme.com/users/uids/uid-1/addedUsers/uid-7", true},
      {"acme.com/chats/uid-1_uid-7/m1", true},
      {"acme.com/group_chat_name/grp_uids/g1", true},
      {"acme.com/group_chats/team/g1/messages/m1", true},
      {"typing_status/uid-1_uid-7", false},
      {"acme.com/notes/n1/items/i1", false},
  };
  // One instance answers for all the cases, which differ only in the writes handed to it.
  Rules rules;
  const auto caller = callerOf("ann@acme.com");
  for (const auto& c : cases) {
    // The path under test is the second write, behind a note that needs no check. A search that
    // stopped at the first write would miss it and fail the rows marked true. The last row pairs
    // the note with another unchecked path, so it must come back without a check.
    const std::vector<cloud::Write> writes = {
        cloud::Write{cloud::Write::Kind::Set, Path::parse("acme.com/notes/n1"), {}, {}},
        cloud::Write{cloud::Write::Kind::Set, Path::parse(c.path), {}, {}}};
    // Only the presence of a check is tested: an empty one converts to false. What a check decides
    // is covered by the commit verdicts above.
    EXPECT_EQ(static_cast<bool>(rules.commitCheck(caller, writes)), c.checked) << c.path;
  }
}

}  // namespace
}  // namespace kovrel::server::testing
