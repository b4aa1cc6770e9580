// The sign-in and registration pages: the form's checks on their own, and the pages' requests
// against a real kovrel-cloud.

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "asset_path.h"
#include "components/country_selection_dialog.h"
#include "components/my_text_field.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/document_reference.h"
#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/toolkit/lifecycle.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/test_clock.h"
#include "pages/login_page.h"
#include "pages/register_page.h"
#include "records/domain_rules.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "services/auth/auth_service.h"
#include "support/cloud_test.h"
#include "support/console_capture.h"
#include "support/stored_documents.h"
#include "support/test_context.h"

namespace kovrel::app {
namespace {

using namespace std::chrono_literals;
using account_form::Field;
using cloud::Map;
using cloud::Value;
using testing::App;
using testing::run;
using testing::TestContext;
using testing::waitUntil;
using toolkit::AppLifecycleState;

// The result is also empty when no bar is up, so comparing with QString() is how the tests ask
// whether the page stayed silent.
QString snackBarText(const QWidget& page) {
  const toolkit::SnackBar* bar = toolkit::SnackBar::current(&page);
  return bar ? bar->text() : QString();
}

// The modal dialog the page opened, with its title, its texts and its buttons.
struct ShownDialog {
  QString title;
  QStringList texts;
  QStringList buttons;
};
// Hidden dialogs are passed over, since one that was closed can remain a child of the page until
// it is deleted. The texts are copied, so the result stays usable after the dialog has gone. With
// nothing on screen the answer is nullopt.
std::optional<ShownDialog> shownDialog(const QWidget& page) {
  for (QDialog* dialog : page.findChildren<QDialog*>()) {
    if (!dialog->isVisible()) continue;
    ShownDialog shown{dialog->windowTitle(), {}, {}};
    for (QLabel* label : dialog->findChildren<QLabel*>()) shown.texts << label->text();
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) shown.buttons << button->text();
    return shown;
  }
  return std::nullopt;
}

using Texts = std::map<Field, QString>;
// Sets just the fields given and leaves the others, so a test can change one field between two
// submits. Text set this way is not held to the typing limits, which is how a 31-letter name
// reaches the checks made on submit.
void fill(RegisterPage& page, const Texts& texts) {
  for (const auto& [field, text] : texts) page.field(field)->setText(text);
}

// nullopt means that the field shows no error at all.
std::optional<QString> errorOf(RegisterPage& page, Field field) { return page.field(field)->errorText(); }

// --- The registration form's checks ------------------------------------------------------------

// The pages without a server: a cloud app at an address where nothing answers. The account service
// is looked up only for a request, so each test also shows that none was made.
class OfflinePages : public ::testing::Test {
 protected:
  bool requested() { return _context.services().isCreated<AuthService>(); }

  // The order of these members matters: the app is built on the folder, and the context on the app
  // and the clock. They are destroyed in reverse, so nothing outlives what it uses.
  QTemporaryDir _folder;
  App _app{testing::optionsFor(QStringLiteral("http://127.0.0.1:9")), _folder.path()};
  toolkit::TestClock _clock;
  TestContext _context{_app, _clock};
};
using RegisterPageChecks = OfflinePages;
using AccountPages = OfflinePages;
using PagesLook = OfflinePages;

// The rows follow the order of the checks: matching passwords, mobile number, first name, e-mail,
// then the domain of the address. Each row fills in just enough to pass the earlier checks and
// fail at the one it names.
TEST_F(RegisterPageChecks, RunInOrderAndStopAtTheFirstFailure) {
  struct Case {
    const char* name;
    Texts texts;
    QString snackBar;  // a part of it; empty: none
    std::map<Field, QString> errors;  // the fields that show an error; the others show none
  };
  // One letter past the limit of 30. The address below has 40 letters and 13 more characters, 53
  // in all, against a limit of 50.
  const QString longName(31, QLatin1Char('a'));
  const QString longEmail = QString(40, QLatin1Char('a')) + QStringLiteral("@corp.example");
  const Case cases[] = {
      {"a mismatched password is reported first and alone", {{Field::password, "a"}, {Field::confirmPassword, "b"}},
       "Passwords do not match!", {}},
      {"two empty passwords match; then the mobile number", {}, "", {{Field::mobile, "Mobile number is required"}}},
      {"mobile number past 10", {{Field::mobile, "12345678901"}}, "",
       {{Field::mobile, "Maximum 10 characters allowed for mobile number"}}},
      {"then the first name", {{Field::mobile, "555"}}, "", {{Field::firstName, "First Name is required"}}},
      {"first name past 30", {{Field::mobile, "555"}, {Field::firstName, longName}}, "",
       {{Field::firstName, "Maximum 30 characters allowed for First Name"}}},
      {"spaces are not empty; then the e-mail", {{Field::mobile, "555"}, {Field::firstName, "   "}}, "",
       {{Field::email, "Email is required"}}},
      {"e-mail past 50", {{Field::mobile, "555"}, {Field::firstName, "Ann"}, {Field::email, longEmail}}, "",
       {{Field::email, "Maximum 50 characters allowed for email"}}},
      {"a webmail address, in any letter case",
       {{Field::mobile, "555"}, {Field::firstName, "Ann"}, {Field::email, "ann@GMail.com"}, {Field::password, "pw"},
        {Field::confirmPassword, "pw"}},
       "are not allowed for registration", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page for every row, so that no error or snack bar of the row before can be taken for
    // this one's.
    RegisterPage page(_context, {});
    fill(page, c.texts);
    run(page.signUp());
    // A row without a snack bar text demands that the page shows none; it does not merely skip the
    // check.
    if (c.snackBar.isEmpty()) {
      EXPECT_EQ(snackBarText(page), QString());
    } else {
      EXPECT_TRUE(snackBarText(page).contains(c.snackBar)) << snackBarText(page).toStdString();
    }
    // Fields missing from the row's map must be free of errors. That catches a check that goes on
    // after the first failure and marks a second field.
    for (Field field : {Field::mobile, Field::firstName, Field::email}) {
      const auto expected = c.errors.find(field);
      EXPECT_EQ(errorOf(page, field), expected == c.errors.end() ? std::nullopt : std::optional(expected->second))
          << static_cast<int>(field);
    }
    // A refusal has to leave the page ready for another submit, and it must come before the
    // account service is needed.
    EXPECT_FALSE(page.isBusy());
    EXPECT_FALSE(requested());
  }
  // The domain of the refused address is named as typed.
  RegisterPage page(_context, {});
  // No password is set: two empty ones match, so the checks get as far as the domain.
  fill(page, {{Field::mobile, "1"}, {Field::firstName, "A"}, {Field::email, "a@Yahoo.com"}});
  run(page.signUp());
  EXPECT_TRUE(snackBarText(page).contains("Yahoo.com"));
}

// One page goes through three submits. A check that passes clears its own field's error, the one
// that fails sets its own, and fields that were not reached keep what they showed.
TEST_F(RegisterPageChecks, PassingChecksClearTheirErrorsAndLaterOnesKeepTheirs) {
  RegisterPage page(_context, {});
  run(page.signUp());
  EXPECT_EQ(errorOf(page, Field::mobile), "Mobile number is required");
  EXPECT_EQ(errorOf(page, Field::firstName), std::nullopt);

  // The mobile number now passes and its error goes; the checks move on by one and stop at the
  // first name.
  fill(page, {{Field::mobile, "555"}});
  run(page.signUp());
  EXPECT_EQ(errorOf(page, Field::mobile), std::nullopt);
  EXPECT_EQ(errorOf(page, Field::firstName), "First Name is required");

  // Typing changes no error text; only the next submit does.
  QTest::keyClicks(page.field(Field::firstName)->controller(), "Ann");
  EXPECT_EQ(errorOf(page, Field::firstName), "First Name is required");

  // A password mismatch stops before any other check: the first-name error stays.
  fill(page, {{Field::password, "x"}});
  run(page.signUp());
  EXPECT_EQ(snackBarText(page), "Passwords do not match!");
  // The field holds "Ann" by now and would pass, but its check was not reached, so the old error
  // is still there.
  EXPECT_EQ(errorOf(page, Field::firstName), "First Name is required");
  EXPECT_FALSE(requested());
}

// The same input goes through both forms. Registration lets it pass, while the form for creating a
// user stops at the middle name and, once that is cleared, at the last name.
TEST(AccountFormChecks, CreateUserFormAlsoChecksTheOtherNames) {
  using account_form::Form;
  // The values stand in the order of the struct's members. The second is a middle name of 31
  // letters, one past the limit, and the third is an empty last name.
  account_form::Input input{"Ann", QString(31, QLatin1Char('m')), "", "ann@corp.example", "555", "", ""};
  EXPECT_EQ(account_form::check(Form::registration, input).failed, std::nullopt);
  auto verdict = account_form::check(Form::createUser, input);
  EXPECT_EQ(verdict.failed, Field::middleName);
  EXPECT_EQ(verdict.message, "Maximum 30 characters allowed for Middle Name");
  // Only the length of a middle name is checked, so an empty one passes; an empty last name does
  // not.
  input.middleName.clear();
  verdict = account_form::check(Form::createUser, input);
  EXPECT_EQ(verdict.failed, Field::lastName);
  EXPECT_EQ(verdict.message, "Last Name is required");
  // The passed fields are listed in the order in which they were checked. The e-mail is absent
  // although it is valid, because the checks stopped before it.
  EXPECT_EQ(verdict.passed, (std::vector<Field>{Field::password, Field::mobile, Field::firstName, Field::middleName}));
}

// These rules act while text enters a field, unlike the checks on submit. The test therefore works
// on the line edits themselves, by keys and by insert().
TEST_F(RegisterPageChecks, InputRulesWhileTyping) {
  RegisterPage page(_context, {});
  QLineEdit* firstName = page.field(Field::firstName)->controller();
  QTest::keyClicks(firstName, "An3-");
  // This key event is built by hand to bring in a letter outside ASCII. The field drops it as it
  // drops the digit and the hyphen, which leaves the A and the two n's.
  QKeyEvent accented(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(0xE9)));
  QCoreApplication::sendEvent(firstName, &accented);
  QTest::keyClicks(firstName, "n");
  EXPECT_EQ(firstName->text(), "Ann");
  firstName->clear();
  firstName->insert(QStringLiteral("Anne-Marie Lee"));  // what a paste does
  EXPECT_EQ(firstName->text(), "AnneMarie Lee");
  // The limit comes before the filter: a 32-character paste is cut at 30, then loses its hyphens.
  firstName->clear();
  firstName->insert(QStringLiteral("Anne-Marie Lee-Smith Johnson Xyz"));
  // The first 30 characters end at the X of "Xyz", and taking out the two hyphens leaves 28.
  // Filtering first would have left exactly 30 and kept the whole "Xyz".
  EXPECT_EQ(firstName->text(), "AnneMarie LeeSmith Johnson X");

  // The mobile number: digits and "+" only, refused whole otherwise; then cut at 10.
  QLineEdit* mobile = page.field(Field::mobile)->controller();
  mobile->insert(QStringLiteral("12a"));
  // The digits of "12a" are not kept: one wrong character refuses the whole insertion, where a
  // name field just loses that character.
  EXPECT_EQ(mobile->text(), "");
  mobile->insert(QStringLiteral("+4915112345678"));
  // The plus sign counts towards the limit, so nine of the thirteen digits remain.
  EXPECT_EQ(mobile->text(), "+491511234");
  mobile->clear();

  struct Limit {
    Field field;
    int limit;
    char typed;
  };
  // Each field is typed one character past its limit and has to end exactly at the limit.
  for (const Limit& limit : {Limit{Field::firstName, 30, 'a'}, Limit{Field::email, 50, 'a'},
                             Limit{Field::mobile, 10, '5'}, Limit{Field::password, 30, 'p'}}) {
    QLineEdit* input = page.field(limit.field)->controller();
    input->clear();
    QTest::keyClicks(input, QString(limit.limit + 1, QLatin1Char(limit.typed)));
    EXPECT_EQ(input->text().size(), limit.limit) << static_cast<int>(limit.field);
  }

  QLineEdit* code = page.field(Field::countryCode)->controller();
  EXPECT_EQ(code->text(), "+1");
  code->clear();
  QTest::keyClicks(code, "4a+4+");
  // The letter is dropped and the last plus is not taken, while the plus between the digits stays.
  EXPECT_EQ(code->text(), "4+4");

  // The country comes only from the dialog, and is taken whole.
  QLineEdit* country = page.field(Field::country)->controller();
  QTest::keyClicks(country, "xyz");
  EXPECT_EQ(country->text(), "");
  QTest::mouseClick(country, Qt::LeftButton);
  auto* dialog = page.findChild<CountrySelectionDialog*>();
  ASSERT_NE(dialog, nullptr);
  // The parentheses and the hyphens survive here, although a name field would filter them out.
  dialog->selectCountry(QStringLiteral("Congo (Congo-Brazzaville) - CG"));
  EXPECT_EQ(country->text(), "Congo (Congo-Brazzaville) - CG");

  LoginPage login(_context, {});
  QTest::keyClicks(login.emailController(), QString(31, QLatin1Char('e')));
  EXPECT_EQ(login.emailController()->text().size(), 30);
  EXPECT_EQ(login.passwordController()->echoMode(), QLineEdit::Password);
}

// The dialog is opened three times on one page and closed by a click outside, by Esc and by a
// choice. Only the choice may change the field.
TEST_F(RegisterPageChecks, TheCountryDialogOpensInsideTheWindowAndClosesWithoutAChoice) {
  RegisterPage page(_context, {});
  // The page needs a size and has to be shown, because the checks below look at visibility, at
  // positions and at which widget lies under a point.
  page.resize(900, 700);
  page.show();
  QLineEdit* country = page.field(Field::country)->controller();
  // The dialog the click opened (one closed before has gone by then).
  const auto openDialog = [&]() -> CountrySelectionDialog* {
    // A closed dialog waits for its deferred deletion and is still a child of the page until then.
    // Without this call findChild() could return the previous dialog instead of the one just
    // opened.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::mouseClick(country, Qt::LeftButton);
    return page.findChild<CountrySelectionDialog*>();
  };

  // A click outside the dialog closes it and chooses nothing.
  CountrySelectionDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->isVisible());
  // The dialog shares the page's top-level window and lies wholly inside the page, so it is not a
  // window of its own.
  EXPECT_EQ(dialog->window(), page.window());
  EXPECT_TRUE(page.rect().contains(QRect(dialog->mapTo(&page, QPoint(0, 0)), dialog->size())));
  EXPECT_EQ(dialog->height(), 400);
  const QPoint outside(5, 5);
  // A click sent straight to the page would bypass whatever covers it. The test looks up the
  // widget that lies at this point, makes sure that it is not part of the dialog, and clicks it in
  // its own coordinates.
  QWidget* hit = page.childAt(outside);
  ASSERT_NE(hit, nullptr);
  EXPECT_FALSE(dialog->isAncestorOf(hit));
  QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&page, outside));
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(country->text(), "");

  // So does Esc, from the search field, after a search.
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  // Searching narrows the choice but is not one: even with a text that fits a country, Esc must
  // leave chosenCountry() empty.
  QTest::keyClicks(dialog->searchField(), "chad");
  QTest::keyClick(dialog->searchField(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->chosenCountry(), std::nullopt);
  EXPECT_EQ(country->text(), "");

  // A row chosen fills the field.
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->selectCountry(QStringLiteral("Chad - TD"));
  EXPECT_EQ(country->text(), "Chad - TD");
  EXPECT_FALSE(requested());
}

// Both pages count into the same variable, so each step has to raise it by exactly one, whichever
// page's link was used.
TEST_F(AccountPages, TheSwitchLinksRunOnTogglePageAndNothingElse) {
  int toggles = 0;
  LoginPage login(_context, [&toggles] { ++toggles; });
  RegisterPage registration(_context, [&toggles] { ++toggles; });
  QTest::mouseClick(login.registerNowLink(), Qt::LeftButton);
  EXPECT_EQ(toggles, 1);
  QTest::mouseClick(registration.loginNowLink(), Qt::LeftButton);
  EXPECT_EQ(toggles, 2);
  // Keyboard users reach the links too.
  registration.loginNowLink()->setFocus();
  QTest::keyClick(registration.loginNowLink(), Qt::Key_Space);
  EXPECT_EQ(toggles, 3);
  // Neither building the login page nor following its link starts the inactivity timer; the
  // sign-in test below sees it running after the window is resumed.
  EXPECT_FALSE(login.isInactivityTimerActive());
  EXPECT_FALSE(requested());
}

// --- Against the cloud ---------------------------------------------------------------------

class PagesTest : public testing::CloudTest {
 protected:
  // The document is fetched anew on each call, so this can be polled inside waitUntil().
  Map record(App& app, const QString& uid) {
    return run(app.database().doc(path(QStringLiteral("users/uids/") + uid)).get()).data();
  }
  // An account registered as the registration page registers it, then signed out.
  void registeredAccount(const QString& address) {
    // The account is made in an app of its own, apart from the one the test signs in with later.
    // Both calls are waited for, since the context and the service live on the stack and go away
    // at the end.
    App& app = makeApp();
    TestContext context(app, _clock);
    AuthService service(context);
    run(service.signUpWithEmailandPassword(address, password(), "Cy", "", "", "", "Others"));
    run(service.signOut());
  }

  // All contexts of a test share this clock, so advancing it runs through minutes of inactivity
  // without real waiting.
  toolkit::TestClock _clock;
};

// Registers through the page and then checks every trace of it: the user's document, the company's
// settings, the service's two lookups and the entry in the server's store. A second registration
// for the same company must then be refused.
TEST_F(PagesTest, RegistrationMakesTheAdministratorAndTheCompanyAndRefusesItsSecondAccount) {
  App& app = makeApp();
  TestContext context(app, _clock);
  AuthService& service = context.services().lookup<AuthService>();
  RegisterPage page(context, {});
  // Capitals in the domain: the company still has one lower-cased root.
  const QString typed = QStringLiteral("Ann@") + domain().toUpper();
  fill(page, {{Field::firstName, "Ann"}, {Field::lastName, "Lee"}, {Field::email, typed}, {Field::mobile, "5551234"},
              {Field::password, password()}, {Field::confirmPassword, password()}});
  // The country field takes no typed text, so the value is set through the page instead of through
  // fill().
  page.setCountry(QStringLiteral("Canada - CA"));
  run(page.signUp());
  // A refusal would show its text here. The test stops in that case, because everything below
  // needs the account.
  ASSERT_EQ(snackBarText(page), QString());
  EXPECT_FALSE(page.isBusy());

  const auto user = app.auth().currentUser();
  ASSERT_TRUE(user.has_value());
  const Map stored = record(app, user->uid);
  // Only these keys are compared; the document may hold others. The mobile number is the default
  // country code "+1" joined with "5551234". The two tokens have to be present with a null value,
  // so the key is looked for before its value.
  for (const auto& [key, value] : Map{{"uid", user->uid.toStdString()},
                                      {"email", typed.toStdString()},
                                      {"firstName", "Ann"},
                                      {"middleName", ""},
                                      {"lastName", "Lee"},
                                      {"mobile", "+15551234"},
                                      {"country", "Canada - CA"},
                                      {"isAdmin", true},
                                      {"status", "active"},
                                      {"fcmToken2", nullptr},
                                      {"fcmToken3", nullptr}}) {
    ASSERT_TRUE(stored.count(key)) << key;
    EXPECT_EQ(stored.at(key), value) << key;
  }
  // The whole map is compared, so an extra setting fails the test just as a missing or changed one
  // does.
  EXPECT_EQ(run(app.database().doc(QStringLiteral("master_admin_control/") + domain()).get()).data(),
            (Map{{"max_user_allowed", 10},
                 {"inactive_time", 30},
                 {"away_time", 30},
                 {"block_account_date", nullptr},
                 {"data_storage_allowed", 1000},
                 {"crossDomainMessaging", true}}));
  // The domain is asked for as domain() gives it, although it was registered in capitals. The
  // e-mail is looked up as it was typed.
  EXPECT_TRUE(run(service.checkIfDomainRegistered(domain())));
  EXPECT_TRUE(run(service.checkIfEmailExists(typed)));

  // The registration entry, whole, as the server's functions read it: seven texts, the domain the
  // company's root. (A server started by hand keeps its store to itself.)
  if (!serverDataDir().empty()) {
    std::vector<Map> entries;
    // This reads the server's own files and not a client's view. The collection can hold entries
    // of other companies, so they are filtered by domain, and exactly one must remain.
    for (const auto& [id, fields] : testing::storedDocuments(serverDataDir(), "users")) {
      if (fields.contains("domain") && fields.at("domain") == Value(domain().toStdString())) entries.push_back(fields);
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front(), (Map{{"email", typed.toStdString()},
                                    {"domain", domain().toStdString()},
                                    {"first_name", "Ann"},
                                    {"middle_name", ""},
                                    {"last_name", "Lee"},
                                    {"mobile", "+15551234"},
                                    {"country", "Canada - CA"}}));
  }

  // The company is taken: its next address is refused before anything is created.
  App& other = makeApp();
  TestContext otherContext(other, _clock);
  RegisterPage second(otherContext, {});
  fill(second, {{Field::firstName, "Bob"}, {Field::email, email("bob")}, {Field::mobile, "1"},
                {Field::password, password()}, {Field::confirmPassword, password()}});
  // This refusal comes as a dialog and not in the snack bar. The form itself is valid, so only the
  // domain already taken can stop it.
  run(second.signUp());
  const auto dialog = shownDialog(second);
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(dialog->title, "Account in Use");
  EXPECT_TRUE(dialog->texts.contains(
      "This account is already in use. Contact admin in your company or Kovrel Support!"));
  EXPECT_EQ(dialog->buttons, QStringList{"Ok"});
  EXPECT_FALSE(other.auth().currentUser().has_value());
}

TEST_F(PagesTest, RegistrationRefusedByTheAccountsShowsTheCode) {
  App& app = makeApp();
  TestContext context(app, _clock);
  AuthService& service = context.services().lookup<AuthService>();
  RegisterPage page(context, {});
  // Two empty passwords pass the form and are refused by the accounts service.
  fill(page, {{Field::firstName, "Ann"}, {Field::email, email("ann")}, {Field::mobile, "1"}});
  run(page.signUp());
  // The code given by the accounts service is shown after "Exception: ", not turned into a
  // sentence.
  EXPECT_EQ(snackBarText(page), "Exception: weak-password");
  EXPECT_FALSE(app.auth().currentUser().has_value());
  // The failed attempt must not leave the domain registered, or the company's next try would be
  // refused as a second account.
  EXPECT_FALSE(run(service.checkIfDomainRegistered(domain())));
}

// Follows one page from a failed sign-in to a good one, then watches the stored status go through
// active, away, active, away and offline as the window's state and the clock change.
TEST_F(PagesTest, SignInAndThePresenceItWrites) {
  registeredAccount(email("cy"));
  App& app = makeApp();
  TestContext context(app, _clock);
  // The test speaks for the window through this observer, so no real window has to be minimised or
  // closed.
  toolkit::LifecycleObserver& lifecycle = context.lifecycle();
  toolkit::TestClock& clock = _clock;
  LoginPage page(context, {});

  // Nobody signed in: the window's changes write nothing and fail nothing; coming back starts the
  // page's timer all the same.
  {
    testing::ConsoleCapture console;
    lifecycle.notify(AppLifecycleState::paused);
    lifecycle.notify(AppLifecycleState::resumed);
    // Real time, not the test clock: a write wrongly started by the two changes gets the chance to
    // fail and print its error before the console is checked.
    testing::settle(100ms);
    EXPECT_TRUE(page.isInactivityTimerActive());
    EXPECT_FALSE(console.hasPrefix("Error updating user status: "));
  }

  page.emailController()->setText(email("cy"));
  page.passwordController()->setText(QStringLiteral("not the password"));
  run(page.signIn());
  EXPECT_EQ(snackBarText(page), "Exception: invalid-credential");
  // After a failure both fields keep their text so that it can be corrected; after a success both
  // are emptied.
  EXPECT_EQ(page.emailController()->text(), email("cy"));
  EXPECT_EQ(page.passwordController()->text(), "not the password");

  page.passwordController()->setText(password());
  run(page.signIn());
  const auto user = app.auth().currentUser();
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(page.emailController()->text(), "");
  EXPECT_EQ(page.passwordController()->text(), "");
  // Each call reads the record from the database again. The status is written asynchronously, so
  // changes are waited for and not read once.
  const auto status = [&] { return record(app, user->uid).at("status"); };
  EXPECT_TRUE(waitUntil([&] { return status() == Value("active"); }));

  lifecycle.notify(AppLifecycleState::paused);
  EXPECT_TRUE(waitUntil([&] { return status() == Value("away"); }));
  lifecycle.notify(AppLifecycleState::resumed);
  EXPECT_TRUE(waitUntil([&] { return status() == Value("active"); }));

  // 300 s after the last tap on the page, "away".
  clock.advance(299s);
  // The timer has been running since the window was resumed, and at 299 s it is one second short.
  EXPECT_TRUE(page.isInactivityTimerActive());
  page.show();
  // The tap starts the 300 s afresh. After another 299 s, 598 s since the window was resumed, the
  // timer still runs, and the one second more makes it fire.
  QTest::mouseClick(page.content(), Qt::LeftButton, {}, QPoint(4, 4));
  clock.advance(299s);
  EXPECT_TRUE(page.isInactivityTimerActive());
  // Read once without waiting, because the status must not have changed yet.
  EXPECT_EQ(status(), Value("active"));
  clock.advance(1s);
  EXPECT_FALSE(page.isInactivityTimerActive());
  EXPECT_TRUE(waitUntil([&] { return status() == Value("away"); }));

  // The page reports a closed application as "offline" even when the last status was "away" and no
  // timer is left.
  lifecycle.notify(AppLifecycleState::detached);
  EXPECT_TRUE(waitUntil([&] { return status() == Value("offline"); }));
}

TEST_F(PagesTest, PasswordReset) {
  registeredAccount(email("dee"));
  App& app = makeApp();
  TestContext context(app, _clock);
  LoginPage page(context, {});

  run(page.resetPassword());
  EXPECT_EQ(snackBarText(page), "Email field cannot be blank");

  // Three spaces are not blank to this page. They go on to the lookup and get the same answer as
  // an unknown address, and the text stays in the field.
  for (const QString& unknown : {email("nobody"), QStringLiteral("   ")}) {
    page.emailController()->setText(unknown);
    run(page.resetPassword());
    EXPECT_EQ(snackBarText(page), "Email is not registered in the database");
    EXPECT_EQ(page.emailController()->text(), unknown);
  }
  // The refusals so far used the snack bar alone. The dialog is kept for success, so one found
  // later comes from the request for the known address.
  EXPECT_FALSE(shownDialog(page).has_value());

  page.emailController()->setText(email("dee"));
  run(page.resetPassword());
  const auto dialog = shownDialog(page);
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(dialog->title, "Password Reset");
  EXPECT_TRUE(dialog->texts.contains("Password reset email sent"));
  EXPECT_EQ(page.emailController()->text(), email("dee"));

  const std::filesystem::path outbox = serverDataDir() / "outbox";
  // The skip stands after the page's own checks, so those have run, and count if they failed, even
  // where the outbox cannot be read.
  if (serverDataDir().empty()) GTEST_SKIP() << "an external server keeps its outbox to itself";
  bool sent = false;
  for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
    if (entry.path().extension() != ".eml") continue;
    QFile file(QString::fromStdString(entry.path().string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The outbox can hold mail to others as well, so one message naming this address, in any
    // letter case, is enough.
    if (QString::fromUtf8(file.readAll()).contains(email("dee"), Qt::CaseInsensitive)) sent = true;
  }
  EXPECT_TRUE(sent);
}

// --- How the pages look ----------------------------------------------------------------------

// Renders both pages; with KOVREL_SCREENSHOTS=<folder> the images are kept there.
TEST_F(PagesLook, RenderBothPages) {
  // The folder is fixed when the tests are built, so the pages find their images whatever
  // directory the binary is started from.
  setAssetFolder(QStringLiteral(KOVREL_APP_ASSETS_DIR));
  QTemporaryDir temporary;
  // Without the variable the images go to a temporary folder and disappear with it. mkpath() also
  // succeeds when the folder is already there.
  const QString folder = qEnvironmentVariableIsSet("KOVREL_SCREENSHOTS") ? qEnvironmentVariable("KOVREL_SCREENSHOTS")
                                                                         : temporary.path();
  QDir().mkpath(folder);

  LoginPage login(_context, {});
  login.resize(900, 760);
  login.show();
  // The image is not compared with anything: the test passes if the page can be rendered and the
  // file written.
  EXPECT_TRUE(login.grab().save(QDir(folder).filePath(QStringLiteral("login_page.png"))));

  RegisterPage registration(_context, {});
  registration.resize(900, 1160);
  registration.show();
  EXPECT_TRUE(registration.grab().save(QDir(folder).filePath(QStringLiteral("register_page.png"))));
  fill(registration, {{Field::firstName, "Ann"}, {Field::email, ""}, {Field::mobile, ""}});
  run(registration.signUp());
  // The submit stops at the empty mobile number, so it would not mark the e-mail as well. Both
  // errors are set by hand to get them into one picture.
  registration.field(Field::mobile)->setErrorText(QStringLiteral("Mobile number is required"));
  registration.field(Field::email)->setErrorText(QStringLiteral("Email is required"));
  registration.field(Field::password)->controller()->setText(QStringLiteral("secret"));
  EXPECT_TRUE(registration.grab().save(QDir(folder).filePath(QStringLiteral("register_page_errors.png"))));
}

}  // namespace
}  // namespace kovrel::app
