// Group chats: a group's record, its messages and typing markers, read by its members and
// written as the creation dialog, the chat page and its read marks write them.

#include "rules_cases.h"

namespace kovrel::server::testing {
namespace {

using cloud::List;
using cloud::Map;
using cloud::Path;
using cloud::Query;
using cloud::Timestamp;

// Of these operators, only kHas on members with the caller's own uid opens the list of groups;
// kLacks and kEq serve the refused variants and the filters that may accompany it.
constexpr auto kHas = cloud::Filter::Op::ArrayContains;
constexpr auto kLacks = cloud::Filter::Op::ArrayLacks;
constexpr auto kEq = cloud::Filter::Op::Equal;

// The three paths belong together: the id g1 and the name "Team A" in the message and typing paths
// must match the record that company() stores at kGroup.
const std::string kGroup = "acme.com/group_chat_name/grp_uids/g1";
const std::string kMessages = "acme.com/group_chats/Team A/g1/messages";
const std::string kTyping = "acme.com/group_chats/Team A/g1/typing";

// The callers are uid-1 (callerOf); uid-2 and uid-3 are colleagues, uid-9 is of another company.
// g1 is uid-1's group with uid-2, g2 a group of the two colleagues without uid-1.
std::vector<cloud::Document> company() {
  // The order matters: CreationAndMemberAdditionOnTheStoredState takes g1 and g2 by their
  // positions, 4 and 5, so new documents belong at the end. uid-9 has a record only under
  // other.org, and uid-7, used below, has none.
  return {
      docAt("acme.com/users/uids/uid-1", {{"email", "ann@acme.com"}}),
      docAt("acme.com/users/uids/uid-2", {{"email", "bob@acme.com"}}),
      docAt("acme.com/users/uids/uid-3", {{"email", "cy@acme.com"}}),
      docAt("other.org/users/uids/uid-9", {{"email", "eve@other.org"}}),
      docAt(kGroup, {{"groupName", "Team A"}, {"members", List{"uid-2", "uid-1"}}, {"createdBy", "uid-1"},
                     {"createdAt", Timestamp{1}}}),
      docAt("acme.com/group_chat_name/grp_uids/g2", {{"groupName", "Others"}, {"members", List{"uid-2", "uid-3"}},
                                                     {"createdBy", "uid-2"}, {"createdAt", Timestamp{1}}}),
  };
}

// Builds a new view on each call, keyed by the full path, as the store from which the rules look
// up a group's members.
std::shared_ptr<ReadView> stored() {
  auto view = std::make_shared<MemoryView>();
  for (auto& doc : company()) view->documents[doc.path.str()] = doc;
  return view;
}

Query groupsWith(std::vector<cloud::Filter> filters, const std::string& collection = "acme.com/group_chat_name/grp_uids") {
  auto q = Query::of(Path::parse(collection));
  q.filters = std::move(filters);
  return q;
}

// Two kinds of evidence decide here. For a single group, a message or a marker, the stored group
// record must hold the caller's uid. For a list of groups, the query's own filters must prove that
// each result would hold it, so the stored groups do not matter.
TEST(GroupRules, MembersReadTheirGroupsAndTheirMessagesAndNothingAroundThem) {
  // No message is stored in company(), yet reading m1 of the caller's group is allowed: the
  // verdict comes from the group's record. For g3 there is no record, so both the group and its
  // messages are refused. The filters are matched strictly: array-contains on members with uid-1
  // passes, also beside a filter on groupName, while the same value on another field, another uid
  // on members, or equality with the whole list does not.
  expectVerdicts(
      {
          {"get own group", "ann@acme.com", [](auto& r, auto& c) { get(r, c, kGroup); }, true},
          {"get a group without the caller", "ann@acme.com",
           [](auto& r, auto& c) { get(r, c, "acme.com/group_chat_name/grp_uids/g2"); }, false},
          {"get a missing group", "ann@acme.com",
           [](auto& r, auto& c) { get(r, c, "acme.com/group_chat_name/grp_uids/g3"); }, false},
          {"get a group of another company under the same uid", "eve@other.org",
           [](auto& r, auto& c) { get(r, c, kGroup); }, false},

          {"list the groups holding the caller", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, groupsWith({{"members", kHas, "uid-1"}})); }, true},
          {"list them by name too", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, groupsWith({{"groupName", kEq, "Team A"}, {"members", kHas, "uid-1"}})); },
           true},
          {"list every group", "ann@acme.com", [](auto& r, auto& c) { query(r, c, groupsWith({})); }, false},
          {"list another member's groups", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, groupsWith({{"members", kHas, "uid-2"}})); }, false},
          {"list the groups without the caller", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, groupsWith({{"members", kLacks, "uid-1"}})); }, false},
          {"list by the whole members list", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, groupsWith({{"members", kEq, List{"uid-1"}}})); }, false},
          {"list by another list holding the caller", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, groupsWith({{"readers", kHas, "uid-1"}})); }, false},
          {"list another company's groups", "ann@acme.com",
           [](auto& r, auto& c) {
             // The filter is the one that passes at home, so only the company in the path can
             // cause the refusal.
             query(r, c, groupsWith({{"members", kHas, "uid-1"}}, "other.org/group_chat_name/grp_uids"));
           },
           false},

          {"get a message of own group", "ann@acme.com", [](auto& r, auto& c) { get(r, c, kMessages + "/m1"); }, true},
          {"list the messages of own group", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, Query::of(Path::parse(kMessages))); }, true},
          {"list the messages of own group the caller has not read", "ann@acme.com",
           [](auto& r, auto& c) {
             // A further filter only narrows a list the caller may read anyway, so it does not
             // change the verdict.
             Query unread = Query::of(Path::parse(kMessages));
             unread.filters = {{"readBy", kLacks, "ann@acme.com"}};
             query(r, c, unread);
           },
           true},
          {"list the unread messages of a group without the caller", "ann@acme.com",
           [](auto& r, auto& c) {
             // The same filter on g2, whose members are uid-2 and uid-3: it says nothing about
             // membership and opens nothing.
             Query unread = Query::of(Path::parse("acme.com/group_chats/Others/g2/messages"));
             unread.filters = {{"readBy", kLacks, "ann@acme.com"}};
             query(r, c, unread);
           },
           false},
          {"list a group's messages under another name", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("acme.com/group_chats/Team B/g1/messages"))); },
           false},
          {"list the messages of a group without the caller", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("acme.com/group_chats/Others/g2/messages"))); },
           false},
          {"get a message of a missing group", "ann@acme.com",
           [](auto& r, auto& c) { get(r, c, "acme.com/group_chats/Team A/g3/messages/m1"); }, false},
          {"list the markers of own group", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, Query::of(Path::parse(kTyping))); }, true},
          {"get a marker of a group without the caller", "ann@acme.com",
           [](auto& r, auto& c) { get(r, c, "acme.com/group_chats/Others/g2/typing/uid-2"); }, false},

          {"get the document above the messages", "ann@acme.com",
           [](auto& r, auto& c) { get(r, c, "acme.com/group_chats/Team A/g1"); }, false},
          {"list the groups' names", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("acme.com/group_chats/Team A"))); }, false},
          {"list beside the messages", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, Query::of(Path::parse("acme.com/group_chats/Team A/g1/files"))); },
           false},
          {"list under a group record", "ann@acme.com",
           [](auto& r, auto& c) { query(r, c, Query::of(Path::parse(kGroup + "/notes"))); }, false},
      },
      stored());

  // Without the store to read the members from, nobody reads a group.
  expectVerdicts({{"get own group without a store", "ann@acme.com", [](auto& r, auto& c) { get(r, c, kGroup); }, false}});
}

// No store is given, so these verdicts rest on the path and the kind of write alone. Adding a
// group passes at this stage; whether its fields are acceptable is decided against the stored
// state, which the next two tests cover.
TEST(GroupRules, WritesThatTheirRecordsNeverTake) {
  using Kind = cloud::Write::Kind;
  // A marker's last segment must be the caller's uid: uid-1 may set and delete its own, but not
  // touch uid-2's. Group records and messages can never be deleted, whoever asks. Under
  // group_chat_name only grp_uids takes records, so names/g1 is refused.
  expectVerdicts({
      {"add a group", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {kGroup}); }, true},
      {"delete a group", "ann@acme.com", [](auto& r, auto& c) { writeKind(r, c, Kind::Delete, kGroup); }, false},
      {"add a group to another company", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"other.org/group_chat_name/grp_uids/g1"}); }, false},
      {"delete a message", "ann@acme.com", [](auto& r, auto& c) { writeKind(r, c, Kind::Delete, kMessages + "/m1"); },
       false},
      {"set own marker", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {kTyping + "/uid-1"}); }, true},
      {"delete own marker", "ann@acme.com", [](auto& r, auto& c) { writeKind(r, c, Kind::Delete, kTyping + "/uid-1"); },
       true},
      {"set another member's marker", "ann@acme.com", [](auto& r, auto& c) { write(r, c, {kTyping + "/uid-2"}); },
       false},
      {"write the document above the messages", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/group_chats/Team A/g1"}); }, false},
      {"write beside the group records", "ann@acme.com",
       [](auto& r, auto& c) { write(r, c, {"acme.com/group_chat_name/names/g1"}); }, false},
  });
}

// A case gives a path, the document before and after the write, the other stored documents and the
// verdict. An empty "before" is a creation and an empty "after" a deletion. The refused cases
// mostly differ from an accepted one in a single value, so that a failure points at one rule.
TEST(GroupRules, CreationAndMemberAdditionOnTheStoredState) {
  // company() stores nothing at g9, so writes to it are creations.
  const std::string fresh = "acme.com/group_chat_name/grp_uids/g9";
  // A group that passes as it stands, with exactly the four keys a record may have. The creation
  // cases below vary it one key at a time.
  const Map group{{"groupName", "Team"}, {"members", List{"uid-2", "uid-1"}}, {"createdAt", Timestamp{5}},
                  {"createdBy", "uid-1"}};
  // Takes the fields by value, so each case changes its own copy and the base stays intact. A key
  // that is not there yet is added, which is how the cases with a surplus key are made.
  auto with = [](Map fields, const char* key, cloud::Value value) {
    fields[key] = std::move(value);
    return fields;
  };
  auto without = [](Map fields, const char* key) {
    fields.erase(key);
    return fields;
  };
  // Copies the fields from the same data the cases are judged against, so "before" agrees with the
  // stored record.
  const Map g1 = company()[4].fields;
  const Map g2 = company()[5].fields;

  struct Named {
    const char* name;
    bool allowed;
  };
  // On creation the caller must be the creator and among the members, and each member needs a
  // record in the company: uid-9 has one elsewhere and uid-7 none. A repeated uid is accepted.
  // Afterwards only the creator may change the group, and only by appending: the old list must
  // stay as the start of the new one. From uid-2, uid-1 the list may become uid-2, uid-1, uid-3,
  // but not uid-1, uid-2, nor uid-1 alone. g2 was created by uid-2, so uid-1 cannot append there.
  std::vector<CommitCase> cases = {
      {"the creation dialog's group", fresh, std::nullopt, group, company(), true},
      {"the creator ticked himself", fresh, std::nullopt, with(group, "members", List{"uid-1", "uid-2", "uid-1"}),
       company(), true},
      {"the caller alone", fresh, std::nullopt, with(group, "members", List{"uid-1"}), company(), true},
      {"created by another", fresh, std::nullopt, with(group, "createdBy", "uid-2"), company(), false},
      {"members without the caller", fresh, std::nullopt, with(group, "members", List{"uid-2", "uid-3"}), company(),
       false},
      {"a member of another company", fresh, std::nullopt, with(group, "members", List{"uid-9", "uid-1"}), company(),
       false},
      {"a member without a record", fresh, std::nullopt, with(group, "members", List{"uid-7", "uid-1"}), company(),
       false},
      {"a member that is no uid", fresh, std::nullopt, with(group, "members", List{"uid-1", 2}), company(), false},
      {"members not a list", fresh, std::nullopt, with(group, "members", "uid-1"), company(), false},
      {"createdAt not a time", fresh, std::nullopt, with(group, "createdAt", "now"), company(), false},
      {"no createdAt", fresh, std::nullopt, without(group, "createdAt"), company(), false},
      {"a key beside the four", fresh, std::nullopt, with(group, "admins", List{"uid-1"}), company(), false},
      {"never deleted", kGroup, g1, std::nullopt, company(), false},

      {"the creator appends a colleague", kGroup, g1, with(g1, "members", List{"uid-2", "uid-1", "uid-3"}), company(),
       true},
      {"the creator appends nobody", kGroup, g1, g1, company(), true},
      {"another member appends", "acme.com/group_chat_name/grp_uids/g2", g2,
       with(g2, "members", List{"uid-2", "uid-3", "uid-1"}), company(), false},
      {"the creator removes a member", kGroup, g1, with(g1, "members", List{"uid-1"}), company(), false},
      {"the creator reorders the members", kGroup, g1, with(g1, "members", List{"uid-1", "uid-2"}), company(), false},
      {"the creator appends another company's user", kGroup, g1, with(g1, "members", List{"uid-2", "uid-1", "uid-9"}),
       company(), false},
      {"the creator renames the group", kGroup, g1, with(g1, "groupName", "Team B"), company(), false},
      {"the creator hands the group on", kGroup, g1, with(g1, "createdBy", "uid-2"), company(), false},
      {"the creator adds a key", kGroup, g1, with(g1, "topic", "x"), company(), false},
  };
  // The name is one path segment that the chat page can use; spaces only are a name.
  for (const auto& [name, allowed] : std::vector<Named>{{"   ", true},
                                                        {"Ünïcode ✓", true},
                                                        {"", false},
                                                        {"a/b", false},
                                                        {"a\\b", false},
                                                        {"why?", false},
                                                        {".", false},
                                                        {"..", false},
                                                        {"tab\there", false},
                                                        {"del\x7f", false}}) {
    // The name under test doubles as the label of its case. It becomes a segment of the message
    // path, as "Team A" does in kMessages, so a slash would split it in two; in a URL a question
    // mark would start the query, and "." and ".." would be resolved away.
    cases.push_back({name, fresh, std::nullopt, with(group, "groupName", name), company(), allowed});
  }
  // Stands outside the loop because the table holds only text, and this name is a number.
  cases.push_back({"a name that is no text", fresh, std::nullopt, with(group, "groupName", 7), company(), false});
  // The caller is uid-1, the creator of g1 and of the base group.
  expectCommitVerdicts(callerOf("ann@acme.com"), cases);
}

// A message is written once by its sender and afterwards changes only by read marks, each reader
// adding their own address; a marker comes and goes with its owner. Both depend on the group
// record stored in company(), found through the id in the path and checked against the name there.
TEST(GroupRules, MessagesAndMarkersOnTheStoredState) {
  const std::string message = kMessages + "/m1";
  // Sent by the caller, and without readBy, as a new message has to be.
  const Map sent{{"text", "hi"}, {"sender", "ann@acme.com"}, {"timestamp", Timestamp{9}}};
  // Already sent by a colleague, this is the "before" state of the read mark, edit and delete
  // cases.
  const Map fromBob{{"text", "yo"}, {"sender", "bob@acme.com"}, {"timestamp", Timestamp{9}}};
  // Replaces the whole list, so a case states the exact result of a write and not the step that
  // led to it.
  auto readBy = [](Map fields, List readers) {
    fields["readBy"] = std::move(readers);
    return fields;
  };
  // Kept apart from fromBob so that the edit can be tried both alone and together with a valid
  // read mark; the mark must not carry the edit through.
  Map edited = fromBob;
  edited["text"] = "edited";

  expectCommitVerdicts(
      callerOf("ann@acme.com"),
      {
          {"a member sends", message, std::nullopt, sent, company(), true},
          {"sent under another's address", message, std::nullopt, fromBob, company(), false},
          {"sent under the address in other letter case", message, std::nullopt,
           Map{{"text", "hi"}, {"sender", "Ann@acme.com"}}, company(), false},
          {"sent already read", message, std::nullopt, readBy(sent, {"ann@acme.com"}), company(), false},
          {"sent to a group without the caller", "acme.com/group_chats/Others/g2/messages/m1", std::nullopt, sent,
           company(), false},
          {"sent under another name of the group", "acme.com/group_chats/Team B/g1/messages/m1", std::nullopt, sent,
           company(), false},
          {"sent to a group of another company", "other.org/group_chats/Team A/g1/messages/m1", std::nullopt, sent,
           company(), false},

          {"the first read mark", message, fromBob, readBy(fromBob, {"ann@acme.com"}), company(), true},
          {"a read mark after another's", message, readBy(fromBob, {"bob@acme.com"}),
           readBy(fromBob, {"bob@acme.com", "ann@acme.com"}), company(), true},
          {"a read mark that is there already", message, readBy(fromBob, {"ann@acme.com"}),
           readBy(fromBob, {"ann@acme.com"}), company(), true},
          {"a read mark for another", message, fromBob, readBy(fromBob, {"cy@acme.com"}), company(), false},
          {"two read marks at once", message, fromBob, readBy(fromBob, {"ann@acme.com", "cy@acme.com"}), company(),
           false},
          {"a second read mark of one reader", message, readBy(fromBob, {"ann@acme.com"}),
           readBy(fromBob, {"ann@acme.com", "ann@acme.com"}), company(), false},
          {"another's read mark dropped", message, readBy(fromBob, {"bob@acme.com"}), readBy(fromBob, {"ann@acme.com"}),
           company(), false},
          {"the text edited with a read mark", message, fromBob, readBy(edited, {"ann@acme.com"}), company(), false},
          {"the text edited", message, fromBob, edited, company(), false},
          {"a message deleted", message, fromBob, std::nullopt, company(), false},

          {"a member types", kTyping + "/uid-1", std::nullopt, Map{{"firstName", "Ann"}}, company(), true},
          {"a member stops typing", kTyping + "/uid-1", Map{{"firstName", "Ann"}}, std::nullopt, company(), true},
          {"typing in a group without the caller", "acme.com/group_chats/Others/g2/typing/uid-1", std::nullopt,
           Map{{"firstName", "Ann"}}, company(), false},
      });
}

}  // namespace
}  // namespace kovrel::server::testing
