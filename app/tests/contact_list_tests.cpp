// The home page's "Users" list against a real kovrel-cloud, with the contacts' own Apps sending
// the messages: its order, its rows (names, counts, previews, presence), what a row opens, and how
// many subscriptions it holds.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat_page.h"
#include "chat/cross_domain_chat_page.h"
#include "components/avatar.h"
#include "kovrel/toolkit/theme.h"
#include "pages/added_user_list.h"
#include "pages/contact_row.h"
#include "profile/profile_dialog.h"
#include "records/domain_rules.h"
#include "support/console_capture.h"
#include "support/home_fixture.h"
#include "support/operators.h"

namespace kovrel::app {
namespace {

using namespace std::chrono_literals;
using cloud::Map;
using cloud::Timestamp;
using testing::ConsoleCapture;
using testing::HomeTest;
using testing::Person;
using testing::run;
using testing::setKeyAsOperator;
using testing::waitUntil;

TEST(ContactPreview, FollowsItsTableCaseSensitively) {
  struct Case {
    const char* text;
    const char* preview;
  };
  const Case cases[] = {
      {"https://files.example/a/photo.jpg?token=1", "Image received"},
      {"http://x/a.jpeg", "Image received"},
      {"http://x/a.png", "Image received"},
      {"http://x/report.pdf", "PDF received"},
      {"http://x/deck.ppt", "PPT received"},
      {"http://x/deck.pptx", "PPT received"},
      {"http://x/letter.doc", "Document received"},
      {"http://x/letter.docx", "Document received"},
      {"http://x/archive.zip", "Attachment received"},
      {"http", "Attachment received"},
      // The tests are case-sensitive: capitals are neither a link nor a known kind.
      {"http://x/PHOTO.JPG", "Attachment received"},
      {"HTTP://x/photo.jpg", "HTTP://x/photo.jpg"},
      // Only a text that starts with the link counts as one.
      {"see http://x/a.png", "see http://x/a.png"},
      // A picture's name wins over a later document's: the first rule that matches.
      {"http://x/a.pdf.png", "Image received"},
      {"one two three four five six", "one two three four five..."},
      {"one two three four five", "one two three four five"},
      // Two blanks in a row make an empty word, which counts.
      {"a  b c d e", "a  b c d..."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(previewOf(QString::fromUtf8(c.text)), QString::fromUtf8(c.preview)) << c.text;
}

TEST(ContactOrder, NewestFirstAndTiesKeepTheirPlaces) {
  const auto t = [](std::int64_t micros) { return Timestamp{micros}; };
  // Two empty rooms (zero time) and two equal times keep the order given.
  EXPECT_EQ(orderByNewestMessage({t(0), t(5), t(0), t(3), t(5)}), (std::vector<std::size_t>{1, 4, 3, 0, 2}));
  EXPECT_TRUE(orderByNewestMessage({}).empty());
}

TEST(ContactRowTexts, NamesAndInitialsFromTheRecord) {
  EXPECT_EQ(contactDisplayName({{"firstName", "Bob"}, {"lastName", "Stone"}, {"email", "b@x.com"}}), "Bob Stone");
  EXPECT_EQ(contactDisplayName({{"firstName", "Bob"}, {"lastName", ""}, {"email", "b@x.com"}}), "Bob ");
  EXPECT_EQ(contactDisplayName({{"firstName", "Bob"}, {"email", "b@x.com"}}), "b@x.com");
  EXPECT_EQ(contactDisplayName({{"lastName", "Stone"}}), "Unknown");
  EXPECT_EQ(contactInitial({{"firstName", "dora"}}), "D");
  EXPECT_EQ(contactInitial({{"firstName", ""}}), "U");
  EXPECT_EQ(contactInitial({}), "U");
  EXPECT_EQ(contactInitial({{"firstName", "\xF0\x9D\x90\x80x"}}), QString::fromUtf8("\xF0\x9D\x90\x80"));  // a whole code point
}

class ContactListTest : public HomeTest {
 protected:
  static AddedUserList* usersOf(HomePage& page) { return page.addedUserList(); }

  // The rows' contacts, in the order shown, once the list shows exactly `count` rows.
  static std::vector<QString> shownOrder(HomePage& page, std::size_t count) {
    std::vector<QString> uids;
    const bool shown = waitUntil([&] {
      AddedUserList* list = page.addedUserList();
      if (!list || list->state() != AddedUserList::State::shown || list->rows().size() != count) return false;
      uids.clear();
      for (const ContactRow* row : list->rows()) uids.push_back(row->entry().uid);
      return true;
    });
    EXPECT_TRUE(shown) << "rows: " << (page.addedUserList() ? page.addedUserList()->rows().size() : 0);
    return uids;
  }

  // The contact's row; a contact without one fails the test.
  static ContactRow* rowOf(HomePage& page, const Person& contact) {
    for (ContactRow* row : page.addedUserList()->rows()) {
      if (row->entry().uid == contact.uid()) return row;
    }
    throw std::runtime_error("no row for " + contact.email().toStdString());
  }
};

TEST_F(ContactListTest, ContactsComeNewestConversationFirstWithEmptyRoomsAfterInListOrder) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}, {"isAdmin", true}});
  Person bob = colleague(QStringLiteral("bob"), {{"firstName", "Bob"}, {"lastName", "Stone"}});
  Person cy = colleague(QStringLiteral("cy"), {{"firstName", "Cy"}, {"lastName", "Moss"}});
  Person di = colleague(QStringLiteral("di"), {{"firstName", "Di"}, {"lastName", "Fenn"}});
  Person ed = colleague(QStringLiteral("ed"), {{"firstName", "Ed"}, {"lastName", "Lowe"}});
  for (const Person* contact : {&bob, &cy, &di, &ed}) addContact(ann, *contact);
  // An entry without an address is neither ordered nor shown.
  run(ann.app->database().doc(records::contactEntryPath(ann.uid(), ann.email(), QStringLiteral("ghost")))
          .set(Map{{"uid", "ghost"}, {"firstName", "Nobody"}}));
  send(bob, ann, QStringLiteral("older"), at(100));
  send(cy, ann, QStringLiteral("newer"), at(200));
  send(ann, cy, QStringLiteral("my answer is not for me to count"), at(150));

  ConsoleCapture console;
  HomePage& page = openHome(ann);
  EXPECT_EQ(usersOf(page)->message(), QStringLiteral("Loading..."));
  // Di and Ed have empty rooms: after the others, in the contact list's order (by id).
  std::vector<QString> empty{di.uid(), ed.uid()};
  std::sort(empty.begin(), empty.end());
  EXPECT_EQ(shownOrder(page, 4), (std::vector<QString>{cy.uid(), bob.uid(), empty[0], empty[1]}));
  EXPECT_TRUE(console.has("User document missing email field: ghost"));

  // A new message changes the counts, not the order; a refresh orders again.
  ContactRow* bobsRow = rowOf(page, bob);
  ASSERT_TRUE(waitUntil([&] { return bobsRow->unreadTotal() == 1; }));
  send(bob, ann, QStringLiteral("newest"), at(300));
  ASSERT_TRUE(waitUntil([&] { return bobsRow->unreadTotal() == 2; }));
  EXPECT_EQ(usersOf(page)->rows().front()->entry().uid, cy.uid());
  QTest::mouseClick(page.refreshButton(), Qt::LeftButton);
  EXPECT_EQ(shownOrder(page, 4), (std::vector<QString>{bob.uid(), cy.uid(), empty[0], empty[1]}));
}

TEST_F(ContactListTest, ARowShowsTheContactsRecordUnreadCountPreviewAndPresence) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}, {"isAdmin", true}});
  Person bob = colleague(QStringLiteral("bob"), {{"firstName", "Bob"}, {"lastName", "Stone"}, {"status", "away"},
                                                 {"mobile", "+15550001111"}});
  Person cy = colleague(QStringLiteral("cy"), {{"lastName", "Moss"}, {"status", "online"}});
  addContact(ann, bob);
  addContact(ann, cy);
  const QString first = send(bob, ann, QStringLiteral("one two three four five six seven"), at(10));
  const QString second = send(bob, ann, QStringLiteral("https://files.example/q3.pdf"), at(11));
  HomePage& page = openHome(ann);
  shownOrder(page, 2);
  ContactRow* bobsRow = rowOf(page, bob);
  ContactRow* cysRow = rowOf(page, cy);
  ASSERT_TRUE(waitUntil([&] { return bobsRow->unreadTotal() == 2 && cysRow->state() == ContactRow::State::shown; }));

  // Unread: yellow, the name bold and blue, the count and the preview of one of them.
  EXPECT_EQ(bobsRow->name(), QStringLiteral("Bob Stone"));
  EXPECT_TRUE(bobsRow->isHighlighted());
  EXPECT_TRUE(bobsRow->nameLabel()->font().bold());
  EXPECT_EQ(bobsRow->nameLabel()->palette().color(QPalette::WindowText), toolkit::theme::contacts::kUnreadName);
  const QString preview = std::min(first, second) == first ? QStringLiteral("one two three four five...")
                                                           : QStringLiteral("PDF received");
  EXPECT_EQ(bobsRow->subtitle(), QStringLiteral("Unread messages: 2\n") + preview);
  EXPECT_EQ(bobsRow->presence(), PresenceLight::away);
  EXPECT_EQ(bobsRow->presenceDot()->toolTip(), QStringLiteral("Away"));
  EXPECT_EQ(bobsRow->avatar()->initials(), QStringLiteral("B"));

  // Nothing unread: no subtitle, plain name; without a first name the address is the name.
  EXPECT_FALSE(cysRow->isHighlighted());
  EXPECT_FALSE(cysRow->nameLabel()->font().bold());
  EXPECT_EQ(cysRow->subtitle(), QString());
  EXPECT_EQ(cysRow->name(), cy.email());
  EXPECT_EQ(cysRow->avatar()->initials(), QStringLiteral("U"));
  EXPECT_EQ(cysRow->presenceDot()->toolTip(), QStringLiteral("Online"));

  // The record is followed: a status and a name change show at once.
  run(bob.app->database().doc(bob.recordPath()).update(Map{{"status", "offline"}, {"firstName", "Rob"}}));
  EXPECT_TRUE(waitUntil([&] { return bobsRow->presenceDot()->toolTip() == QStringLiteral("Offline"); }));
  EXPECT_EQ(bobsRow->name(), QStringLiteral("Rob Stone"));

  // Read marks bring the count down; at none the row is plain again.
  for (const QString& id : {first, second}) {
    run(ann.app->database().doc(records::chatRoomPath(ann.email(), records::chatRoomId(ann.uid(), bob.uid())) + '/' + id)
            .update(Map{{"isRead", true}}));
  }
  EXPECT_TRUE(waitUntil([&] { return bobsRow->unreadTotal() == 0; }));
  EXPECT_FALSE(bobsRow->isHighlighted());
  EXPECT_EQ(bobsRow->subtitle(), QString());

  // The info icon shows the record as the row has it.
  QTest::mouseClick(bobsRow->infoButton(), Qt::LeftButton);
  auto* dialog = page.window()->findChild<QDialog*>();
  ASSERT_NE(dialog, nullptr);
  QStringList lines;
  for (const QLabel* label : dialog->findChildren<QLabel*>()) lines << label->text();
  EXPECT_TRUE(lines.contains(QStringLiteral("Name: Rob Stone"))) << lines.join('|').toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("Email: ") + bob.email()));
  EXPECT_TRUE(lines.contains(QStringLiteral("Mobile: +15550001111")));
}

TEST_F(ContactListTest, OtherCompaniesAreListedByTheRuleAndEachRowOpensTheChatOfItsKind) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}, {"isAdmin", true}});
  Person bob = colleague(QStringLiteral("bob"), {{"firstName", "Bob"}, {"lastName", "Stone"}});
  // The own company's domain in capitals is the own company.
  Person dan = person(QStringLiteral("Dan@") + domain().toUpper(), {{"firstName", "Dan"}, {"lastName", "Hale"}});
  Person carol = person(QStringLiteral("carol@other-") + domain(),
                        {{"firstName", "Carol"}, {"lastName", "Reed"}, {"isAdmin", true}});
  for (const Person* contact : {&bob, &dan, &carol}) addContact(ann, *contact);

  // Without the rule, Carol is not listed.
  HomePage& before = openHome(ann);
  testing::settle(300ms);
  std::vector<QString> colleagues{bob.uid(), dan.uid()};
  std::sort(colleagues.begin(), colleagues.end());
  EXPECT_EQ(shownOrder(before, 2), colleagues);
  closeHome(before);

  run(ann.app->database().doc(records::domainRulesPath(ann.email())).set(Map{{records::kCrossDomainMessaging, true}}));
  HomePage& page = openHome(ann);
  ASSERT_TRUE(waitUntil([&] { return page.crossDomainMessaging(); }));
  shownOrder(page, 3);
  ContactRow* carolsRow = rowOf(page, carol);
  ASSERT_TRUE(waitUntil([&] { return carolsRow->state() == ContactRow::State::shown; }));
  EXPECT_EQ(carolsRow->name(), QStringLiteral("Carol Reed"));

  auto* stack = toolkit::PageStack::of(&page);
  ASSERT_NE(stack, nullptr);
  const auto openFrom = [&](const Person& contact) {
    ContactRow* row = rowOf(page, contact);
    EXPECT_TRUE(waitUntil([&] { return row->state() == ContactRow::State::shown; }));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 3, row->height() / 2));
    return stack->top();
  };
  for (const Person* colleague : {&bob, &dan}) {
    ConsoleCapture console;
    auto* chat = qobject_cast<ChatPage*>(openFrom(*colleague));
    ASSERT_NE(chat, nullptr) << colleague->email().toStdString();
    EXPECT_EQ(chat->receiverEmail(), colleague->email());
    EXPECT_EQ(chat->receiverId(), colleague->uid());
    EXPECT_FALSE(console.has("Navigating to CrossDomainChatPage"));
    stack->pop();
  }
  ConsoleCapture console;
  auto* crossChat = qobject_cast<CrossDomainChatPage*>(openFrom(carol));
  ASSERT_NE(crossChat, nullptr);
  EXPECT_EQ(crossChat->receiverEmail(), carol.email());
  EXPECT_EQ(crossChat->receiverId(), carol.uid());
  const auto& lines = console.lines();
  const auto navigating = std::find(lines.begin(), lines.end(), "Navigating to CrossDomainChatPage");
  ASSERT_NE(navigating, lines.end());
  EXPECT_NE(std::find(navigating, lines.end(), "Navigated to CrossDomainChatPage"), lines.end());
}

// A company's first user reaches the home page before the registration writes the company's
// rules: the page takes the rule once they exist, and only that once.
TEST_F(ContactListTest, RulesWrittenAfterThePageStartsStillListOtherCompanies) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}, {"isAdmin", true}});
  Person bob = colleague(QStringLiteral("bob"), {{"firstName", "Bob"}, {"lastName", "Stone"}});
  Person carol = person(QStringLiteral("carol@other-") + domain(),
                        {{"firstName", "Carol"}, {"lastName", "Reed"}, {"isAdmin", true}});
  for (const Person* contact : {&bob, &carol}) addContact(ann, *contact);

  HomePage& page = openHome(ann);
  EXPECT_EQ(shownOrder(page, 1), std::vector<QString>{bob.uid()});
  const auto rules = ann.app->database().doc(records::domainRulesPath(ann.email()));
  run(rules.set(Map{{records::kCrossDomainMessaging, true}}));
  ASSERT_TRUE(waitUntil([&] { return page.crossDomainMessaging(); }));
  shownOrder(page, 2);

  run(rules.set(Map{{records::kCrossDomainMessaging, false}}));
  testing::settle(300ms);
  EXPECT_TRUE(page.crossDomainMessaging());
}

TEST_F(ContactListTest, TheCountAddsBothRoomsAndThePreviewComesFromTheCompanysRoom) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}, {"isAdmin", true}});
  Person bob = colleague(QStringLiteral("bob"), {{"firstName", "Bob"}, {"lastName", "Stone"}});
  Person carol = person(QStringLiteral("carol@other-") + domain(),
                        {{"firstName", "Carol"}, {"lastName", "Reed"}, {"isAdmin", true}});
  // Both companies let their users chat with other companies.
  run(ann.app->database().doc(records::domainRulesPath(ann.email())).set(Map{{records::kCrossDomainMessaging, true}}));
  run(carol.app->database().doc(records::domainRulesPath(carol.email())).set(Map{{records::kCrossDomainMessaging, true}}));
  addContact(ann, bob);
  addContact(ann, carol);
  send(bob, ann, QStringLiteral("hello there"), at(1));
  send(bob, ann, QStringLiteral("hello there"), at(2));
  send(bob, ann, QStringLiteral("from the shared room"), at(3), true);
  send(carol, ann, QStringLiteral("across"), at(4), true);
  HomePage& page = openHome(ann);
  shownOrder(page, 2);
  ContactRow* bobsRow = rowOf(page, bob);
  ContactRow* carolsRow = rowOf(page, carol);
  ASSERT_TRUE(waitUntil([&] { return bobsRow->unreadTotal() == 3 && carolsRow->unreadTotal() == 1; }));
  EXPECT_EQ(bobsRow->subtitle(), QStringLiteral("Unread messages: 3\nhello there"));
  // Only the shared room holds Carol's: the count and an empty preview line.
  EXPECT_EQ(carolsRow->subtitle(), QStringLiteral("Unread messages: 1\n"));
  EXPECT_TRUE(carolsRow->isHighlighted());
}

// A room that cannot be read orders its contact as one without messages; the others still come
// in their order, and the list shows no error.
TEST_F(ContactListTest, ARoomThatCannotBeReadCountsAsEmpty) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}, {"isAdmin", true}});
  Person bob = colleague(QStringLiteral("bob"), {{"firstName", "Bob"}, {"lastName", "Stone"}});
  Person cy = colleague(QStringLiteral("cy"), {{"firstName", "Cy"}, {"lastName", "Moss"}});
  addContact(ann, bob);
  addContact(ann, cy);
  // An entry whose id is no user id: its room's name is no pair, and the server refuses it.
  run(ann.app->database().doc(records::contactEntryPath(ann.uid(), ann.email(), QStringLiteral("not_a_uid")))
          .set(Map{{"uid", "not_a_uid"}, {"email", cy.email().toStdString()}}));
  send(bob, ann, QStringLiteral("first"), at(10));
  send(cy, ann, QStringLiteral("second"), at(20));
  ConsoleCapture console;
  HomePage& page = openHome(ann);
  const auto order = shownOrder(page, 3);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], cy.uid());
  EXPECT_EQ(order[1], bob.uid());
  EXPECT_EQ(order[2], QStringLiteral("not_a_uid"));
  EXPECT_TRUE(console.hasPrefix("Latest Message Error: not_a_uid: "));
  EXPECT_FALSE(console.hasPrefix("Sorting Added Users Error: "));
  EXPECT_EQ(usersOf(page)->state(), AddedUserList::State::shown);
}

TEST_F(ContactListTest, RemoveTakesTheContactOutOfTheList) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}, {"isAdmin", true}});
  Person bob = colleague(QStringLiteral("bob"), {{"firstName", "Bob"}, {"lastName", "Stone"}});
  Person cy = colleague(QStringLiteral("cy"), {{"firstName", "Cy"}, {"lastName", "Moss"}});
  addContact(ann, bob);
  addContact(ann, cy);
  HomePage& page = openHome(ann);
  shownOrder(page, 2);
  ContactRow* bobsRow = rowOf(page, bob);
  ASSERT_TRUE(waitUntil([&] { return bobsRow->state() == ContactRow::State::shown; }));
  QTest::mouseClick(bobsRow->removeButton(), Qt::LeftButton);
  EXPECT_EQ(shownOrder(page, 1), (std::vector<QString>{cy.uid()}));
  const auto entry = run(ann.app->database().doc(records::contactEntryPath(ann.uid(), ann.email(), bob.uid())).get());
  EXPECT_FALSE(entry.exists());

  // The contact list's stream fails (the session ends under the page): "Error" in its place.
  ConsoleCapture console;
  run(ann.app->auth().signOut());
  EXPECT_TRUE(waitUntil([&] { return usersOf(page)->state() == AddedUserList::State::error; }));
  EXPECT_EQ(usersOf(page)->message(), QStringLiteral("Error"));
  EXPECT_TRUE(console.hasPrefix("Added User List Error: "));
}

TEST_F(ContactListTest, OnlyRowsNearTheVisiblePartFollowTheirRecordsAndClosingReleasesAll) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}, {"isAdmin", true}});
  constexpr int kContacts = 40;
  // More people than the registration's limit allows: the operators raise it.
  ASSERT_EQ(setKeyAsOperator(serverDataDir(), records::domainRulesPath(domain()), "max_user_allowed", "100"), 0);
  std::vector<Person> contacts;
  for (int i = 0; i < kContacts; ++i) {
    contacts.push_back(colleague(QStringLiteral("c%1").arg(i), {{"firstName", "C"}, {"lastName", std::to_string(i)}}));
    addContact(ann, contacts.back());
  }
  const std::size_t before = ann.app->database().listenerCount();
  // About four rows fit: one screen of them, and one above and below, are live.
  HomePage& page = openHome(ann, {700, 420});
  shownOrder(page, kContacts);
  AddedUserList* list = usersOf(page);
  const auto firstRowsShown = [&] {
    return waitUntil([&] { return list->rows().front()->state() == ContactRow::State::shown; });
  };
  ASSERT_TRUE(firstRowsShown());
  testing::settle(200ms);
  const int live = list->liveRowCount();
  EXPECT_GT(live, 0);
  EXPECT_LT(live, kContacts / 2);
  // The page's own: the contact list, its status light and three per live row (the company's
  // rules exist here, set above, so the page stopped following them once read).
  EXPECT_EQ(ann.app->database().listenerCount(), before + 2 + 3 * static_cast<std::size_t>(live));
  EXPECT_TRUE(list->rows().front()->isLive());
  EXPECT_FALSE(list->rows().back()->isLive());

  // Scrolled to the end: the last rows come alive and show, the first ones let go.
  QScrollBar* scroll = list->scrollArea()->verticalScrollBar();
  scroll->setValue(scroll->maximum());
  EXPECT_TRUE(waitUntil([&] { return list->rows().back()->state() == ContactRow::State::shown; }));
  EXPECT_TRUE(list->rows().back()->isLive());
  EXPECT_FALSE(list->rows().front()->isLive());
  EXPECT_LE(list->liveRowCount(), live + 1);

  // A refresh makes a new list and the old one lets go at once; closing the page ends the rest.
  QTest::mouseClick(page.refreshButton(), Qt::LeftButton);
  shownOrder(page, kContacts);
  testing::settle(200ms);
  EXPECT_EQ(ann.app->database().listenerCount(), before + 2 + 3 * static_cast<std::size_t>(usersOf(page)->liveRowCount()));
  closeHome(page);
  EXPECT_EQ(ann.app->database().listenerCount(), before);
}

}  // namespace
}  // namespace kovrel::app
