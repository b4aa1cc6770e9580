/*
 * Checks how addresses, ids and account details become document paths and key-value maps, and how
 * such maps are read back. Nothing here starts a server or a window: the cases compare plain
 * values in memory. Writers are held to their exact keys, by comparing a whole map or through
 * keysOf, because a missing or extra key changes what is stored. Readers get the output of their
 * own writer first and then maps with missing keys, nulls and values of the wrong kind. One sample
 * account feeds the user record and registration cases, and its mixed-case address shows where
 * capitals are kept and where they are lowered.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "records/contact_entry.h"
#include "records/domain_rules.h"
#include "records/group_record.h"
#include "records/paths.h"
#include "records/registration_entry.h"
#include "records/user_record.h"

namespace kovrel::app::records {
namespace {

using cloud::Map;
using cloud::Value;

// Reduces a map to its keys, so a test can pin down exactly which ones are written and check just
// the values that matter.
std::set<std::string> keysOf(const Map& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

// The values are given by position, so their order must follow the fields of NewAccount. The empty
// text is the middle name and the closing true comes back as isAdmin.
const NewAccount kAccount{QStringLiteral("u1"),  QStringLiteral("Ann@Acme.com"),    QStringLiteral("Ann"),
                          QStringLiteral("Lee"), QString(),                         QStringLiteral("+15551234567"),
                          QStringLiteral("Canada - CA"), true};

TEST(RecordPathsTest, EveryCompanyRecordLivesUnderTheLowerCasedDomainOfItsAddress) {
  // emailDomain keeps the capitals as typed. Lowering happens in the path functions, so code that
  // uses the bare domain as a key has to lower it itself.
  EXPECT_EQ(emailDomain(QStringLiteral("Ann@Acme.CO.uk")), QStringLiteral("Acme.CO.uk"));
  EXPECT_EQ(emailDomain(QStringLiteral("a@b@acme.com")), QStringLiteral("acme.com"));
  // Without an "@" the whole text counts as the domain; there is no error and no empty result.
  EXPECT_EQ(emailDomain(QStringLiteral("no-at")), QStringLiteral("no-at"));

  // A subdomain is part of the root: sales.acme.co.uk is a company of its own here and is not
  // folded into acme.co.uk.
  const QString email = QStringLiteral("Ann@Sales.Acme.CO.uk");
  EXPECT_EQ(userRecordPath(QStringLiteral("u1"), email), QStringLiteral("sales.acme.co.uk/users/uids/u1"));
  EXPECT_EQ(userRecordsPath(email), QStringLiteral("sales.acme.co.uk/users/uids"));
  // The first id and the address belong to the owner of the list, the last id to the contact. The
  // entry therefore lies below the owner's record, even when the contact is from another company.
  EXPECT_EQ(contactEntryPath(QStringLiteral("u1"), email, QStringLiteral("u2")),
            QStringLiteral("sales.acme.co.uk/users/uids/u1/addedUsers/u2"));
  EXPECT_EQ(contactListPath(QStringLiteral("u1"), email), QStringLiteral("sales.acme.co.uk/users/uids/u1/addedUsers"));
  EXPECT_EQ(domainRulesPath(email), QStringLiteral("master_admin_control/sales.acme.co.uk"));
  // This path takes no address: the entries of all companies share one collection.
  EXPECT_EQ(registrationEntriesPath(), QStringLiteral("users"));

  // Capitals beyond ASCII are lower-cased too, as the server's rules lower-case them.
  EXPECT_EQ(userRecordPath(QStringLiteral("u1"), QStringLiteral("Jo@ÖL.Example")), QStringLiteral("öl.example/users/uids/u1"));
}

// The ids are sorted before they are joined, so both sides of a chat arrive at the same room
// without asking each other.
TEST(RecordPathsTest, ARoomIsNamedByItsTwoUsersInEitherOrder) {
  EXPECT_EQ(chatRoomId(QStringLiteral("bob"), QStringLiteral("ann")), QStringLiteral("ann_bob"));
  EXPECT_EQ(chatRoomId(QStringLiteral("ann"), QStringLiteral("bob")), QStringLiteral("ann_bob"));
  // As strings: "B" sorts before "a", "10" before "9".
  EXPECT_EQ(chatRoomId(QStringLiteral("a1"), QStringLiteral("B2")), QStringLiteral("B2_a1"));
  EXPECT_EQ(chatRoomId(QStringLiteral("9"), QStringLiteral("10")), QStringLiteral("10_9"));
  // A company's room sits under the domain of the given address, while a shared room has no domain
  // in its path, as its two users would each name a different one.
  EXPECT_EQ(chatRoomPath(QStringLiteral("ann@Acme.com"), QStringLiteral("a_b")), QStringLiteral("acme.com/chats/a_b"));
  EXPECT_EQ(sharedChatRoomPath(QStringLiteral("a_b")), QStringLiteral("shared_chats/chats/a_b"));
}

TEST(UserRecordTest, WritesHoldExactlyTheirKeysAndKeepTheTypedAddress) {
  const auto self = UserRecord::selfRegistered(kAccount, QStringLiteral("tok"), cloud::Timestamp{42}, cloud::GeoPoint{1.5, -2});
  // The whole map is compared, so the unused token slots must be present as nulls and not left
  // out, and the address must keep its capitals.
  EXPECT_EQ(self, (Map{{"uid", "u1"},
                       {"email", "Ann@Acme.com"},
                       {"firstName", "Ann"},
                       {"lastName", "Lee"},
                       {"middleName", ""},
                       {"mobile", "+15551234567"},
                       {"fcmToken1", "tok"},
                       {"fcmToken2", nullptr},
                       {"fcmToken3", nullptr},
                       {"isAdmin", true},
                       {"country", "Canada - CA"},
                       {"lastLogin", cloud::Timestamp{42}},
                       {"status", "active"},
                       {"location", cloud::GeoPoint{1.5, -2}}}));

  const auto byAdmin = UserRecord::administratorCreated(kAccount, cloud::Timestamp{42});
  // An account made by an administrator has a single fcmToken instead of three numbered slots, and
  // no location: 11 keys against the 14 above.
  EXPECT_EQ(keysOf(byAdmin), (std::set<std::string>{"uid", "email", "firstName", "lastName", "middleName", "mobile",
                                                     "fcmToken", "isAdmin", "country", "lastLogin", "status"}));
  EXPECT_EQ(byAdmin.at("status"), Value("inactive"));
  EXPECT_EQ(byAdmin.at("fcmToken"), Value(nullptr));

  // The other two slots are written as null on purpose. Left out, they would keep their old tokens
  // when this map is applied as an update.
  EXPECT_EQ(UserRecord::tokenOnly(QStringLiteral("tok")), (Map{{"fcmToken1", "tok"}, {"fcmToken2", nullptr}, {"fcmToken3", nullptr}}));
  // A status update also moves lastLogin, whereas statusOnly leaves that time as it was.
  EXPECT_EQ(UserRecord::statusUpdate(QStringLiteral("away"), cloud::Timestamp{7}),
            (Map{{"status", "away"}, {"lastLogin", cloud::Timestamp{7}}}));
  EXPECT_EQ(UserRecord::statusOnly(QStringLiteral("online")), (Map{{"status", "online"}}));
  EXPECT_EQ(UserRecord::passwordChanged(cloud::Timestamp{9}), (Map{{"lastPasswordChange", cloud::Timestamp{9}}}));
}

TEST(UserRecordTest, ReadsAsItsReadersDo) {
  const UserRecord full = UserRecord::fromMap(QStringLiteral("u1"), UserRecord::selfRegistered(kAccount, QStringLiteral("tok"),
                                                                                               cloud::Timestamp{42}, {}));
  EXPECT_EQ(full.uid, QStringLiteral("u1"));
  EXPECT_EQ(full.email, QStringLiteral("Ann@Acme.com"));
  EXPECT_EQ(full.firstName, QStringLiteral("Ann"));
  EXPECT_EQ(full.middleName, QString());
  EXPECT_EQ(full.status, QStringLiteral("active"));
  EXPECT_TRUE(full.isAdmin);
  // Self-registration does not write isMaster at all, so this reads a missing key.
  EXPECT_FALSE(full.isMaster);

  // Missing keys, nulls and values of another kind read as absent or false.
  const UserRecord odd = UserRecord::fromMap(
      QStringLiteral("u2"), Map{{"firstName", 3}, {"isAdmin", "true"}, {"isMaster", nullptr}, {"status", Value(true)}});
  // Absent is nullopt and not an empty text, so readers can tell a missing name from one left
  // blank.
  EXPECT_EQ(odd.firstName, std::nullopt);
  EXPECT_EQ(odd.email, std::nullopt);
  // The text "true" does not make anyone an administrator; it takes a real bool.
  EXPECT_FALSE(odd.isAdmin);
  EXPECT_FALSE(odd.isMaster);
  EXPECT_EQ(odd.status, std::nullopt);
}

// updateFrom is called on the new slots and given the old ones. Swapping the two would write the
// old tokens back.
TEST(TokenSlotsTest, TheUpdateWritesOnlyTheSlotsThatChange) {
  const TokenSlots before{{QStringLiteral("a"), std::nullopt, std::nullopt}};
  const TokenSlots second{{QStringLiteral("a"), QStringLiteral("b"), std::nullopt}};
  // Slot 1 holds "a" on both sides and is left out; slot 2 goes from empty to "b" and is the one
  // key written.
  EXPECT_EQ(second.updateFrom(before), (Map{{"fcmToken2", "b"}}));
  const TokenSlots rotated{{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}};
  const TokenSlots full{{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}};
  // Slots are compared by position, not by content. Dropping "a" and adding "d" shifts "b" and "c"
  // one place down, so all three keys have to be written.
  EXPECT_EQ(rotated.updateFrom(full), (Map{{"fcmToken1", "b"}, {"fcmToken2", "c"}, {"fcmToken3", "d"}}));
  // A slot that becomes empty is written as null, since leaving its key out would mean unchanged.
  EXPECT_EQ(before.updateFrom(second), (Map{{"fcmToken2", nullptr}}));
  EXPECT_TRUE(full.updateFrom(full).empty());
}

TEST(ContactEntryTest, WritesItsKeysAndSkipsEntriesWithoutAnAddress) {
  // lastName is not set here and must not show up in the map. Unlike the token slots of a user
  // record, unset fields are left out and not written as null.
  const ContactEntry entry{.uid = "u2", .email = "Bob@x.example", .firstName = "Bob", .domain = "x.example"};
  EXPECT_EQ(entry.toMap(), (Map{{"uid", "u2"}, {"email", "Bob@x.example"}, {"firstName", "Bob"}, {"domain", "x.example"}}));
  EXPECT_EQ(ContactEntry::fromMap(QStringLiteral("u2"), entry.toMap()), entry);
  // The document id names the contact, whatever `uid` says.
  EXPECT_EQ(ContactEntry::fromMap(QStringLiteral("u3"), entry.toMap())->uid, QStringLiteral("u3"));
  // An entry needs a text under email. Without one the whole entry is dropped and not returned
  // half filled, and the number in the next check counts as no address too.
  EXPECT_EQ(ContactEntry::fromMap(QStringLiteral("u2"), Map{{"firstName", "Bob"}}), std::nullopt);
  EXPECT_EQ(ContactEntry::fromMap(QStringLiteral("u2"), Map{{"email", 5}}), std::nullopt);
}

TEST(DomainRulesTest, RegistrationWritesTheDefaultsWithTheirValueKinds) {
  // Integers stay integers, the date is null and the switch a bool: peers read them so.
  EXPECT_EQ(DomainRules::registrationDefaults().toMap(), (Map{{"max_user_allowed", 10},
                                                              {"inactive_time", 30},
                                                              {"away_time", 30},
                                                              {"block_account_date", nullptr},
                                                              {"data_storage_allowed", 1000},
                                                              {"crossDomainMessaging", true}}));
  const DomainRules read = DomainRules::fromMap(DomainRules::registrationDefaults().toMap());
  EXPECT_EQ(read.awayTime, 30);
  EXPECT_EQ(read.inactiveTime, 30);
  EXPECT_EQ(read.maxUserAllowed, 10);
  EXPECT_TRUE(read.crossDomainMessaging);
  EXPECT_NO_THROW(read.requireValidMinutes());
}

// Reading never throws for bad minutes: fromMap leaves the field empty and keeps the first problem
// as text, and requireValidMinutes turns that text into an exception. Code that needs other rules
// can thus still read them.
TEST(DomainRulesTest, MinutesThatAreNotWholeNumbersAreAProblemOnlyForTheirReaders) {
  struct Case {
    Map data;
    std::optional<int> away;
    std::optional<int> inactive;
    std::optional<std::string> problem;
  };
  // A missing key and a null are no problem, and zero is a valid number of minutes. In the third
  // row both values are bad, "ten" and 2.5, yet only away_time is reported as it is checked first.
  // In the last row the good value 3 is kept beside the rejected -1.
  const Case cases[] = {
      {{{"away_time", 5}}, 5, std::nullopt, std::nullopt},
      {{{"away_time", nullptr}, {"inactive_time", 0}}, std::nullopt, 0, std::nullopt},
      {{{"away_time", "ten"}, {"inactive_time", 2.5}}, std::nullopt, std::nullopt,
       "away_time is not a whole number of minutes: ten"},
      {{{"away_time", 3}, {"inactive_time", -1}}, 3, std::nullopt, "inactive_time is not a whole number of minutes: -1"},
  };
  for (const auto& c : cases) {
    const DomainRules rules = DomainRules::fromMap(c.data);
    EXPECT_EQ(rules.awayTime, c.away);
    EXPECT_EQ(rules.inactiveTime, c.inactive);
    EXPECT_EQ(rules.minutesProblem, c.problem);
    if (c.problem) {
      EXPECT_THROW(rules.requireValidMinutes(), std::invalid_argument);
    }
  }
  // The cross-domain switch is read whatever the minutes hold, and only true allows.
  EXPECT_TRUE(DomainRules::fromMap(Map{{"away_time", "ten"}, {"crossDomainMessaging", true}}).crossDomainMessaging);
  // The switch fails closed: a text in place of the bool reads as false and blocks messages
  // between companies.
  EXPECT_FALSE(DomainRules::fromMap(Map{{"crossDomainMessaging", "true"}}).crossDomainMessaging);
}

TEST(RegistrationEntryTest, TheEntryHoldsSevenTextsUnderItsCompanyRoot) {
  // The domain is derived from the address and lowered, while the address beside it stays as
  // typed. The names use underscores here, first_name against firstName in the user record, so the
  // two maps cannot stand in for each other.
  EXPECT_EQ(RegistrationEntry::of(kAccount).toMap(), (Map{{"email", "Ann@Acme.com"},
                                                          {"domain", "acme.com"},
                                                          {"first_name", "Ann"},
                                                          {"middle_name", ""},
                                                          {"last_name", "Lee"},
                                                          {"mobile", "+15551234567"},
                                                          {"country", "Canada - CA"}}));
  EXPECT_EQ(RegistrationEntry::fromMap(RegistrationEntry::of(kAccount).toMap()), RegistrationEntry::of(kAccount));
}

// A group's name is used unencoded as a path segment, so separators, "?", control characters and
// the two dot names are refused. Spaces, "&" and "#" pass, even a name of two spaces.
TEST(GroupRecordTest, AGroupsNameMustStandAsOneSegmentOfItsPaths) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {{"Sales", true},     {"  ", true},           {" Team A ", true}, {"Q&A #1", true},
                        {"", false},         {"a/b", false},         {"a\\b", false},    {"why?", false},
                        {".", false},        {"..", false},          {"tab\there", false}, {"line\nbreak", false}};
  for (const Case& c : cases) EXPECT_EQ(isGroupName(QString::fromUtf8(c.name)), c.valid) << c.name;

  const QString viewer = QStringLiteral("Ann@Acme.COM");
  EXPECT_EQ(groupRecordPath(viewer, QStringLiteral("g1")), QStringLiteral("acme.com/group_chat_name/grp_uids/g1"));
  // The spaces around the name stay in the path. Trimming them in one place only would send
  // readers and writers to different groups. The id after the name keeps groups of the same name
  // apart.
  EXPECT_EQ(groupMessagePath(viewer, QStringLiteral(" Team "), QStringLiteral("g1"), QStringLiteral("m1")),
            QStringLiteral("acme.com/group_chats/ Team /g1/messages/m1"));
  EXPECT_EQ(groupTypingMarkerPath(viewer, QStringLiteral("Team"), QStringLiteral("g1"), QStringLiteral("u1")),
            QStringLiteral("acme.com/group_chats/Team/g1/typing/u1"));
  // In storage the order is turned round: group_chats comes first and the company second, the
  // opposite of the document paths above.
  EXPECT_EQ(groupUploadsFolder(viewer, QStringLiteral("Team"), QStringLiteral("g1")),
            QStringLiteral("group_chats/acme.com/Team/g1/uploads"));
}

TEST(GroupRecordTest, MessagesHoldTheirKeysAndReadWithTheirDefaults) {
  const cloud::Timestamp now{1'700'000'000'000'000};
  const GroupFile pdf{QStringLiteral("http://h/f.pdf"), QStringLiteral("F.pdf"), QStringLiteral("application/pdf")};
  const Map reply = GroupMessage::textMessage(QStringLiteral(" hi "), QStringLiteral("ann@acme.com"), now, 0xFF112233u,
                                              QStringLiteral("Verdana"), QStringLiteral("m0"), pdf);
  EXPECT_EQ(keysOf(reply), (std::set<std::string>{"text", "sender", "timestamp", "color", "font", "repliedTo",
                                                   "fileUrl", "fileName", "fileType"}));
  // With its top byte set the colour is 4279312947, more than a signed 32-bit integer holds. It
  // has to be widened as an unsigned value, or it would be stored as a negative number.
  EXPECT_EQ(reply.at("color"), Value(std::int64_t{0xFF112233}));
  EXPECT_EQ(reply.at("text"), Value(" hi "));
  const GroupMessage read = GroupMessage::fromMap(QStringLiteral("m1"), reply);
  // The three file keys are gathered into one GroupFile again on reading.
  EXPECT_EQ(read.file, pdf);
  EXPECT_EQ(read.font, QStringLiteral("Verdana"));
  EXPECT_EQ(read.repliedTo, QStringLiteral("m0"));

  const Map plain = GroupMessage::textMessage(QStringLiteral("x"), QStringLiteral("ann@acme.com"), now,
                                              kDefaultGroupColor, QStringLiteral("Arial"), std::nullopt, {});
  // A plain message still carries the reply and file keys, with null in each.
  for (const char* key : {"repliedTo", "fileUrl", "fileName", "fileType"}) EXPECT_TRUE(plain.at(key).isNull()) << key;

  const Map file = GroupMessage::fileMessage(QStringLiteral("ann@acme.com"), now, QStringLiteral("http://h/a"),
                                             QStringLiteral("a.bin"), std::nullopt);
  // fileType is written even when the type is unknown, but colour, font and repliedTo are left
  // out, so the reader has to supply the defaults checked below.
  EXPECT_EQ(keysOf(file), (std::set<std::string>{"text", "sender", "timestamp", "fileUrl", "fileName", "fileType"}));
  const GroupMessage shown = GroupMessage::fromMap(QStringLiteral("m2"), file);
  EXPECT_EQ(shown.color, kDefaultGroupColor);
  EXPECT_EQ(shown.font, QStringLiteral("Arial"));
  EXPECT_TRUE(shown.readBy.isEmpty());
  EXPECT_FALSE(shown.isReadBy(QStringLiteral("ann@acme.com")));
  // A file with an address but no name still needs something to show, hence the fixed word.
  EXPECT_EQ(GroupMessage::fromMap(QStringLiteral("m3"), {{"fileUrl", "http://h/b"}}).shownFileName(),
            QStringLiteral("Unknown"));
}

TEST(GroupRecordTest, ARecordReadsItsMembersInOrderAndNeedsAName) {
  const Map created = GroupRecord::created(QStringLiteral("Team"), {QStringLiteral("u2"), QStringLiteral("u1")},
                                           QStringLiteral("u1"), cloud::Timestamp{5});
  EXPECT_EQ(keysOf(created), (std::set<std::string>{"groupName", "members", "createdAt", "createdBy"}));
  const auto group = GroupRecord::fromMap(QStringLiteral("g1"), created);
  ASSERT_TRUE(group);
  // The members keep the order they were given in, u2 before u1, although u1 is the creator;
  // nothing sorts them.
  EXPECT_EQ(group->members, (QStringList{QStringLiteral("u2"), QStringLiteral("u1")}));
  EXPECT_TRUE(group->hasMember(QStringLiteral("u1")));
  EXPECT_FALSE(group->hasMember(QStringLiteral("u3")));
  // Members alone do not make a group: without a name the record is not returned.
  EXPECT_FALSE(GroupRecord::fromMap(QStringLiteral("g2"), {{"members", cloud::List{"u1"}}}));
  // A member that is not a text is skipped and the rest of the list is kept, so one bad value does
  // not lose the group.
  EXPECT_EQ(GroupRecord::fromMap(QStringLiteral("g3"), {{"groupName", "T"}, {"members", cloud::List{"u1", 7}}})->members,
            QStringList{QStringLiteral("u1")});
  // The marker takes the first word of the full name, so "Ann Lee" becomes "Ann". An empty name
  // gives an empty text and not a missing key.
  EXPECT_EQ(GroupTypingMarker::forName(QStringLiteral("Ann Lee"))
                .at("firstName"), Value("Ann"));
  EXPECT_EQ(GroupTypingMarker::forName(QString()).at("firstName"), Value(""));
}

}  // namespace
}  // namespace kovrel::app::records
