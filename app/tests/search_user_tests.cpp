// The user search against a real kovrel-cloud and its searchUsers function: the button, the
// company tests and their dialog, the answers and their rows, "Add", and the term as it arrives.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kovrel/toolkit/snack_bar.h"
#include "pages/search_user_page.h"
#include "records/domain_rules.h"
#include "records/user_search_result.h"
#include "support/console_capture.h"
#include "support/home_fixture.h"

namespace kovrel::app {
namespace {

using cloud::Map;
using testing::App;
using testing::ConsoleCapture;
using testing::HomeTest;
using testing::Person;
using testing::run;
using testing::waitUntil;

TEST(UserSearchResultRecord, KeepsItsOwnKeysOnly) {
  const auto parsed = records::UserSearchResult::fromJson(nlohmann::json{
      {"uid", "u1"}, {"email", "bob@acme.com"}, {"firstName", "Bob"}, {"lastName", 7}, {"fcmToken1", "secret"}});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->uid, "u1");
  EXPECT_EQ(parsed->lastName, std::nullopt);  // not a text
  EXPECT_TRUE(parsed->hasNames());
  EXPECT_EQ(parsed->toContactEntry()->toMap(), (Map{{"uid", "u1"}, {"email", "bob@acme.com"}, {"firstName", "Bob"}}));
  for (const auto& invalid : {nlohmann::json{{"email", "x@y.com"}}, nlohmann::json{{"uid", 3}}, nlohmann::json("u1")}) {
    EXPECT_FALSE(records::UserSearchResult::fromJson(invalid)) << invalid.dump();
  }
  // Without an address there is no contact entry to make.
  EXPECT_FALSE(records::UserSearchResult::fromJson(nlohmann::json{{"uid", "u2"}})->toContactEntry());
  EXPECT_EQ(SearchResultRow::initialsOf(QStringLiteral("bob"), QStringLiteral("stone")), QStringLiteral("BS"));
  EXPECT_EQ(SearchResultRow::initialsOf(QStringLiteral("bob"), QString()), QStringLiteral("B"));
}

class SearchUserTest : public HomeTest {
 protected:
  // The search, opened from the home page's field as a user opens it.
  SearchUserPage& openSearch(HomePage& home) {
    QTest::mouseClick(home.searchField(), Qt::LeftButton);
    EXPECT_NE(home.searchDialog(), nullptr);
    return *home.searchDialog()->page();
  }

  // Types `term`, presses "Search" and waits for the search to end.
  static void search(SearchUserPage& page, const QString& term) {
    page.searchField()->setText(term);
    int ended = 0;
    const auto connection = QObject::connect(&page, &SearchUserPage::searchEnded, [&] { ++ended; });
    QTest::mouseClick(page.searchButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return ended > 0; })) << term.toStdString();
    QObject::disconnect(connection);
  }

  static std::set<QString> foundUids(const SearchUserPage& page) {
    std::set<QString> uids;
    for (const auto& result : page.results()) uids.insert(result.uid);
    return uids;
  }

  void allowOtherCompanies(const Person& admin, bool allowed) {
    run(admin.app->database().doc(records::domainRulesPath(admin.email())).set(Map{{records::kCrossDomainMessaging, allowed}}, true));
  }
};

TEST_F(SearchUserTest, TheButtonFollowsTheFieldAndABlankTermSearchesNothing) {
  Person ann = colleague(QStringLiteral("ann"), {{"isAdmin", true}});
  HomePage& home = openHome(ann);
  SearchUserPage& page = openSearch(home);
  EXPECT_FALSE(page.searchButton()->isEnabled());
  EXPECT_TRUE(page.showsNoResults());
  page.searchField()->setText(QStringLiteral("   "));
  EXPECT_TRUE(page.searchButton()->isEnabled());  // spaces count
  ConsoleCapture console;
  QTest::mouseClick(page.searchButton(), Qt::LeftButton);
  EXPECT_TRUE(console.has("Search term is empty"));
  EXPECT_EQ(page.requestsSent(), 0);
  // Enter does not search.
  QTest::keyClick(page.searchField(), Qt::Key_Return);
  EXPECT_EQ(page.requestsSent(), 0);
  page.searchField()->clear();
  EXPECT_FALSE(page.searchButton()->isEnabled());
}

TEST_F(SearchUserTest, BeyondTheCompanyTheRulesDecideBeforeAnythingIsSent) {
  Person ann = colleague(QStringLiteral("ann"), {{"isAdmin", true}});
  Person bob = colleague(QStringLiteral("bob"), {{"firstName", "Bob"}, {"lastName", "Stone"}});
  Person carol = person(QStringLiteral("carol@other-") + domain(), {{"firstName", "Carol"}, {"lastName", "Reed"}, {"isAdmin", true}});
  HomePage& home = openHome(ann);
  SearchUserPage& page = openSearch(home);

  // Without rules: a name, or another company's address, opens the dialog and sends nothing.
  for (const QString& term : {QStringLiteral("Bob"), carol.email()}) {
    search(page, term);
    ASSERT_NE(page.crossDomainDialog(), nullptr) << term.toStdString();
    EXPECT_EQ(page.crossDomainDialog()->windowTitle(), QStringLiteral("Cross-Domain Messaging Disabled"));
    EXPECT_EQ(page.requestsSent(), 0);
    EXPECT_TRUE(page.showsNoResults());
    EXPECT_EQ(page.searchField()->text(), term);  // the field keeps its text
    page.crossDomainDialog()->accept();
  }
  // The own company's address, in capitals too, is in the company.
  search(page, QStringLiteral("BOB@") + domain().toUpper());
  EXPECT_EQ(page.crossDomainDialog(), nullptr);
  EXPECT_EQ(page.requestsSent(), 1);
  EXPECT_EQ(foundUids(page), std::set<QString>{bob.uid()});

  // With the rules allowing it: names and other companies' exact addresses are searched.
  allowOtherCompanies(ann, true);
  search(page, QStringLiteral("bo"));
  EXPECT_EQ(foundUids(page), std::set<QString>{bob.uid()});
  ASSERT_EQ(page.rows().size(), 1u);
  EXPECT_EQ(page.rows()[0]->title(), QStringLiteral("Bob Stone"));
  EXPECT_EQ(page.rows()[0]->subtitle(), bob.email());
  search(page, carol.email());
  EXPECT_EQ(foundUids(page), std::set<QString>{carol.uid()});
}

TEST_F(SearchUserTest, FailedAndEmptyAnswersShowNoResults) {
  Person ann = colleague(QStringLiteral("ann"), {{"isAdmin", true}});
  colleague(QStringLiteral("bob"), {{"firstName", "Bob"}});
  HomePage& home = openHome(ann);
  SearchUserPage& page = openSearch(home);
  ConsoleCapture console;
  search(page, QStringLiteral("nobody@") + domain());
  EXPECT_TRUE(page.showsNoResults());
  EXPECT_TRUE(console.has("Search results: 0 users found"));

  search(page, QStringLiteral("bob@") + domain());
  EXPECT_FALSE(page.showsNoResults());
  // The session ends under the page: the function refuses (not 200) and the list empties.
  run(ann.app->auth().signOut());
  search(page, QStringLiteral("bob@") + domain());
  EXPECT_TRUE(page.showsNoResults());
  EXPECT_TRUE(page.results().empty());
  EXPECT_TRUE(console.hasPrefix("Error searching user: "));
}

TEST_F(SearchUserTest, TheTermArrivesWhole) {
  Person ann = colleague(QStringLiteral("ann"), {{"isAdmin", true}});
  // Whatever a term cut short at "&", "#" or " ", or a "+" read as a blank, would find instead.
  Person whole = colleague(QStringLiteral("whole"), {{"firstName", "Q&A #1+ x"}});
  colleague(QStringLiteral("decoy1"), {{"firstName", "Q"}});
  colleague(QStringLiteral("decoy2"), {{"firstName", "Q&A ZZ"}});
  colleague(QStringLiteral("decoy3"), {{"firstName", "Q&A #1  x"}});
  allowOtherCompanies(ann, true);  // a name is a search beyond the company
  HomePage& home = openHome(ann);
  SearchUserPage& page = openSearch(home);
  search(page, QStringLiteral("Q&A #1+ x"));
  EXPECT_EQ(foundUids(page), std::set<QString>{whole.uid()});
}

TEST_F(SearchUserTest, ResultsWithoutNamesTakeThemFromTheRecordWhenItCanBeRead) {
  Person ann = colleague(QStringLiteral("ann"), {{"isAdmin", true}});
  // Records without names; this one holds what a record must never hand to a contact list.
  Person nameless = colleague(QStringLiteral("nameless"), {{"fcmToken1", "device-token"}, {"mobile", "+1555"}});
  Person stranger = person(QStringLiteral("sam@far-") + domain(), {{"isAdmin", true}});
  allowOtherCompanies(ann, true);
  HomePage& home = openHome(ann);
  SearchUserPage& page = openSearch(home);

  ConsoleCapture console;
  search(page, nameless.email());
  ASSERT_EQ(page.rows().size(), 1u);
  SearchResultRow* row = page.rows()[0];
  EXPECT_TRUE(row->title() == QStringLiteral("Loading...") || row->state() == SearchResultRow::State::ready);
  ASSERT_TRUE(waitUntil([&] { return row->state() == SearchResultRow::State::ready; }));
  EXPECT_EQ(row->title(), QStringLiteral(" "));
  EXPECT_TRUE(console.hasPrefix("Fetching details for UID: " + nameless.uid().toStdString() + " in domain: "));
  EXPECT_TRUE(console.hasPrefix("User details found: "));
  for (const auto& line : console.lines()) EXPECT_EQ(line.find("device-token"), std::string::npos) << line;
  ASSERT_NE(row->addButton(), nullptr);

  // "Add": the entry holds a search result's keys, never the record; the page is cleared.
  QTest::mouseClick(row->addButton(), Qt::LeftButton);
  EXPECT_TRUE(page.searchField()->text().isEmpty());
  EXPECT_TRUE(page.showsNoResults());
  EXPECT_FALSE(page.searchButton()->isEnabled());
  const QString entryPath = records::contactEntryPath(ann.uid(), ann.email(), nameless.uid());
  ASSERT_TRUE(waitUntil([&] { return run(ann.app->database().doc(entryPath).get()).exists(); }));
  const Map stored = run(ann.app->database().doc(entryPath).get()).data();
  const std::set<std::string> allowed{"uid", "email", "firstName", "lastName", "profileImage", "domain"};
  for (const auto& [key, value] : stored) EXPECT_TRUE(allowed.contains(key)) << key;
  EXPECT_EQ(stored.at("uid"), cloud::Value(nameless.uid().toStdString()));

  // Another company's record cannot be read before it is a contact: "Unknown User", no "Add".
  search(page, stranger.email());
  ASSERT_EQ(page.rows().size(), 1u);
  row = page.rows()[0];
  ASSERT_TRUE(waitUntil([&] { return row->state() == SearchResultRow::State::unknown; }));
  EXPECT_EQ(row->title(), QStringLiteral("Unknown User"));
  EXPECT_EQ(row->addButton(), nullptr);
  EXPECT_TRUE(console.hasPrefix("Error fetching user details: "));
}

TEST_F(SearchUserTest, AddsBeyondTheCompanyAskTheRulesAndAFailedAddIsShown) {
  Person ann = colleague(QStringLiteral("ann"), {{"isAdmin", true}});
  Person bob = colleague(QStringLiteral("bob"), {{"firstName", "Bob"}, {"lastName", "Stone"}});
  Person dan = person(QStringLiteral("Dan@") + domain().toUpper(), {{"firstName", "Dan"}, {"lastName", "Hale"}});
  Person carol = person(QStringLiteral("carol@other-") + domain(), {{"firstName", "Carol"}, {"lastName", "Reed"}, {"isAdmin", true}});
  allowOtherCompanies(ann, true);
  HomePage& home = openHome(ann);
  SearchUserPage& page = openSearch(home);

  // Found while allowed, added after the rule changed: the add asks again and adds nothing.
  search(page, carol.email());
  ASSERT_EQ(page.rows().size(), 1u);
  allowOtherCompanies(ann, false);
  QTest::mouseClick(page.rows()[0]->addButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return page.crossDomainDialog() != nullptr; }));
  EXPECT_EQ(page.searchField()->text(), carol.email());  // not cleared
  EXPECT_FALSE(run(ann.app->database().doc(records::contactEntryPath(ann.uid(), ann.email(), carol.uid())).get()).exists());
  page.crossDomainDialog()->accept();

  // A colleague whose address has the company's domain in capitals is in the company: no rule is
  // asked, and the entry is written.
  search(page, dan.email());
  ASSERT_EQ(page.rows().size(), 1u);
  QTest::mouseClick(page.rows()[0]->addButton(), Qt::LeftButton);
  EXPECT_EQ(page.crossDomainDialog(), nullptr);
  EXPECT_TRUE(waitUntil([&] {
    return run(ann.app->database().doc(records::contactEntryPath(ann.uid(), ann.email(), dan.uid())).get()).exists();
  }));

  // A colleague's add after the session was ended elsewhere says so, whether the server refuses it
  // or the app has already been signed out.
  search(page, bob.email());
  ASSERT_EQ(page.rows().size(), 1u);
  App& elsewhere = makeApp();
  run(elsewhere.auth().signInWithEmailAndPassword(ann.email(), password()));
  run(elsewhere.auth().updatePassword(QStringLiteral("a brand new password")));  // ends the other sessions
  ConsoleCapture console;
  QTest::mouseClick(page.rows()[0]->addButton(), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] {
    const toolkit::SnackBar* bar = toolkit::SnackBar::current(&home);
    return bar && bar->text() == QStringLiteral("User not added");
  }));
  EXPECT_TRUE(console.hasPrefix("Error adding user: "));
}

}  // namespace
}  // namespace kovrel::app
