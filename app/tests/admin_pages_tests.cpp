// The administrators' pages against a real kovrel-cloud, with the HTTPS functions answered by a
// small double where a test needs answers of its own choosing (a failure, a count of 3.0, an answer
// held back): the portal's figures and sections, the create-user form's checks and runs, the
// account tables, the master's dashboard, the domain list and the rules editor.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "asset_path.h"
#include "components/icons.h"
#include "components/my_button.h"
#include "components/my_text_field.h"
#include "domain_admin/admin_block_del_user_page.h"
#include "domain_admin/admin_change_user_acc_page.h"
#include "domain_admin/admin_create_new_user.h"
#include "domain_admin/admin_functions.h"
#include "domain_admin/admin_portal_page.h"
#include "domain_admin/edit_user_page.h"
#include "domain_admin/portal_parts.h"
#include "domain_admin/sliding_images_page.h"
#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/client/query_snapshot.h"
#include "kovrel/toolkit/image_carousel.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/selectable_table.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/theme.h"
#include "master_admin/domain_control_page.h"
#include "master_admin/edit_domain_rules_page.h"
#include "master_admin/master_portal_page.h"
#include "pages/auth_gate.h"
#include "pages/home_page.h"
#include "records/user_record.h"
#include "services/auth/admin_auth_service.h"
#include "support/admin_fixture.h"
#include "support/console_capture.h"

namespace kovrel::app {
namespace {

using namespace std::chrono_literals;
using account_form::Field;
using cloud::Map;
using cloud::Value;
using testing::ConsoleCapture;
using testing::HttpAnswer;
using testing::run;
using testing::settle;
using testing::waitUntil;

// Gives an empty string when no snack bar is showing, so a test can check for silence in the same
// way as for a message.
QString snackBarText(const QWidget* anchor) {
  const toolkit::SnackBar* bar = toolkit::SnackBar::current(anchor);
  return bar ? bar->text() : QString();
}

// Searches the widgets of the whole application, since a dialog need not be a child of the page
// under test. Hidden ones are passed over, because a closed dialog can live on until its deletion
// is processed. An empty `objectName` accepts the first visible dialog of the type.
template <typename Dialog>
Dialog* shownDialog(const QString& objectName = {}) {
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* dialog = qobject_cast<Dialog*>(widget);
    if (dialog && dialog->isVisible() && (objectName.isEmpty() || dialog->objectName() == objectName)) return dialog;
  }
  return nullptr;
}

// Goes by the exact caption and gives null when no button has it. The tests click the result
// straight away, so a caption that changes in a page has to change in the tests too.
QPushButton* buttonOf(QWidget* dialog, const QString& text) {
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

int linesWithPrefix(const ConsoleCapture& console, const std::string& prefix) {
  int count = 0;
  // A search backwards from position 0 can match at the start of the line only, so a line that
  // holds the prefix further in is not counted.
  for (const auto& line : console.lines()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

class AdminPagesTest : public testing::AdminTest {
 protected:
  void SetUp() override { setAssetFolder(QStringLiteral(KOVREL_APP_ASSETS_DIR)); }
  // The double is given its answers by method and target, and the target includes the query. An
  // answer set for this target therefore serves the test's own company and no other.
  QByteArray domainFiguresTarget() {
    return "/functions/getMetricsForDomain?domain=" + QUrl::toPercentEncoding(domain());
  }
  // The user count is a JSON integer while the storage sizes are texts, which are the kinds the
  // pages accept. The failure tests show a count of 3.0 or "3" being refused.
  static QByteArray domainFigures(int userCount) {
    return R"({"domain": "d", "userCount": )" + QByteArray::number(userCount) +
           R"(, "totalDatabaseStorageUsageMB": "1.25", "totalFileStorageUsageMB": "3"})";
  }
  void answerDomainFigures(int status, const QByteArray& body) {
    _functions.answer("GET", domainFiguresTarget(), status, body);
  }

  // A company with its administrator signed in on a client whose functions the double answers.
  Client& administrator() {
    Client& admin = clientWithFunctions(_functions);
    // Kept for the whole test: later checks find the administrator's own row by this uid and
    // compare the session with it.
    _admin = registerCompany(admin, "ada");
    return admin;
  }

  // A colleague made by the administrator, with a record.
  cloud::client::User colleague(Client& admin, const QString& name, const QString& firstName) {
    AdminAuthService service(*admin.context);
    run(service.createUserWithoutLogin(email(name), password(), firstName, "Lee", "", "+1555", "Chad - TD", password()));
    // The account is looked up by its address among those the server holds, so the uid handed back
    // is the one really stored and not one that the client reports.
    for (const auto& account : companyAccounts()) {
      if (account.email == email(name)) return cloud::client::User{account.uid, account.email, {}};
    }
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // and an empty user goes back to the test.
    ADD_FAILURE() << "no account for " << name.toStdString();
    return {};
  }

  // The pages go before the apps and contexts they use.
  void TearDown() override {
    _pages.reset();
    // The pause lets what the pages left in the event queue be handled while the apps and contexts
    // still exist.
    settle(50ms);
    testing::AdminTest::TearDown();
  }

  testing::HttpDouble _functions;
  std::unique_ptr<toolkit::PageStack> _pages;
  // The initialiser of this reference makes the stack and puts it into _pages, so _pages has to
  // stay declared before it. TearDown() destroys the stack through _pages, and nothing may use
  // _stack after that.
  toolkit::PageStack& _stack = *(_pages = std::make_unique<toolkit::PageStack>());

  // KOVREL_SCREENSHOTS=<folder> keeps a picture of the window at the moments the tests name.
  void picture(const char* name) {
    const QString folder = qEnvironmentVariable("KOVREL_SCREENSHOTS");
    if (folder.isEmpty()) return;
    // The size is set here and not by the test, so a run with pictures continues in a window of
    // 1100 by 760 whatever size the test chose; without the variable the window is left alone.
    _stack.resize(1100, 760);
    _stack.show();
    settle(150ms);
    QDir().mkpath(folder);
    _stack.grab().save(QDir(folder).filePath(QString::fromLatin1(name) + ".png"));
  }
  cloud::client::User _admin;
};

// --- The administrator's portal --------------------------------------------------------------

TEST_F(AdminPagesTest, ThePortalShowsTheCountThenKeepsOrRenewsItsSections) {
  Client& admin = administrator();
  answerDomainFigures(200, domainFigures(3));
  auto* portal = new AdminPortalPage(*admin.context);
  _stack.push(portal);
  _stack.show();
  ASSERT_TRUE(waitUntil([&] { return portal->phase() == AdminPortalPage::Phase::loaded; }));
  EXPECT_EQ(portal->countLine()->text(), "Total Users in Domain: <b>3</b>");
  picture("portal-home");
  EXPECT_EQ(portal->sectionKey(), "home");
  EXPECT_TRUE(qobject_cast<SlidingImagesPage*>(portal->section()));
  // The figures are asked with the session: the server decides who may read them.
  ASSERT_FALSE(_functions.requests().isEmpty());
  EXPECT_TRUE(_functions.requests().back().headers.value("authorization").startsWith("Bearer "));

  // The same label keeps the section with what was typed; another one and back starts afresh.
  portal->chooseLabel("Create User");
  // A QPointer becomes null when its widget is deleted. That is how the test sees later that
  // choosing another label throws the form away.
  QPointer<AdminCreateNewUser> form = qobject_cast<AdminCreateNewUser*>(portal->section());
  ASSERT_TRUE(form);
  // The form loads something before it can be filled in, so its inputs are touched only once it
  // has reached Phase::form.
  ASSERT_TRUE(waitUntil([&] {
    const AdminCreateNewUser* shown = form.data();
    return shown && shown->phase() == AdminCreateNewUser::Phase::form;
  }));
  form->field(Field::firstName)->setText("Typed");
  picture("portal-create-user");
  portal->chooseLabel("Create User");
  // A text that is no label is ignored, so the form with its typed name must survive this call as
  // well as the one before.
  portal->chooseLabel("Not a label");
  EXPECT_EQ(portal->section(), form.data());
  EXPECT_EQ(form->field(Field::firstName)->text(), "Typed");
  portal->chooseLabel("Change User Account");
  EXPECT_TRUE(qobject_cast<AdminChangeUserAccPage*>(portal->section()));
  picture("portal-change-user-account");
  // The end of the old form is waited for and not expected at once, because a section may be
  // deleted through the event loop after its successor is shown.
  ASSERT_TRUE(waitUntil([&] { return form.isNull(); }));
  portal->chooseLabel("Create User");
  auto* fresh = qobject_cast<AdminCreateNewUser*>(portal->section());
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(waitUntil([&] { return fresh && fresh->phase() == AdminCreateNewUser::Phase::form; }));
  EXPECT_EQ(fresh->field(Field::firstName)->text(), "");

  // Refresh: the progress indicator, then the same section built anew.
  portal->navigateTo(AdminPortalPage::kBlockDeleteUser);
  // The refresh brings back a section with the same key and of the same type, so only the end of
  // the old widget proves that a new one was built.
  QPointer<QWidget> before = portal->section();
  portal->refreshPage();
  // refreshPage() enters loading before it returns. Without that, the wait that follows could be
  // met by the loaded state from before the refresh.
  EXPECT_EQ(portal->phase(), AdminPortalPage::Phase::loading);
  ASSERT_TRUE(waitUntil([&] { return portal->phase() == AdminPortalPage::Phase::loaded; }));
  EXPECT_EQ(portal->sectionKey(), "blockDeleteUser");
  ASSERT_TRUE(waitUntil([&] { return before.isNull(); }));
  EXPECT_TRUE(qobject_cast<AdminBlockDelUserPage*>(portal->section()));
  picture("portal-block-delete");

  // "Home" pushes a home page above the portal; going back finds the section as it was.
  QWidget* section = portal->section();
  portal->homeButton()->click();
  ASSERT_EQ(_stack.depth(), 2);
  EXPECT_TRUE(qobject_cast<HomePage*>(_stack.top()));
  _stack.pop();
  EXPECT_EQ(_stack.top(), portal);
  EXPECT_EQ(portal->section(), section);
  // The label holds an en dash, written as an escape and read as UTF-8. With a plain hyphen it
  // would be an unknown label and the section would stay as it was.
  portal->chooseLabel(QString::fromUtf8("Support \u2013 Contact Us"));
  EXPECT_EQ(portal->sectionKey(), "supportContactUs");
  picture("portal-support");
}

TEST_F(AdminPagesTest, AFailedFigureFetchSaysSoUntilARefreshSucceeds) {
  Client& admin = administrator();
  struct Case {
    int status;
    QByteArray body;
    const char* console;
  };
  // Two HTTP failures, a count with a fraction, a count as text and a body that is not JSON. The
  // first two are logged with their status and the other three as errors of reading, yet the page
  // shows one and the same line for all five.
  const Case cases[] = {
      {500, R"({"error": {"code": "internal"}})", "Failed to fetch metrics: 500"},
      {403, R"({"error": {"code": "permission-denied"}})", "Failed to fetch metrics: 403"},
      {200, R"({"userCount": 3.0})", "Error fetching metrics: "},
      {200, R"({"userCount": "3"})", "Error fetching metrics: "},
      {200, "not json", "Error fetching metrics: "},
  };
  auto* portal = new AdminPortalPage(*admin.context);
  _stack.push(portal);
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    // Made anew in each round, so that a line printed for an earlier answer cannot satisfy the
    // check of this one.
    ConsoleCapture console;
    answerDomainFigures(c.status, c.body);
    // The page starts its first fetch by itself, so only the later rounds ask for one. The answer
    // is set beforehand in each case, because the refresh may send its request at once.
    if (!first) portal->refreshPage();
    first = false;
    ASSERT_TRUE(waitUntil([&] { return portal->phase() == AdminPortalPage::Phase::failed; }));
    EXPECT_EQ(portal->failureLine()->text(), portal::kFiguresFailed);
    EXPECT_TRUE(console.hasPrefix(c.console));
  }
  picture("portal-figures-failed");
  // A domain is a query value: nothing in it ends the value or the query.
  run(portal::requestDomainMetrics(admin.app->functions(), "odd&name=x#y.com"));
  // The "&" becomes %26, the "=" %3D and the "#" %23. Left as they are, "&" would begin a second
  // parameter and "#" would cut the query off, and the server would be asked about "odd".
  EXPECT_EQ(_functions.requests().back().target, "/functions/getMetricsForDomain?domain=odd%26name%3Dx%23y.com");

  answerDomainFigures(200, domainFigures(0));
  portal->refreshPage();
  ASSERT_TRUE(waitUntil([&] { return portal->phase() == AdminPortalPage::Phase::loaded; }));
  // Zero is a figure like any other: it is shown as a count and not taken for a missing one.
  EXPECT_EQ(portal->countLine()->text(), "Total Users in Domain: <b>0</b>");
}

TEST_F(AdminPagesTest, TheSlidesTurnEveryFourSecondsAndOpenTheirSections) {
  Client& admin = administrator();
  // The operators put the slides; the names decide the order and so the captions.
  QTemporaryDir pictures;
  QStringList files;
  // The files are made in the order 3, 1, 2. Captions that come out as 1, 2, 3 further down can
  // therefore only be the work of sorting by name. One picture is a JPEG, so both formats pass
  // through the upload.
  for (const char* name : {"3-block.png", "1-create.png", "2-change.jpg"}) {
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString file = QDir(pictures.path()).filePath(QString::fromLatin1(name));
    ASSERT_TRUE(picture.save(file, QByteArray(name).endsWith("png") ? "PNG" : "JPEG"));
    files << file;
  }
  // Runs the server's own program on this test's data folder, as an operator would. It has to
  // finish before the portal is made, since the slides are asked for when the section is built.
  const int put = QProcess::execute(QString::fromLocal8Bit(server::testing::cloudBinary()),
                                    QStringList{"put-slides", "--data", QString::fromStdString(serverDataDir().string())} +
                                        files);
  ASSERT_EQ(put, 0);

  answerDomainFigures(200, domainFigures(1));
  auto* portal = new AdminPortalPage(*admin.context);
  _stack.push(portal);
  _stack.resize(900, 700);
  _stack.show();
  ASSERT_TRUE(waitUntil([&] { return portal->phase() == AdminPortalPage::Phase::loaded; }));
  auto* slides = qobject_cast<SlidingImagesPage*>(portal->section());
  ASSERT_TRUE(slides);
  ASSERT_TRUE(waitUntil([&] { return slides->imageUrls().size() == 3; }));
  toolkit::ImageCarousel* carousel = slides->carousel();
  ASSERT_EQ(carousel->count(), 3);
  EXPECT_EQ(carousel->slideCaption(0)->text(), "Create User");
  EXPECT_EQ(carousel->slideCaption(1)->text(), "Change User Account");
  EXPECT_EQ(carousel->slideCaption(2)->text(), "Block/Unblock/Delete User");
  EXPECT_EQ(carousel->currentIndex(), 0);
  picture("portal-slides");

  // A move every 4 s, taking 800 ms; after the third slide the first again.
  _clock.advance(toolkit::kCarouselInterval - 100ms);
  EXPECT_EQ(carousel->currentIndex(), 0);
  EXPECT_FALSE(carousel->isMoving());
  // The test clock stands at 3.9 s here. A round goes to the end of the move, at 4.8 s, checks the
  // slide and goes on to 7.9 s, again 100 ms before the next move. That makes 4 s a round, so the
  // three rounds stay in step with the carousel; the last one expects 0 because the slides start
  // over.
  for (int expected : {1, 2, 0}) {
    _clock.advance(100ms + toolkit::kCarouselMoveDuration);
    EXPECT_EQ(carousel->currentIndex(), expected);
    EXPECT_FALSE(carousel->isMoving());
    _clock.advance(toolkit::kCarouselInterval - toolkit::kCarouselMoveDuration - 100ms);
  }

  // A tap on the second slide opens "Change User Account".
  emit carousel->slideTapped(1);
  // Index 1 is the second slide in sorted order, so the section opened has to be the one its
  // caption names.
  EXPECT_EQ(portal->sectionKey(), "changeUserAccount");
  EXPECT_TRUE(qobject_cast<AdminChangeUserAccPage*>(portal->section()));
}

TEST(PortalTitleBar, AnIconUnderThePointerStaysVisibleOnTheBar) {
  // The bar is blue with white icons; a control under the pointer must not turn into a light
  // square that hides its icon.
  portal::TitleBar bar(portal::TitleBar::Style::page, "Admin Portal");
  QToolButton* refresh = bar.addIconAction(icons::refresh(toolkit::theme::admin::kBarText), "Refresh", [] {});
  bar.resize(600, toolkit::theme::admin::kBarHeight);
  bar.show();
  settle(50ms);
  // The attribute is set by hand in place of a pointer, which makes the button draw itself as if
  // hovered without depending on where the mouse is.
  for (bool under : {false, true}) {
    refresh->setAttribute(Qt::WA_UnderMouse, under);
    // The bar is grabbed at the button's place, and not the button alone, so that the bar's own
    // colour counts wherever the button draws no background.
    const QImage image = bar.grab(refresh->geometry()).toImage();
    int bluish = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        // White has red and blue both at 255 and does not count; a pixel has to have its blue more
        // than 60 above its red. Asking for more than a third of the area leaves room for the
        // icon's strokes, while a light square over the button would fall short.
        if (pixel.blue() > pixel.red() + 60) ++bluish;
      }
    }
    EXPECT_GT(bluish, image.width() * image.height() / 3) << "under the pointer: " << under;
  }
}

// --- Create user ---------------------------------------------------------------------------------

class CreateUserTest : public AdminPagesTest {
 protected:
  // Waits only until loading has ended, whatever comes after it. A test that depends on the inputs
  // checks for Phase::form itself.
  AdminCreateNewUser* openForm(Client& admin) {
    auto* form = new AdminCreateNewUser(*admin.context, email("ada"));
    _stack.push(form);
    _stack.show();
    EXPECT_TRUE(waitUntil([&] { return form->phase() != AdminCreateNewUser::Phase::loading; }));
    return form;
  }
  // Puts a valid value into each of these fields, also where one is still valid. A test can thus
  // spoil a field, run the form and call this again to start the next round from a form that
  // passes the checks.
  void fillValid(AdminCreateNewUser& form, const QString& address) {
    form.field(Field::firstName)->setText("Bob");
    form.field(Field::middleName)->setText("");
    form.field(Field::lastName)->setText("Lee");
    form.field(Field::email)->setText(address);
    form.setCountry("Chad - TD");
    form.field(Field::mobile)->setText("5550100");
    form.field(Field::password)->setText(password());
    form.field(Field::confirmPassword)->setText(password());
  }
  // Runs "Sign Up" until it ends, answering the password prompt with `adminPassword` (none:
  // the prompt must not open).
  void signUp(AdminCreateNewUser& form, std::optional<QString> adminPassword) {
    bool ended = false;
    // Connected before the run starts, because a run stopped by an early check may end inside
    // signUp() itself. A connection made afterwards would miss the signal and the wait would run
    // to its end.
    const QMetaObject::Connection watch =
        QObject::connect(&form, &AdminCreateNewUser::runFinished, &form, [&] { ended = true; });
    form.signUp();
    if (adminPassword) {
      ASSERT_TRUE(waitUntil([&] { return shownDialog<QDialog>(AdminCreateNewUser::kPasswordPrompt) != nullptr; }));
      QDialog* prompt = shownDialog<QDialog>(AdminCreateNewUser::kPasswordPrompt);
      // The parameter has three meanings: nullopt says that no prompt may open, a null QString
      // presses "Cancel", and a text is typed in and confirmed. QString("") is empty but not null,
      // so it would be confirmed as an empty password.
      if (adminPassword->isNull()) {
        buttonOf(prompt, "Cancel")->click();
      } else {
        prompt->findChild<MyTextField*>()->setText(*adminPassword);
        buttonOf(prompt, "Confirm")->click();
      }
    }
    EXPECT_TRUE(waitUntil([&] { return ended; }, 30s));
    // The slot writes to a local variable, so the connection has to go before this function
    // returns; the form lives on and a later run emits the same signal.
    QObject::disconnect(watch);
    EXPECT_EQ(shownDialog<QDialog>(AdminCreateNewUser::kPasswordPrompt), nullptr);
  }
};

TEST_F(CreateUserTest, TheChecksRunInOrderAndStopAtTheFirstFailure) {
  Client& admin = administrator();
  // A count of 1 keeps the company well under its limit, so a refusal below comes from the fields
  // and not from the number of users.
  answerDomainFigures(200, domainFigures(1));
  AdminCreateNewUser* form = openForm(admin);
  ASSERT_EQ(form->phase(), AdminCreateNewUser::Phase::form);

  struct Case {
    const char* name;
    std::function<void(AdminCreateNewUser&)> change;
    std::optional<Field> errorField;
    QString message;  // the field's error, or a part of the snack bar
  };
  // With acme.com as the company this is bob@other-acme.com. It ends in the company's own domain,
  // so a check that compared only the endings would let it pass; the part after the "@" has to
  // match as a whole.
  const QString other = "bob@other-" + domain();
  // Each row spoils one field of a valid form. A row with an errorField expects the message at
  // that field, a row without one expects it in the snack bar. The middle name has 31 characters,
  // one more than allowed, and the company in capitals shows that the domain is compared with
  // regard to case.
  const Case cases[] = {
      {"passwords differ in letter case", [](auto& f) { f.field(Field::confirmPassword)->setText(password().toUpper()); },
       std::nullopt, "Passwords do not match!"},
      {"no mobile", [](auto& f) { f.field(Field::mobile)->setText(""); }, Field::mobile, "Mobile number is required"},
      {"no first name", [](auto& f) { f.field(Field::firstName)->setText(""); }, Field::firstName, "First Name is required"},
      {"a long middle name", [](auto& f) { f.field(Field::middleName)->setText(QString(31, 'm')); }, Field::middleName,
       "Maximum 30 characters allowed for Middle Name"},
      {"no last name", [](auto& f) { f.field(Field::lastName)->setText(""); }, Field::lastName, "Last Name is required"},
      {"no e-mail", [](auto& f) { f.field(Field::email)->setText(""); }, Field::email, "Email is required"},
      {"a webmail address", [](auto& f) { f.field(Field::email)->setText("bob@gmail.com"); }, std::nullopt, "gmail.com"},
      {"another company", [other](auto& f) { f.field(Field::email)->setText(other); }, std::nullopt,
       "New user must be in the " + domain() + " domain"},
      {"the company in capitals", [this](auto& f) { f.field(Field::email)->setText("bob@" + domain().toUpper()); },
       std::nullopt, "New user must be in the " + domain() + " domain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fillValid(*form, email("bob"));
    c.change(*form);
    // Passing nullopt checks at the same time that the form stops before it asks for the
    // administrator's password.
    signUp(*form, std::nullopt);
    if (c.errorField) {
      EXPECT_EQ(form->field(*c.errorField)->errorText(), c.message);
    } else {
      EXPECT_TRUE(snackBarText(form).contains(c.message)) << snackBarText(form).toStdString();
    }
    // Everything typed stays.
    EXPECT_EQ(form->field(Field::lastName)->text().isEmpty(), std::string(c.name) == "no last name");
  }
  // The one account is the administrator's own, so none of the rounds created anything on the
  // server.
  EXPECT_EQ(companyAccounts().size(), 1u);
}

TEST_F(CreateUserTest, TheUserLimitBelowAtAndUnreadable) {
  Client& admin = administrator();
  // The registration's rules allow 10 accounts.
  struct Case {
    const char* name;
    int count;
    const char* rule;  // max_user_allowed as the operators set it; null: as registered
    bool allowed;
  };
  // An account may be added while the count is below the limit: 9 of 10 leaves room for one, 10 of
  // 10 does not. A limit that is no integer refuses as well, even with a count of 1, so an
  // unreadable rule never counts as no limit.
  const Case cases[] = {
      {"below", 9, nullptr, true},
      {"at", 10, nullptr, false},
      {"above", 11, nullptr, false},
      {"a text", 1, R"("10")", false},
      {"a fraction", 1, "9.5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The value stays in the rules for the rounds after this one. That works because the rows with
    // a value of their own come last, and each of them sets it again.
    if (c.rule) {
      ASSERT_EQ(setKey(records::domainRulesPath(domain()), "max_user_allowed", c.rule), 0);
    }
    answerDomainFigures(200, domainFigures(c.count));
    AdminCreateNewUser* form = openForm(admin);
    ConsoleCapture console;
    EXPECT_EQ(run(form->canCreateUser(domain())), c.allowed);
    if (c.rule) {
      EXPECT_TRUE(console.hasPrefix("Error checking user limit: "));
    }
    if (!c.allowed) {
      fillValid(*form, email("bob"));
      // No prompt may open here: the limit is checked before the administrator is asked for a
      // password.
      signUp(*form, std::nullopt);
      EXPECT_EQ(snackBarText(form), AdminCreateNewUser::kUserLimitReached);
    }
    _stack.pop();
  }
  // No rules at all.
  ASSERT_EQ(setKey(records::domainRulesPath(domain()), "max_user_allowed", "10"), 0);
  answerDomainFigures(200, domainFigures(1));
  AdminCreateNewUser* form = openForm(admin);
  ConsoleCapture console;
  EXPECT_FALSE(run(form->canCreateUser("no-rules-" + domain())));
  EXPECT_TRUE(console.hasPrefix("Error checking user limit: "));
  _stack.pop();

  // The count the form read is out of date: the server, which decides as it creates, refuses,
  // and the form says so in the same words; nothing is created.
  ASSERT_EQ(setKey(records::domainRulesPath(domain()), "max_user_allowed", "1"), 0);
  // The double reports 0 users, which is below the limit of 1, so the form goes on to the password
  // prompt. The server counts the administrator's account itself, finds 1 of 1 and refuses the
  // creation.
  answerDomainFigures(200, domainFigures(0));
  form = openForm(admin);
  fillValid(*form, email("bob"));
  signUp(*form, password());
  EXPECT_EQ(snackBarText(form), AdminCreateNewUser::kUserLimitReached);
  EXPECT_EQ(companyAccounts().size(), 1u);
}

TEST_F(CreateUserTest, ACreationMailsTheServerOnlyTheAddressAndClearsTheForm) {
  Client& admin = administrator();
  answerDomainFigures(200, domainFigures(1));
  _functions.answer("POST", "/functions/sendWelcomeEmail", 200, R"({"message": "Email sent"})");
  AdminCreateNewUser* form = openForm(admin);

  // A cancelled prompt creates nothing and says nothing.
  fillValid(*form, email("bob"));
  // A null QString makes the helper press "Cancel".
  signUp(*form, QString());
  EXPECT_EQ(snackBarText(form), "");
  EXPECT_EQ(companyAccounts().size(), 1u);

  // A wrong administrator's password: the code, and every field kept.
  signUp(*form, QString("wrong password"));
  EXPECT_EQ(snackBarText(form), "Exception: invalid-credential");
  EXPECT_EQ(form->field(Field::email)->text(), email("bob"));

  // A second tap while a run is under way does nothing.
  bool ended = false;
  QObject::connect(form, &AdminCreateNewUser::runFinished, form, [&] { ended = true; });
  // The helper signUp() of this class cannot be used here, since it confirms the prompt as soon as
  // it opens. The test needs the prompt to stay open while it tries to start a second run.
  form->signUp();
  ASSERT_TRUE(waitUntil([&] { return shownDialog<QDialog>(AdminCreateNewUser::kPasswordPrompt) != nullptr; }));
  form->signUp();
  // Both ways of starting a run are tried, the method and the button, because a guard in only one
  // of them would leave the other open.
  form->signUpButton()->click();
  picture("create-user-password-prompt");
  QDialog* prompt = shownDialog<QDialog>(AdminCreateNewUser::kPasswordPrompt);
  prompt->findChild<MyTextField*>()->setText(password());
  buttonOf(prompt, "Confirm")->click();
  ASSERT_TRUE(waitUntil([&] { return ended; }, 30s));
  // Gives a second run, had one been waiting behind the first, time to open its prompt or send its
  // mail before the next lines count them.
  settle(200ms);
  EXPECT_EQ(shownDialog<QDialog>(AdminCreateNewUser::kPasswordPrompt), nullptr);
  EXPECT_EQ(_functions.count("POST", "/functions/sendWelcomeEmail"), 1);

  // The welcome mail names the recipient only: the server writes it, without the password.
  const testing::HttpRequest& mail = _functions.requests().back();
  // The body is compared as a whole, so a further key of whatever name would fail here. The check
  // after it looks for the password in the raw bytes as well.
  EXPECT_EQ(nlohmann::json::parse(mail.body.toStdString()), (nlohmann::json{{"to", email("bob").toStdString()}}));
  EXPECT_FALSE(mail.body.contains(password().toUtf8()));
  EXPECT_TRUE(mail.headers.value("authorization").startsWith("Bearer "));
  auto* notice = shownDialog<portal::PortalDialog>();
  ASSERT_TRUE(notice);
  picture("create-user-created");
  EXPECT_EQ(notice->texts(), (QStringList{"User Created", "User has been created and an email has been sent with login details.", "Ok"}));
  buttonOf(notice, "Ok")->click();
  for (Field field : {Field::firstName, Field::email, Field::mobile, Field::password, Field::country}) {
    EXPECT_EQ(form->field(field)->text(), "");
  }
  // The dialling code is not emptied with the rest but set to its default, so the form is ready
  // for the next user.
  EXPECT_EQ(form->field(Field::countryCode)->text(), "+1");
  // Making an account for someone else must not leave this client signed in as the new user.
  EXPECT_EQ(admin.app->auth().currentUser(), _admin);
  EXPECT_EQ(companyAccounts().size(), 2u);
  const auto records = companyRecords();
  EXPECT_EQ(records.size(), 2u);

  // A failing mail leaves the account and the form as they are.
  _functions.answer("POST", "/functions/sendWelcomeEmail", 503, R"({"error": {"code": "unavailable"}})");
  fillValid(*form, email("carol"));
  signUp(*form, password());
  EXPECT_EQ(snackBarText(form), "Exception: Failed to send email.");
  EXPECT_EQ(form->field(Field::email)->text(), email("carol"));
  EXPECT_EQ(shownDialog<portal::PortalDialog>(), nullptr);
  // The administrator, Bob and Carol. The mail goes out after the account is made, so Carol's
  // account exists although her run ended in an error, and a second try finds the address taken.
  EXPECT_EQ(companyAccounts().size(), 3u);
  // The same again: the address is taken now.
  signUp(*form, password());
  EXPECT_EQ(snackBarText(form), "Exception: email-already-in-use");
}

TEST_F(CreateUserTest, TheAdministratorStaysInThePortalWhileTheNewAccountPassesThrough) {
  // In the window the portal sits above the gate, which follows the sign-ins. The new account's
  // passage leaves the administrator's pages where they are: the form tells its outcome and
  // empties itself, the gate beneath shows a fresh home page for the administrator, and what the
  // administrator follows live goes on arriving.
  Client& admin = administrator();
  answerDomainFigures(200, domainFigures(1));
  _functions.answer("POST", "/functions/sendWelcomeEmail", 200, R"({"message": "Email sent"})");
  auto* gate = new AuthGate(*admin.context);
  _stack.push(gate);
  ASSERT_TRUE(waitUntil([&] { return gate->homePage() != nullptr; }));
  // Held as a QPointer for the comparison further down. If the old page is deleted and the new one
  // happens to get the same address, a raw pointer would compare equal; this one is null by then.
  const QPointer<HomePage> before = gate->homePage();
  // Collects every status seen for a uid and not just the latest, because a value may be replaced
  // before the test looks. The listener's callbacks write to both containers by reference, so
  // these stay declared before the registration and outlive it.
  std::map<QString, std::set<QString>> statuses;
  std::vector<std::string> errors;
  const cloud::client::ListenerRegistration records =
      admin.app->database().collection(path("users/uids")).listen(
          [&](const cloud::client::QuerySnapshot& snapshot) {
            for (const auto& document : snapshot.docs()) {
              if (auto status = records::UserRecord::fromSnapshot(document).status) statuses[document.id()].insert(*status);
            }
          },
          [&](const cloud::client::Exception& error) { errors.push_back(error.code()); });
  // The subscription must have delivered something before the account is created. Otherwise the
  // test would not show that a listener already at work survives the change of session.
  ASSERT_TRUE(waitUntil([&] { return statuses.count(_admin.uid) > 0; }));
  auto* portal = new AdminPortalPage(*admin.context);
  // The portal and the form are used through plain pointers after the creation, so these guards
  // are checked first. If either page had been torn down, the test stops there and does not touch
  // freed memory.
  const QPointer<AdminPortalPage> portalShown(portal);
  _stack.push(portal);
  _stack.show();
  ASSERT_TRUE(waitUntil([&] { return portal->phase() == AdminPortalPage::Phase::loaded; }));
  portal->navigateTo(AdminPortalPage::kCreateUser);
  auto* form = qobject_cast<AdminCreateNewUser*>(portal->section());
  ASSERT_TRUE(form);
  const QPointer<AdminCreateNewUser> formShown(form);
  ASSERT_TRUE(waitUntil([&] { return form->phase() == AdminCreateNewUser::Phase::form; }));
  fillValid(*form, email("bob"));

  signUp(*form, password());
  ASSERT_FALSE(formShown.isNull());
  ASSERT_FALSE(portalShown.isNull());
  EXPECT_EQ(_stack.top(), portal);
  EXPECT_EQ(portal->section(), form);
  EXPECT_EQ(nlohmann::json::parse(_functions.requests().back().body.toStdString()),
            (nlohmann::json{{"to", email("bob").toStdString()}}));
  auto* notice = shownDialog<portal::PortalDialog>();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->texts(),
            (QStringList{"User Created", "User has been created and an email has been sent with login details.", "Ok"}));
  // The notice has to hang on the window in which the form sits, which shows that the form has not
  // been moved or left behind.
  EXPECT_EQ(notice->window(), form->window());
  buttonOf(notice, "Ok")->click();
  EXPECT_EQ(form->field(Field::email)->text(), "");
  EXPECT_EQ(form->field(Field::countryCode)->text(), "+1");
  EXPECT_EQ(admin.app->auth().currentUser(), _admin);
  EXPECT_EQ(companyAccounts().size(), 2u);

  // The gate replaces its home page when the session changes, so a page other than the first one
  // has to appear. The next line checks that it is the administrator's and not Bob's.
  ASSERT_TRUE(waitUntil([&] { return gate->homePage() && gate->homePage() != before.data(); }));
  EXPECT_EQ(gate->homePage()->currentUser()->uid, _admin.uid);
  // The administrator's subscription, made before, saw Bob's record come, never failed, and goes
  // on bringing the administrator's changes.
  QString bob;
  for (const auto& account : companyAccounts()) {
    if (account.email == email("bob")) bob = account.uid;
  }
  // Asking the map for a uid it has not seen yet adds an empty set, so the wait can begin before
  // Bob's record has arrived. The status is the one a new record carries after its creation.
  ASSERT_TRUE(waitUntil([&] { return statuses[bob].count("inactive") > 0; }));
  // Written after the new account has passed through, so its arrival at the listener proves that
  // the subscription made at the start is still alive.
  run(admin.app->database().doc(path("users/uids/" + _admin.uid)).update({{"status", Value("away")}}));
  ASSERT_TRUE(waitUntil([&] { return statuses[_admin.uid].count("away") > 0; }));
  // The text after the check is evaluated only when the check fails, so front() is never called on
  // an empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(_stack.top(), portal);
}

// --- Change user account and edit user ----------------------------------------------------------

TEST_F(AdminPagesTest, TheAccountTableEditsARecordAndKeepsTheSavedValues) {
  Client& admin = administrator();
  colleague(admin, "bob", "Bob");
  auto* section = new AdminChangeUserAccPage(*admin.context);
  _stack.push(section);
  _stack.show();
  // The accounts and the company's setting arrive separately and in no fixed order, so both are
  // waited for before the section is used.
  ASSERT_TRUE(waitUntil([&] { return section->usersRead() && section->settingRead(); }));
  ASSERT_EQ(section->users().size(), 2u);

  section->navigateToEditUserPage();
  EXPECT_EQ(snackBarText(section), AdminChangeUserAccPage::kNoSelection);
  EXPECT_EQ(_stack.depth(), 1);

  // The administrator's own row.
  int own = -1;
  // The row is found by its id, since the test takes nothing for granted about the order of the
  // accounts.
  for (int i = 0; i < int(section->users().size()); ++i) {
    if (section->users()[size_t(i)].id() == _admin.uid) own = i;
  }
  ASSERT_GE(own, 0);
  section->select(own);
  picture("change-user-account");
  section->navigateToEditUserPage();
  auto* edit = qobject_cast<EditUserPage*>(_stack.top());
  ASSERT_TRUE(edit);
  picture("edit-user");
  EXPECT_TRUE(edit->backButton());
  EXPECT_EQ(edit->input("firstName")->text(), "Ada");
  EXPECT_TRUE(edit->input("email")->isReadOnly());

  // The required fields; nothing is written while one fails.
  struct Case {
    const char* key;
    const char* message;
  };
  for (const Case& c : {Case{"firstName", EditUserPage::kFirstNameRequired}, Case{"mobile", EditUserPage::kMobileRequired},
                        Case{"country", EditUserPage::kCountryRequired}}) {
    SCOPED_TRACE(c.key);
    // The text is put back at the end of the round, so exactly one required field is empty at a
    // time and the error can be tied to it.
    const QString kept = edit->input(c.key)->text();
    edit->input(c.key)->setText("");
    run(edit->saveChanges());
    EXPECT_EQ(edit->errorOf(c.key), QString::fromLatin1(c.message));
    EXPECT_EQ(_stack.top(), edit);
    edit->input(c.key)->setText(kept);
  }
  // The stored name is still the one from registration, which shows that none of the three refused
  // saves reached the server.
  EXPECT_EQ(companyRecords().at(_admin.uid.toStdString()).at("firstName"), Value("Ada"));

  edit->input("firstName")->setText("Adele");
  // The middle and last names are not required. Emptying them has to store an empty text; leaving
  // the keys out of the write would keep the old names.
  edit->input("middleName")->setText("");
  edit->input("lastName")->setText("");
  edit->input("country")->setText("Peru - PE");
  run(edit->saveChanges());
  ASSERT_TRUE(waitUntil([&] { return _stack.depth() == 1; }));
  const Map stored = companyRecords().at(_admin.uid.toStdString());
  EXPECT_EQ(stored.at("firstName"), Value("Adele"));
  EXPECT_EQ(stored.at("middleName"), Value(""));
  EXPECT_EQ(stored.at("lastName"), Value(""));
  EXPECT_EQ(stored.at("country"), Value("Peru - PE"));
  // The address is read-only on the page, and a save must leave it as it was.
  EXPECT_EQ(stored.at("email"), Value(email("ada").toStdString()));
  // The row and a further edit start from the saved values.
  EXPECT_EQ(section->table()->tableModel().text(own, 0), "Adele");
  // Opens a new page from the section's row. If the row still held the old values, they would show
  // here, and the next save would write them back over the new ones.
  section->navigateToEditUserPage();
  auto* again = qobject_cast<EditUserPage*>(_stack.top());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->input("firstName")->text(), "Adele");
  EXPECT_EQ(again->input("country")->text(), "Peru - PE");
  again->backButton()->click();
  ASSERT_TRUE(waitUntil([&] { return _stack.depth() == 1; }));

  // A colleague's record: the five keys the server lets an administrator change.
  const int bobs = own == 0 ? 1 : 0;
  section->select(bobs);
  section->navigateToEditUserPage();
  auto* colleagues = qobject_cast<EditUserPage*>(_stack.top());
  ASSERT_TRUE(colleagues);
  colleagues->input("firstName")->setText("Robert");
  colleagues->input("mobile")->setText("+4412345");
  run(colleagues->saveChanges());
  ASSERT_TRUE(waitUntil([&] { return _stack.depth() == 1; })) << snackBarText(colleagues).toStdString();
  const Map bobsRecord = companyRecords().at(section->users()[size_t(bobs)].id().toStdString());
  EXPECT_EQ(bobsRecord.at("firstName"), Value("Robert"));
  EXPECT_EQ(bobsRecord.at("mobile"), Value("+4412345"));
  // The status is no input of the page, so a save that touched it would wipe out the colleague's
  // presence.
  EXPECT_EQ(bobsRecord.at("status"), Value("inactive"));
  EXPECT_EQ(section->table()->tableModel().text(bobs, 0), "Robert");
}

TEST_F(AdminPagesTest, ARefusedEditStaysOpenAndNamesTheError) {
  Client& admin = administrator();
  auto* section = new AdminChangeUserAccPage(*admin.context);
  _stack.push(section);
  ASSERT_TRUE(waitUntil([&] { return section->usersRead(); }));
  ASSERT_EQ(section->users().size(), 1u);
  // A copy of a valid row that points to a record which does not exist. The inputs pass the page's
  // checks, so the refusal has to come from the server's answer to the write.
  portal::AccountRecord gone = section->users().front();
  gone.reference = admin.app->database().doc(path("users/uids/nobody"));
  auto* edit = new EditUserPage(*admin.context, gone, {});
  _stack.push(edit);
  run(edit->saveChanges());
  // The page closes itself after a successful save, as the test before this one shows. Here it has
  // to stay on top with everything typed, so that the user can try again.
  EXPECT_EQ(_stack.top(), edit);
  EXPECT_FALSE(snackBarText(edit).isEmpty());
  EXPECT_EQ(edit->input("firstName")->text(), "Ada");
}

TEST_F(AdminPagesTest, TheCrossDomainSwitchIsStoredOrPutBack) {
  Client& admin = administrator();
  auto* section = new AdminChangeUserAccPage(*admin.context);
  _stack.push(section);
  ASSERT_TRUE(waitUntil([&] { return section->settingRead(); }));
  // Both flags serve the two sections in turn, which is why `ended` is set back before the second
  // write. Without that, the second wait would be met by the first result.
  bool stored = false;
  bool ended = false;
  QObject::connect(section, &AdminChangeUserAccPage::settingWritten, section, [&](bool ok) {
    stored = ok;
    ended = true;
  });
  // The value set at registration is read and not assumed; the rest of the test is written against
  // it and holds for either value.
  const bool registered = section->crossDomainCheckBox()->isChecked();
  section->changeCrossDomainMessaging(!registered);
  // The box shows the new value before the server has answered. Only a failed write puts it back,
  // which the second half of the test brings about.
  EXPECT_EQ(section->crossDomainCheckBox()->isChecked(), !registered);
  ASSERT_TRUE(waitUntil([&] { return ended; }));
  EXPECT_TRUE(stored);
  const Map rules = run(admin.app->database().doc(records::domainRulesPath(domain())).get()).data();
  EXPECT_EQ(rules.at("crossDomainMessaging"), Value(!registered));
  EXPECT_EQ(rules.at("max_user_allowed"), Value(std::int64_t{10})) << "the other keys stay";

  // A colleague who is no administrator is refused: the switch goes back and says so.
  colleague(admin, "bob", "Bob");
  Client& bob = client();
  run(bob.app->auth().signInWithEmailAndPassword(email("bob"), password()));
  auto* theirs = new AdminChangeUserAccPage(*bob.context);
  _stack.push(theirs);
  ASSERT_TRUE(waitUntil([&] { return theirs->settingRead(); }));
  // Bob's page reads the value that the administrator has just stored, so the change he asks for
  // below is a real one and not a repetition.
  EXPECT_EQ(theirs->crossDomainCheckBox()->isChecked(), !registered);
  ended = false;
  QObject::connect(theirs, &AdminChangeUserAccPage::settingWritten, theirs, [&](bool ok) {
    stored = ok;
    ended = true;
  });
  theirs->changeCrossDomainMessaging(registered);
  ASSERT_TRUE(waitUntil([&] { return ended; }));
  EXPECT_FALSE(stored);
  EXPECT_EQ(theirs->crossDomainCheckBox()->isChecked(), !registered);
  EXPECT_EQ(snackBarText(theirs), AdminChangeUserAccPage::kSwitchFailed);
}

// --- Block, unblock and delete -------------------------------------------------------------------

TEST_F(AdminPagesTest, TheAccountActionsAskFirstAndRefuseOneself) {
  Client& admin = administrator();
  const cloud::client::User bob = colleague(admin, "bob", "Bob");
  auto* section = new AdminBlockDelUserPage(*admin.context);
  _stack.push(section);
  _stack.show();
  ASSERT_TRUE(waitUntil([&] { return section->usersRead(); }));
  ASSERT_EQ(section->users().size(), 2u);
  using Action = AdminBlockDelUserPage::Action;
  const Action actions[] = {Action::block, Action::unblock, Action::remove};

  for (Action action : actions) {
    section->button(action)->click();
    EXPECT_EQ(snackBarText(section), AdminBlockDelUserPage::textsOf(action, {}).missingSelection);
    EXPECT_EQ(section->confirmationDialog(), nullptr);
  }

  int own = -1;
  int bobs = -1;
  // The company has two accounts, so one index goes to each variable. The conditional expression
  // yields the variable itself, and the assignment goes to whichever it picked.
  for (int i = 0; i < int(section->users().size()); ++i) {
    (section->users()[size_t(i)].id() == _admin.uid ? own : bobs) = i;
  }
  section->select(own);
  for (Action action : {Action::block, Action::remove}) {
    section->button(action)->click();
    EXPECT_EQ(snackBarText(section), AdminBlockDelUserPage::textsOf(action, {}).ownAccount);
    EXPECT_EQ(section->confirmationDialog(), nullptr);
  }

  // "Cancel" calls nothing.
  section->select(bobs);
  ConsoleCapture console;
  section->button(Action::block)->click();
  portal::PortalDialog* dialog = section->confirmationDialog();
  ASSERT_TRUE(dialog);
  picture("block-confirmation");
  EXPECT_EQ(dialog->texts(), (QStringList{"Block User", "Are you sure you want to block " + email("bob") + "?",
                                          "Cancel", "Confirm"}));
  // A counter and not a flag, because the double "Confirm" below has to be told apart from a
  // single one.
  int ended = 0;
  bool succeeded = false;
  QObject::connect(section, &AdminBlockDelUserPage::actionEnded, section, [&](bool ok) {
    ++ended;
    succeeded = ok;
  });
  buttonOf(dialog, "Cancel")->click();
  // Gives an action started in spite of the "Cancel" time to end and raise the counter before it
  // is checked.
  settle(300ms);
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(section->confirmationDialog(), nullptr);

  // A double "Confirm" makes one call.
  section->button(Action::block)->click();
  dialog = section->confirmationDialog();
  ASSERT_TRUE(dialog);
  buttonOf(dialog, "Confirm")->click();
  // The second click follows before the event loop has run, so the dialog is still there to
  // receive it. It has to ignore the click because a call is already under way.
  buttonOf(dialog, "Confirm")->click();
  ASSERT_TRUE(waitUntil([&] { return ended > 0; }));
  settle(300ms);
  EXPECT_EQ(ended, 1);
  ASSERT_TRUE(succeeded) << snackBarText(section).toStdString();
  EXPECT_EQ(snackBarText(section), email("bob") + " has been blocked");
  EXPECT_EQ(section->confirmationDialog(), nullptr);
  // Blocking keeps the row selected, and the deletion below relies on that: it clicks the button
  // without choosing the row again.
  EXPECT_EQ(section->selectedIndex(), bobs);
  EXPECT_EQ(companyRecords().at(bob.uid.toStdString()).at("isBlocked"), Value(true));

  // Delete removes the row and the selection.
  section->button(Action::remove)->click();
  buttonOf(section->confirmationDialog(), "Confirm")->click();
  ASSERT_TRUE(waitUntil([&] { return ended == 2; }));
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(snackBarText(section), email("bob") + " has been deleted");
  EXPECT_EQ(section->users().size(), 1u);
  // The deleted row was the selected one. An index kept from before would now point past the end
  // of the list or at another account.
  EXPECT_EQ(section->selectedIndex(), std::nullopt);
  EXPECT_EQ(companyRecords().count(bob.uid.toStdString()), 0u);
}

TEST_F(AdminPagesTest, ABlockedColleagueIsBackAtTheSignInPageUntilUnblocked) {
  Client& admin = administrator();
  colleague(admin, "bob", "Bob");
  // Bob's own window, on his home page.
  Client& bob = client();
  run(bob.app->auth().signInWithEmailAndPassword(email("bob"), password()));
  // A local variable, so Bob's window is destroyed when the test body ends, before TearDown()
  // takes down the clients it uses.
  AuthGate bobsWindow(*bob.context);
  bobsWindow.show();
  ASSERT_TRUE(waitUntil([&] { return bobsWindow.homePage() != nullptr; }));
  settle(300ms);

  auto* section = new AdminBlockDelUserPage(*admin.context);
  _stack.push(section);
  _stack.show();
  ASSERT_TRUE(waitUntil([&] { return section->usersRead(); }));
  for (int i = 0; i < int(section->users().size()); ++i) {
    // Only Bob differs from the administrator, so this selects his row wherever it stands in the
    // list.
    if (section->users()[size_t(i)].id() != _admin.uid) section->select(i);
  }
  std::optional<bool> succeeded;
  QObject::connect(section, &AdminBlockDelUserPage::actionEnded, section, [&](bool ok) { succeeded = ok; });
  const auto act = [&](AdminBlockDelUserPage::Action action) {
    // Emptied first, so that the result of the block cannot satisfy the wait for the unblock.
    succeeded.reset();
    section->button(action)->click();
    buttonOf(section->confirmationDialog(), "Confirm")->click();
    EXPECT_TRUE(waitUntil([&] { return succeeded.has_value(); }));
    EXPECT_TRUE(succeeded.value_or(false)) << snackBarText(section).toStdString();
  };

  act(AdminBlockDelUserPage::Action::block);
  // The server ends his live connection; reconnecting, his session is refused and he is signed out.
  std::string skipped;
  // Two ways to the sign-in page are accepted. If the ended connection does not bring Bob there
  // within 2 s, a read is made to provoke the refusal, and the reason is noted. The rest of the
  // test still runs with its checks.
  if (!waitUntil([&] { return bobsWindow.loginOrRegister() != nullptr; }, 2s)) {
    skipped = "the server kept the blocked account's live connection open for 2 s";
    // His next request is refused, and that signs him out.
    try {
      run(bob.app->database().doc(path("users/uids/" + _admin.uid)).get());
    } catch (const std::exception&) {
    }
    ASSERT_TRUE(waitUntil([&] { return bobsWindow.loginOrRegister() != nullptr; }, 2s)) << "still signed in";
  }
  EXPECT_EQ(bob.app->auth().currentUser(), std::nullopt);
  try {
    run(bob.app->auth().signInWithEmailAndPassword(email("bob"), password()));
    ADD_FAILURE() << "a blocked account signed in";
  } catch (const testing::Exception& error) {
    EXPECT_STREQ(error.what(), "user-disabled");
  }

  act(AdminBlockDelUserPage::Action::unblock);
  EXPECT_EQ(snackBarText(section), email("bob") + " has been unblocked");
  // Uses the selection without checking that there is one, which holds because neither blocking
  // nor unblocking clears it.
  EXPECT_EQ(companyRecords().at(section->users()[size_t(*section->selectedIndex())].id().toStdString()).at("isBlocked"),
            Value(false));
  run(bob.app->auth().signInWithEmailAndPassword(email("bob"), password()));
  ASSERT_TRUE(waitUntil([&] { return bobsWindow.homePage() != nullptr; }));
  // Comes last on purpose: the second way has been tested to the end by now, and the test reports
  // that the first one did not happen. A check that failed earlier still makes the test a failure.
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(AdminPagesTest, ARefusedActionKeepsItsDialogAndNamesTheCode) {
  Client& admin = administrator();
  colleague(admin, "bob", "Bob");
  // Bob is no administrator: the server refuses his block of Ada.
  Client& bob = client();
  run(bob.app->auth().signInWithEmailAndPassword(email("bob"), password()));
  // The section is built on Bob's context, so its calls carry his session. The page itself lets
  // him go as far as "Confirm"; the refusal is the server's.
  auto* section = new AdminBlockDelUserPage(*bob.context);
  _stack.push(section);
  _stack.show();
  ASSERT_TRUE(waitUntil([&] { return section->usersRead(); }));
  int adas = -1;
  for (int i = 0; i < int(section->users().size()); ++i) {
    if (section->users()[size_t(i)].id() == _admin.uid) adas = i;
  }
  ASSERT_GE(adas, 0);
  section->select(adas);
  ConsoleCapture console;
  std::optional<bool> succeeded;
  QObject::connect(section, &AdminBlockDelUserPage::actionEnded, section, [&](bool ok) { succeeded = ok; });
  section->button(AdminBlockDelUserPage::Action::block)->click();
  ASSERT_TRUE(section->confirmationDialog());
  buttonOf(section->confirmationDialog(), "Confirm")->click();
  ASSERT_TRUE(waitUntil([&] { return succeeded.has_value(); }));
  EXPECT_FALSE(*succeeded);
  EXPECT_EQ(snackBarText(section), "Error blocking user: permission-denied");
  // Exactly one line: the failure must be logged, but not once by the page and again by whoever
  // started the call.
  EXPECT_EQ(linesWithPrefix(console, "Error blocking user: permission-denied"), 1);
  EXPECT_TRUE(section->confirmationDialog()) << "the dialog stays for another try";
  // The record may lack the key or hold false, and both mean not blocked. The first half of the
  // condition keeps at() from being reached when the key is missing.
  EXPECT_FALSE(companyRecords().at(_admin.uid.toStdString()).count("isBlocked") &&
               companyRecords().at(_admin.uid.toStdString()).at("isBlocked") == Value(true));
}

// --- The master's dashboard ----------------------------------------------------------------------

class MasterPortalTest : public AdminPagesTest {
 protected:
  // Both parameters are raw JSON, quotation marks included, so 5 is an integer and "1536.5" in its
  // quotes a text. The tests use this to send one figure of a wrong kind among valid ones.
  static QByteArray figures(const char* userCount, const char* databaseMB) {
    return QByteArray(R"({"userCount": )") + userCount + R"(, "domainCount": 2, "totalDatabaseStorageUsageMB": )" +
           databaseMB +
           R"(, "totalDatabaseStorageUsageGB": "1.5", "totalFileStorageUsageMB": "3", "totalFileStorageUsageGB":
           "0.0029", "totalStorageUsageMB": "1539.5", "totalStorageUsageGB": "1.5034"})";
  }
  // A held answer stays in the double until release() is called, which lets a test look at the
  // page while its request is still open.
  void answer(int status, const QByteArray& body, bool held = false) {
    HttpAnswer answer{status, body};
    answer.held = held;
    _functions.answer("GET", "/functions/getMetrics", answer);
  }
  MasterPortalPage* open(Client& master) {
    auto* page = new MasterPortalPage(*master.context);
    _stack.push(page);
    // The page starts its first fetch by itself, and that one is counted too: a test waits for
    // _ended to be 1 before it goes on. The count is reset for the page opened now.
    _ended = 0;
    QObject::connect(page, &MasterPortalPage::fetchEnded, page, [this](bool) { ++_ended; });
    return page;
  }
  int _ended = 0;
};

TEST_F(MasterPortalTest, AFailureShowsAsAFailureAndNeverAsZeros) {
  Client& master = administrator();
  using Tile = MasterPortalPage::Tile;
  // The sizes arrive as texts and are shown with two decimals: a GB figure of 0.0029 becomes 0.00
  // and 1.5034 becomes 1.50. The expected tiles are kept here because later failures are compared
  // with the same list.
  const std::vector<Tile> tiles{{"Number of Domains", "2"},
                                {"Total Users", "5"},
                                {"Database Storage", "1536.50 MB (1.50 GB)"},
                                {"File Storage", "3.00 MB (0.00 GB)"},
                                {"Total Storage", "1539.50 MB (1.50 GB)"}};

  // A first failure: the error alone, no tiles.
  answer(500, R"({"error": {"code": "internal"}})");
  ConsoleCapture console;
  MasterPortalPage* page = open(master);
  ASSERT_TRUE(waitUntil([&] { return _ended == 1; }));
  EXPECT_TRUE(console.has("Fetching metrics..."));
  EXPECT_TRUE(console.has("Failed to load metrics. Status code: 500"));
  EXPECT_FALSE(page->isLoading());
  EXPECT_TRUE(page->showsFailure());
  EXPECT_EQ(page->failureLine()->text(), MasterPortalPage::kFetchFailed);
  // Without figures from an earlier fetch the page has nothing true to show, so it has no tiles at
  // all in place of tiles with 0.
  EXPECT_TRUE(page->shownTiles().empty());
  picture("master-portal-error");

  answer(200, figures("5", R"("1536.5")"));
  run(page->fetchData());
  EXPECT_FALSE(page->showsFailure());
  EXPECT_EQ(page->shownTiles(), tiles);
  EXPECT_TRUE(console.has("Metrics fetched successfully"));
  picture("master-portal");

  // Later failures keep the tiles, under the error line; a wrong kind replaces nothing.
  const QByteArray wrong[] = {figures("5.0", R"("1536.5")"), figures("7", "1536.5"), figures(R"("7")", R"("1")"),
                              "[]"};
  // In turn a count with a fraction, a size as a number, a count as text and an array in place of
  // the object. The second body carries a valid count of 7, which would turn up in the tiles if
  // the page took the figures over one by one; the answer is used whole or not at all.
  for (const QByteArray& body : wrong) {
    SCOPED_TRACE(body.toStdString());
    answer(200, body);
    run(page->fetchData());
    EXPECT_TRUE(page->showsFailure());
    EXPECT_EQ(page->shownTiles(), tiles);
  }
  EXPECT_TRUE(console.hasPrefix("Error fetching metrics: "));
  picture("master-portal-error-kept");
  answer(503, R"({"error": {"code": "unavailable"}})");
  run(page->fetchData());
  EXPECT_TRUE(page->showsFailure());
  EXPECT_EQ(page->shownTiles(), tiles);
}

TEST_F(MasterPortalTest, TwoQuickRefreshesEachReplaceTheFiguresWhenTheyArrive) {
  Client& master = administrator();
  answer(200, figures("5", R"("1536.5")"));
  MasterPortalPage* page = open(master);
  ASSERT_TRUE(waitUntil([&] { return _ended == 1; }));
  answer(200, figures("8", R"("2048")"), true);
  page->refreshButton()->click();
  page->refreshButton()->click();
  // Both requests have to be waiting in the double before it answers. Released earlier, the second
  // could simply follow the first and the test would not cover two at once.
  ASSERT_TRUE(waitUntil([&] { return _functions.heldCount() == 2; }));
  EXPECT_EQ(page->shownTiles().at(1).value, "5") << "the tiles stay until an answer comes";
  _functions.release();
  // The first fetch and the two refreshes make three, so neither refresh was dropped or folded
  // into the other.
  ASSERT_TRUE(waitUntil([&] { return _ended == 3; }));
  EXPECT_EQ(page->shownTiles().at(1).value, "8");
  // Only the MB figure was changed in the answer. The GB part still reads 1.50, where 2048 MB
  // would convert to 2.00, so the page shows the server's text for each unit and converts nothing.
  EXPECT_EQ(page->shownTiles().at(2).value, "2048.00 MB (1.50 GB)");
  EXPECT_EQ(_functions.count("GET", "/functions/getMetrics"), 3);
}

// --- Domain control and the rules editor ---------------------------------------------------------

cloud::client::DocumentSnapshot recordAt(const std::string& path, Map fields) {
  auto document = std::make_shared<cloud::Document>();
  document->path = cloud::Path::parse(path);
  document->fields = std::move(fields);
  return cloud::client::DocumentSnapshot(nullptr, std::move(document));
}

TEST(DomainControlRows, EveryAdministratorListedAndABrokenRecordSkipped) {
  ConsoleCapture console;
  // Three of the seven give a row: a1, a2 and g1. The others fall out one by one: m1 has isAdmin
  // false, b1 has it as the text "true" and not as a boolean, b2 lacks the key, and b3 is an
  // administrator without an address.
  const std::vector<cloud::client::DocumentSnapshot> records{
      recordAt("acme.com/users/uids/a1", {{"email", "ann@Acme.com"}, {"isAdmin", true}, {"firstName", "Ann"}}),
      recordAt("acme.com/users/uids/a2", {{"email", "al@acme.com"}, {"isAdmin", true}, {"mobile", "+1555"}}),
      recordAt("acme.com/users/uids/m1", {{"email", "mo@acme.com"}, {"isAdmin", false}}),
      recordAt("beta.org/users/uids/b1", {{"email", "bea@beta.org"}, {"isAdmin", "true"}}),
      recordAt("beta.org/users/uids/b2", {{"email", "bo@beta.org"}}),
      recordAt("beta.org/users/uids/b3", {{"isAdmin", true}, {"firstName", "Nomail"}}),
      recordAt("gamma.net/users/uids/g1", {{"email", "gus@gamma.net"}, {"isAdmin", true}}),
  };
  const std::vector<DomainAdminRow> rows = DomainControlPage::rowsOf(records);
  ASSERT_EQ(rows.size(), 3u);
  // The domain is put in lower case while the address stays as it was written. Keys that the
  // record lacks are shown as "N/A", so the row keeps its nine cells.
  EXPECT_EQ(rows[0].cells(), (QStringList{"Yes", "acme.com", "Ann", "N/A", "N/A", "ann@Acme.com", "N/A", "N/A", "a1"}));
  EXPECT_EQ(rows[1].domain(), "acme.com");
  EXPECT_EQ(rows[1].text("mobile"), "+1555");
  EXPECT_EQ(rows[2].domain(), "gamma.net");
  EXPECT_TRUE(console.has("Skipped record without e-mail: beta.org/users/uids/b3"));
  EXPECT_TRUE(console.has("Fetched admin user: ann@Acme.com with UID: a1"));
}

TEST_F(AdminPagesTest, DomainControlAsksTheServerAndNeedsASelection) {
  Client& admin = administrator();
  ConsoleCapture console;
  auto* page = new DomainControlPage(*admin.context);
  _stack.push(page);
  ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
  // An administrator is not the master: the server refuses the query over every company.
  EXPECT_TRUE(console.hasPrefix("Error fetching user data: "));
  // A refused query ends the loading with an empty table, and the edit button then has to answer
  // like any table without a selection.
  EXPECT_EQ(page->table()->tableModel().count(), 0);
  page->editButton()->click();
  EXPECT_EQ(snackBarText(page), DomainControlPage::kNoSelection);
  EXPECT_EQ(_stack.depth(), 1);
}

TEST_F(AdminPagesTest, DomainControlListsEveryCompanysAdministratorsForTheMaster) {
  Client& admin = administrator();
  const cloud::client::User bob = colleague(admin, "bob", "Bob");
  // The value is raw JSON, so this is the boolean true and not a text. It is set directly, the way
  // the operators do it, because the test needs a master and registration makes an administrator.
  ASSERT_EQ(setKey(path("users/uids/" + _admin.uid), "isMaster", "true"), 0);
  ASSERT_EQ(setKey(path("users/uids/" + bob.uid), "isAdmin", "true"), 0);
  // A kept record without an address, in a company of its own.
  const QString broken = "nomail-" + domain() + "/users/uids/x1";
  ASSERT_EQ(setKey(broken, "isAdmin", "true"), 0);

  ConsoleCapture console;
  auto* page = new DomainControlPage(*admin.context);
  _stack.push(page);
  _stack.show();
  ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
  // The query runs over every company on the server, which may hold more than this test made. Only
  // the rows of its own domain are counted.
  std::vector<int> mine;
  for (int i = 0; i < int(page->rows().size()); ++i) {
    if (page->rows()[size_t(i)].domain() == domain()) mine.push_back(i);
  }
  ASSERT_EQ(mine.size(), 2u) << "both administrators of the company";
  for (int i : mine) {
    EXPECT_EQ(page->table()->tableModel().text(i, 1), domain());
    EXPECT_EQ(page->rows()[size_t(i)].text("maxUserCreation"), "N/A");
  }
  EXPECT_TRUE(console.has("Skipped record without e-mail: " + broken.toStdString()));
  picture("domain-control");

  page->select(mine.front());
  page->editButton()->click();
  auto* editor = qobject_cast<EditDomainRulesPage*>(_stack.top());
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->domainAdmin().domain(), domain());
}

TEST_F(AdminPagesTest, TheDashboardComesFromTheServerForTheMasterOnly) {
  // A plain client, without the double: the figures come from the server itself and can be
  // compared with the accounts that really exist.
  Client& admin = client();
  _admin = registerCompany(admin, "ada");
  std::optional<bool> ended;
  const auto open = [&] {
    auto* page = new MasterPortalPage(*admin.context);
    ended.reset();
    QObject::connect(page, &MasterPortalPage::fetchEnded, page, [&ended](bool ok) { ended = ok; });
    _stack.push(page);
    EXPECT_TRUE(waitUntil([&] { return ended.has_value(); }));
    return page;
  };
  // An administrator is not the master: the error state, no figures.
  MasterPortalPage* refused = open();
  EXPECT_FALSE(*ended);
  EXPECT_TRUE(refused->showsFailure());
  EXPECT_TRUE(refused->shownTiles().empty());

  ASSERT_EQ(setKey(path("users/uids/" + _admin.uid), "isMaster", "true"), 0);
  // A new page is opened for the master, so the figures cannot be left over from the refused one.
  MasterPortalPage* page = open();
  ASSERT_TRUE(*ended);
  EXPECT_FALSE(page->showsFailure());
  ASSERT_EQ(page->shownTiles().size(), 5u);
  // As the operators count them.
  const auto accounts = testing::listAccountsAsOperator(serverDataDir());
  std::set<QString> companies;
  // The set drops repeated companies, so two accounts of one domain count once. Both numbers are
  // worked out from the stored accounts and not from the answer under test.
  for (const auto& account : accounts) companies.insert(records::companyRoot(account.email));
  EXPECT_EQ(page->metrics()->userCount, std::int64_t(accounts.size()));
  EXPECT_EQ(page->metrics()->domainCount, std::int64_t(companies.size()));
}

class RulesEditorTest : public AdminPagesTest {
 protected:
  // The result is used without a check because the record made here has what a row needs, an
  // address and isAdmin as the boolean true.
  DomainAdminRow rowFor(const QString& address) {
    return *DomainAdminRow::fromRecord("u1", Map{{"email", address.toStdString()}, {"isAdmin", true}});
  }
  bool save(EditDomainRulesPage& page) {
    std::optional<bool> saved;
    // Watched from before the save, since a save refused for its input may end before
    // saveDomainRules() returns.
    const QMetaObject::Connection watch =
        QObject::connect(&page, &EditDomainRulesPage::saveEnded, &page, [&](bool ok) { saved = ok; });
    page.saveDomainRules();
    EXPECT_TRUE(waitUntil([&] { return saved.has_value(); }));
    QObject::disconnect(watch);
    return saved.value_or(false);
  }
  // Reads the server's data folder and not a client's view, so a refused write cannot look stored.
  // No document gives nullopt, which keeps "never written" apart from an empty document.
  std::optional<Map> storedSettings() {
    const auto stored = testing::storedDocuments(serverDataDir(), "domains");
    const auto it = stored.find(domain().toStdString());
    if (it == stored.end()) return std::nullopt;
    return it->second;
  }
};

TEST_F(RulesEditorTest, TheStripShowsTheFiguresOrADash) {
  Client& admin = administrator();
  answerDomainFigures(200, domainFigures(4));
  // The row's address has its domain in capitals. The strip has to show it in lower case and ask
  // for the figures under that spelling, which is the target answered above.
  auto* page = new EditDomainRulesPage(*admin.context, rowFor("Ann@" + domain().toUpper()));
  _stack.push(page);
  ASSERT_TRUE(waitUntil([&] { return page->metricsRead(); }));
  EXPECT_EQ(page->stripTexts(), (QStringList{"Domain: " + domain(), "Total Users: 4", "Database Storage: 1.25 MB",
                                             "File Storage: 3.00 MB"}));
  EXPECT_EQ(page->maxUserCreationInput()->text(), "N/A");
  picture("edit-domain-rules");

  answerDomainFigures(500, "{}");
  auto* failed = new EditDomainRulesPage(*admin.context, rowFor(email("ann")));
  _stack.push(failed);
  ASSERT_TRUE(waitUntil([&] { return failed->metricsRead(); }));
  const QString dash = QString::fromUtf8(EditDomainRulesPage::kUnknownFigure);
  // The domain is taken from the row, so it is shown although the figures failed. The three
  // figures get a dash, because a 0 would read as a real value.
  EXPECT_EQ(failed->stripTexts(), (QStringList{"Domain: " + domain(), "Total Users: " + dash,
                                               "Database Storage: " + dash, "File Storage: " + dash}));
}

TEST_F(RulesEditorTest, OnlyThreeIntegersAreWrittenAndARefusalSaysSo) {
  Client& admin = administrator();
  answerDomainFigures(200, domainFigures(1));
  auto* page = new EditDomainRulesPage(*admin.context, rowFor(email("ann")));
  _stack.push(page);
  _stack.show();

  // "N/A" as it starts: nothing written.
  ConsoleCapture console;
  // The inputs start with "N/A", which is no integer. The page has to refuse before it writes, and
  // the missing document afterwards confirms it.
  EXPECT_FALSE(save(*page));
  EXPECT_EQ(snackBarText(page), EditDomainRulesPage::kSaveFailed);
  EXPECT_TRUE(console.hasPrefix("Error saving domain rules: "));
  EXPECT_EQ(storedSettings(), std::nullopt);

  // An administrator is not the master: the write is refused.
  page->maxUserCreationInput()->setText("25");
  page->inactiveTimeInput()->setText("30");
  page->blockAccountInput()->setText("90");
  EXPECT_FALSE(save(*page));
  EXPECT_EQ(snackBarText(page), EditDomainRulesPage::kSaveFailed);
  EXPECT_EQ(storedSettings(), std::nullopt);

  // The master's write keeps the document's other keys.
  ASSERT_EQ(setKey(path("users/uids/" + _admin.uid), "isMaster", "true"), 0);
  // A key that the page does not know. It has to be there after the save, which shows that the
  // three numbers are merged into the document and do not replace it.
  ASSERT_EQ(setKey("domains/" + domain(), "note", R"("kept")"), 0);
  ASSERT_TRUE(save(*page)) << console.lines().back();
  EXPECT_EQ(snackBarText(page), EditDomainRulesPage::kSaved);
  // The documents are compared as a whole: the three inputs as integers, the foreign key, and
  // nothing besides.
  EXPECT_EQ(storedSettings(), (Map{{"note", "kept"},
                                   {"maxUserCreation", std::int64_t{25}},
                                   {"inactiveTime", std::int64_t{30}},
                                   {"blockAccount", std::int64_t{90}}}));
  // A second tap while the write runs does nothing.
  page->maxUserCreationInput()->setText("-1");
  int ended = 0;
  QObject::connect(page, &EditDomainRulesPage::saveEnded, page, [&ended](bool) { ++ended; });
  page->saveDomainRules();
  // The page marks itself as saving before saveDomainRules() returns. The click that follows is
  // ignored for that reason, so this has to hold before it.
  EXPECT_TRUE(page->isSaving());
  page->saveButton()->click();
  ASSERT_TRUE(waitUntil([&] { return ended > 0; }));
  // Leaves time for a second write to end, had the click started one, so that the count of 1 means
  // something.
  settle(200ms);
  EXPECT_EQ(ended, 1);
  // A negative number is an integer too and is stored as typed, with no lower limit applied by the
  // page or the server.
  EXPECT_EQ(storedSettings()->at("maxUserCreation"), Value(std::int64_t{-1}));
  EXPECT_EQ(page->maxUserCreationInput()->text(), "-1");
}

}  // namespace
}  // namespace kovrel::app
