// The home page's two small dialogs: a contact's profile, and the password change against a real
// kovrel-cloud.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "asset_path.h"
#include "components/avatar.h"
#include "kovrel/toolkit/image_loader.h"
#include "kovrel/toolkit/network_image.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/toolkit/snack_bar.h"
#include "profile/change_password_dialog.h"
#include "profile/profile_dialog.h"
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

// Each record goes through all three line builders. The label and the space between the names are
// fixed text, so a lone first name gives "Name: Ann " and a lone last name gives "Name:  Lee" with
// two spaces. For the mobile number a missing key or a null turns into "N/A", while an empty text
// stays empty.
TEST(ProfileDialogLines, AbsentValuesShowAsTheDialogSays) {
  struct Case {
    Map record;
    const char* name;
    const char* email;
    const char* mobile;
  };
  const Case cases[] = {
      {{{"firstName", "Ann"}, {"lastName", "Lee"}, {"email", "ann@acme.com"}, {"mobile", "+15551234567"}},
       "Name: Ann Lee", "Email: ann@acme.com", "Mobile: +15551234567"},
      {{{"firstName", "Ann"}, {"email", "ann@acme.com"}}, "Name: Ann ", "Email: ann@acme.com", "Mobile: N/A"},
      {{{"lastName", "Lee"}, {"mobile", ""}}, "Name:  Lee", "Email: ", "Mobile: "},
      // Values of another kind count as absent.
      {{{"firstName", 7}, {"mobile", nullptr}}, "Name:  ", "Email: ", "Mobile: N/A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProfileDialog::nameLine(c.record), QString::fromUtf8(c.name));
    EXPECT_EQ(ProfileDialog::emailLine(c.record), QString::fromUtf8(c.email));
    EXPECT_EQ(ProfileDialog::mobileLine(c.record), QString::fromUtf8(c.mobile));
  }
}

TEST(ProfileDialogLook, WithoutAPictureTheDefaultAvatarShowsAndTextsStayPlain) {
  // The folder is set before any dialog is built, so the avatar can find its assets from the first
  // pass on.
  setAssetFolder(QStringLiteral(KOVREL_APP_ASSETS_DIR));
  QWidget window;
  window.resize(800, 600);
  window.show();
  toolkit::ImageLoader images;
  toolkit::TestClock clock;
  // The empty text stands for a contact with no picture, the ftp address for one the loader does
  // not fetch. Both have to end in the same look.
  for (const char* picture : {"", "ftp://files.example/ann.jpg"}) {
    const Map record{{"firstName", "<b>Ann</b>"}, {"lastName", "Lee"}, {"profileImage", picture}};
    QDialog* dialog = ProfileDialog::showProfileDialog(&window, record, images, clock);
    auto* avatar = dialog->findChild<Avatar*>();
    // An assertion rather than an expectation, because the lines below go through this pointer.
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->width(), 80);  // radius 40
    // Checked right after the dialog is shown, with no waiting: both addresses must have failed by
    // the time showProfileDialog returns.
    EXPECT_EQ(avatar->image()->state(), toolkit::NetworkImage::State::failed) << picture;
    EXPECT_FALSE(avatar->showsPicture());
    // The drawn avatar stands in: no error text.
    for (const QLabel* label : avatar->findChildren<QLabel*>()) {
      EXPECT_FALSE(label->isVisible() && label->text() == QLatin1String(toolkit::kImageErrorText));
    }
    // The name is shown as typed, markup and all.
    bool plain = false;
    // The flag stays false if no label carries this exact text and also if the one that does is
    // not plain text, so a single check covers both. With Qt's automatic format the tags would be
    // taken as rich text and the name drawn in bold.
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->text() == QStringLiteral("Name: <b>Ann</b> Lee")) plain = label->textFormat() == Qt::PlainText;
    }
    EXPECT_TRUE(plain);
    // The dialog is read again straight after the click, so closing has to hide it at once but may
    // delete it only later, from the event loop.
    dialog->findChild<QPushButton*>()->click();  // "Close"
    EXPECT_FALSE(dialog->isVisible());
  }
}

// Takes the test server, the apps and the home page from HomeTest and adds what the password cases
// share: opening the dialog, filling it in and reading the page's message.
class PasswordDialogTest : public HomeTest {
 protected:
  // Opens the dialog through the home page's menu, as a user would. The page stops returning the
  // dialog once it has closed, so the reference must not be used after that point.
  ChangePasswordDialog& openDialog(HomePage& page) {
    page.selectMenuEntry(QString::fromLatin1(HomePage::kChangePassword));
    EXPECT_NE(page.changePasswordDialog(), nullptr);
    return *page.changePasswordDialog();
  }

  // With no snack bar on the page the result is an empty text, which lets the waiting lambdas
  // below compare it before a message has appeared.
  static QString snackBarText(HomePage& page) {
    const toolkit::SnackBar* bar = toolkit::SnackBar::current(&page);
    return bar ? bar->text() : QString();
  }

  static void type(ChangePasswordDialog& dialog, const QString& password, const QString& confirmation) {
    dialog.newPasswordField()->setText(password);
    dialog.confirmPasswordField()->setText(confirmation);
  }
};

TEST_F(PasswordDialogTest, TheTextsMustMatchAndARefusalKeepsTheDialogOpen) {
  Person ann = colleague(QStringLiteral("ann"), {{"isAdmin", true}});
  HomePage& page = openHome(ann);
  ChangePasswordDialog& dialog = openDialog(page);
  EXPECT_EQ(dialog.newPasswordField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.confirmPasswordField()->echoMode(), QLineEdit::Password);

  // The two texts differ only in a trailing space, 17 characters against 18, so the comparison
  // must neither trim nor normalise what was typed.
  type(dialog, QStringLiteral("new horse battery"), QStringLiteral("new horse battery "));
  QTest::mouseClick(dialog.changeButton(), Qt::LeftButton);
  // No waiting is needed here: the mismatch is found during the click itself, before anything is
  // sent to the account service.
  EXPECT_EQ(snackBarText(page), QStringLiteral("Passwords do not match"));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.newPasswordField()->text(), QStringLiteral("new horse battery"));

  // Two empty texts are equal and go to the account service, which refuses them.
  ConsoleCapture console;
  type(dialog, QString(), QString());
  QTest::mouseClick(dialog.changeButton(), Qt::LeftButton);
  // The refusal comes back from the server, so it has to be waited for. The console gets the error
  // code, the user the sentence checked on the next line.
  ASSERT_TRUE(waitUntil([&] { return console.has("Error updating password: weak-password"); }));
  EXPECT_EQ(snackBarText(page), QStringLiteral("The password must be at least 6 characters long."));
  EXPECT_TRUE(dialog.isVisible());
  // The button must be usable again after a refusal, or the user could not try another password in
  // the same dialog.
  EXPECT_TRUE(dialog.changeButton()->isEnabled());

  QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return page.changePasswordDialog() == nullptr; }));
}

TEST_F(PasswordDialogTest, AnAcceptedPasswordIsReportedAndItsTimeRecorded) {
  Person ann = colleague(QStringLiteral("ann"), {{"isAdmin", true}});
  HomePage& page = openHome(ann);
  ChangePasswordDialog& dialog = openDialog(page);
  type(dialog, QStringLiteral("a new horse battery"), QStringLiteral("a new horse battery"));
  QTest::mouseClick(dialog.changeButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return snackBarText(page) == QStringLiteral("Password changed successfully."); }));
  EXPECT_TRUE(waitUntil([&] { return page.changePasswordDialog() == nullptr; }));  // closed and gone
  // The time is written to the user's record apart from the password change and may land after the
  // message, so the record is read afresh until the key appears.
  EXPECT_TRUE(waitUntil([&] {
    return run(ann.app->database().doc(ann.recordPath()).get()).data().contains("lastPasswordChange");
  }));
  // The times are compared exactly, which holds only while the test's clock stands still between
  // the change and this line.
  EXPECT_EQ(run(ann.app->database().doc(ann.recordPath()).get()).data().at("lastPasswordChange"),
            cloud::Value(ann.context->now()));

  // A second app has no session of its own to fall back on, so signing in here shows that the
  // account service itself took the new password.
  App& other = makeApp();
  EXPECT_NO_THROW(run(other.auth().signInWithEmailAndPassword(ann.email(), QStringLiteral("a new horse battery"))));
}

// The password has changed once the account service said so: a record that cannot take the time of
// the change (here there is none) does not turn that into a failure.
TEST_F(PasswordDialogTest, AFailedRecordOfTheChangeIsOnlyAConsoleLine) {
  // The account is created directly and no user record is written for it, which is what makes the
  // later write of the time fail.
  App& app = makeApp();
  const auto user = run(app.auth().createUserWithEmailAndPassword(email(QStringLiteral("norecord")), password()));
  // Person holds only a pointer to the context, so the fixture's list keeps it alive for the rest
  // of the test.
  auto& context = *_contexts.emplace_back(std::make_unique<testing::TestContext>(app, _clock));
  HomePage& page = openHome(Person{&app, &context, user});
  ChangePasswordDialog& dialog = openDialog(page);
  ConsoleCapture console;
  type(dialog, QStringLiteral("another horse"), QStringLiteral("another horse"));
  QTest::mouseClick(dialog.changeButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return snackBarText(page) == QStringLiteral("Password changed successfully."); }));
  EXPECT_TRUE(waitUntil([&] { return console.hasPrefix("Error recording the password change: "); }));
  // The two failures have different prefixes. This one belongs to a refused password and must not
  // appear when just the record could not be written.
  EXPECT_FALSE(console.hasPrefix("Error updating password: "));
}

}  // namespace
}  // namespace kovrel::app
