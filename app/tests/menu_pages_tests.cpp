// The pages of the home page's menu against a real kovrel-cloud: the profile (what "Save" writes
// and uploads, and when it refuses), the legal pages it leads to, and the contact form (its checks,
// its call and what the user hears of it).

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "components/dialog_frame.h"
#include "kovrel/cloud/client/storage.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/snack_bar.h"
#include "kovrel/toolkit/theme.h"
#include "pages/contact_us_page.h"
#include "profile/legal_pages.h"
#include "profile/profile_page.h"
#include "support/console_capture.h"
#include "support/home_fixture.h"

namespace kovrel::app {
namespace {

namespace fs = std::filesystem;
using cloud::Map;
using testing::App;
using testing::ConsoleCapture;
using testing::HomeTest;
using testing::Person;
using testing::run;
using testing::waitUntil;

// The snack bar's text in the window of `widget`, or empty.
QString snackBarText(QWidget* widget) {
  // No bar and a bar with an empty text both come back as an empty string, so a caller cannot tell
  // the two apart.
  const toolkit::SnackBar* bar = toolkit::SnackBar::current(widget);
  return bar ? bar->text() : QString();
}

// The in-window message dialog titled `title`, or null.
DialogFrame* messageDialog(QWidget* widget, const QString& title) {
  // The search starts at the top-level window rather than at `widget`, so it finds a dialog
  // parented anywhere in that window. Visibility is checked too, since a dialog that was closed
  // but not yet deleted keeps its title and would still match.
  for (DialogFrame* dialog : widget->window()->findChildren<DialogFrame*>()) {
    if (dialog->isVisible() && dialog->windowTitle() == title) return dialog;
  }
  return nullptr;
}

// findChildren() is recursive, so a label is found however deep the dialog nests it. Callers ask
// whether the list contains a text, so further labels and their order do not matter.
QStringList labelTexts(QWidget* widget) {
  QStringList texts;
  for (const QLabel* label : widget->findChildren<QLabel*>()) texts << label->text();
  return texts;
}

// Adds to the home fixture what these tests share: opening a page through the menu, answering for
// the platform's file picker, making picture files and reading a person's stored record.
class MenuPagesTest : public HomeTest {
 protected:
  // The page a menu entry pushed on the home page's stack.
  template <typename Page>
  Page* openFromMenu(HomePage& home, const char* entry) {
    // Going through the menu puts the page on the home page's stack, which the tests of the back
    // and home buttons need. The cast gives null when the page on top has another type, and the
    // failure then names the entry.
    home.selectMenuEntry(QString::fromLatin1(entry));
    auto* page = qobject_cast<Page*>(toolkit::PageStack::of(&home)->top());
    EXPECT_NE(page, nullptr) << entry;
    return page;
  }

  // The file picker answers with `path` (or a cancel when it is empty).
  static void pickerAnswers(Person& person, const QString& path) {
    // The handler runs after this function has returned, so it captures the path by value. Tests
    // call this again for the same person to change the answer, so the latest handler has to be
    // the one that counts.
    person.context->platform()
        .channel(QString::fromLatin1(plugins::kFileSelectorChannel))
        .setMethodCallHandler([path](const QString&, const QVariant&) -> QCoro::Task<QVariant> {
          // An invalid QVariant stands for the cancel. Otherwise the size is read from the file
          // when the picker is asked, so the file has to exist at that moment.
          if (path.isEmpty()) co_return QVariant();
          co_return QVariant(QVariantMap{{QStringLiteral("name"), QFileInfo(path).fileName()},
                                         {QStringLiteral("path"), path},
                                         {QStringLiteral("size"), QFileInfo(path).size()}});
        });
  }

  // Writes a 64 by 48 picture in one colour. The format is PNG whatever the suffix of `name` says.
  QString picture(const QString& name, QColor colour = Qt::darkCyan) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QDir(_files.path()).filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }

  // Asks the database and not the page, so a test checks what was stored instead of what is
  // displayed.
  Map recordOf(const Person& person) {
    return run(person.app->database().doc(person.recordPath()).get()).data();
  }

  // Every test gets a new fixture and with it an empty folder, which QTemporaryDir removes at the
  // end together with the pictures made in it.
  QTemporaryDir _files;
};

// validate() and topics() are static, so this test needs neither a page nor a server.
TEST(ContactFormCheck, EmptyAndPastTheLimitInUtf16Units) {
  // Four bytes in UTF-8, but two units in a QString. With 998 letters before it the size is 1000
  // and passes; with 999 it is 1001 and is refused, although both texts have at most 1000 visible
  // characters.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  struct Case {
    QString comment;
    const char* problem;
  };
  // Only a text of size zero counts as empty: three spaces pass, so the check does not trim.
  const Case cases[] = {{QString(), ContactUsPage::kEmptyComment},
                        {QStringLiteral("   "), ""},
                        {QString(1000, QLatin1Char('x')), ""},
                        {QString(1001, QLatin1Char('x')), ContactUsPage::kTooLong},
                        {QString(998, QLatin1Char('x')) + emoji, ""},
                        {QString(999, QLatin1Char('x')) + emoji, ContactUsPage::kTooLong}};
  for (const Case& c : cases) {
    EXPECT_EQ(ContactUsPage::validate(c.comment), QString::fromLatin1(c.problem)) << c.comment.size();
  }
  // The order counts as well as the names: the form's test below expects a new form to have the
  // first topic, "Billing", chosen.
  EXPECT_EQ(ContactUsPage::topics(), (QStringList{"Billing", "Sales", "Plan", "Technical Support", "Others"}));
}

// Runs the four combinations of a stored and a newly picked picture. A picked one ends as the
// address of its upload, a stored one alone stays as it is, and with neither the record gets no
// picture field.
TEST_F(MenuPagesTest, SaveWritesTheFieldsAsTypedAndKeepsAStoredPictureUnlessANewOneIsChosen) {
  struct Case {
    bool stored;
    bool picked;
  };
  for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(::testing::Message() << "stored " << c.stored << ", picked " << c.picked);
    Map fields{{"firstName", "Ann"}, {"lastName", "Lee"}, {"mobile", "+1555"}, {"status", "online"}};
    if (c.stored) fields["profileImage"] = "https://pictures.example/old.jpg";
    // Each case has its own person, named from the two flags (ann10, ann00, ann11, ann01), so no
    // record or upload carries over from one case to the next.
    Person ann = colleague(QStringLiteral("ann%1%2").arg(c.stored).arg(c.picked), fields);
    HomePage& home = openHome(ann);
    auto* page = openFromMenu<ProfilePage>(home, HomePage::kProfile);
    // The record arrives asynchronously. Until then the fields have nothing to show and a save is
    // refused, as the next test checks.
    ASSERT_TRUE(waitUntil([&] { return page->hasRecord(); }));
    EXPECT_EQ(page->firstName()->text(), QStringLiteral("Ann"));
    EXPECT_EQ(page->email()->text(), ann.email());
    EXPECT_EQ(page->uid()->text(), ann.uid());
    EXPECT_FALSE(page->email()->isEnabled());
    EXPECT_FALSE(page->uid()->isEnabled());
    // The stored address lies under .example, a domain reserved so that it names no real host. The
    // avatar is therefore without a picture in all four cases, and the check after the pick shows
    // a real change.
    EXPECT_FALSE(page->avatar()->showsPicture());

    if (c.picked) {
      pickerAnswers(ann, picture(QStringLiteral("me %1.png").arg(c.stored)));
      run(page->pickImage());
      EXPECT_TRUE(page->avatar()->showsPicture());
      EXPECT_TRUE(page->preview()->isVisible());
    }
    // The outer spaces must reach the record untrimmed. The record had no middle name, and the
    // empty field is saved as an empty text instead of being left out.
    page->firstName()->setText(QStringLiteral(" Ann Marie "));
    page->middleName()->setText(QString());
    run(page->saveProfile());
    EXPECT_EQ(snackBarText(page), QString::fromLatin1(ProfilePage::kSaved));

    const Map saved = recordOf(ann);
    EXPECT_EQ(saved.at("firstName"), cloud::Value(" Ann Marie "));
    EXPECT_EQ(saved.at("middleName"), cloud::Value(""));
    EXPECT_EQ(saved.at("lastName"), cloud::Value("Lee"));
    EXPECT_EQ(saved.at("status"), cloud::Value("online"));  // the rest stays
    EXPECT_EQ(saved.at("email"), cloud::Value(ann.email().toStdString()));
    if (c.picked) {
      // The object's name is built from the company's domain and the uid and ends in .jpg although
      // the picked file is a PNG. The test asks the storage for its address itself and compares
      // that with the record.
      const auto object = ann.app->storage().ref(QStringLiteral("profile_images/") + domain() + '/' + ann.uid() +
                                                 QStringLiteral(".jpg"));
      EXPECT_EQ(saved.at("profileImage"), cloud::Value(run(object.getDownloadURL()).toStdString()));
    } else if (c.stored) {
      EXPECT_EQ(saved.at("profileImage"), cloud::Value("https://pictures.example/old.jpg"));
    } else {
      EXPECT_FALSE(saved.contains("profileImage"));
    }
    // Closes this person's home page before the next case opens one for somebody else.
    closeHome(home);
  }
}

TEST_F(MenuPagesTest, NothingIsWrittenBeforeTheRecordIsReadOrWhenTheUploadFails) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}, {"profileImage", "https://p.example/a.jpg"}});
  HomePage& home = openHome(ann);
  ConsoleCapture console;
  // There is deliberately no wait for hasRecord() between opening the page and the save below.
  auto* early = openFromMenu<ProfilePage>(home, HomePage::kProfile);
  // Pressed before the record has come: nothing to save it from.
  run(early->saveProfile());
  EXPECT_EQ(snackBarText(early), QString::fromLatin1(ProfilePage::kSaveFailed));
  EXPECT_TRUE(console.hasPrefix("Error saving profile: "));
  // The refused save leaves the page usable: the record still arrives, and the same page goes on
  // to the next step.
  ASSERT_TRUE(waitUntil([&] { return early->hasRecord(); }));

  // A picture that is gone by the time of the upload: the record stays as it was.
  const QString path = picture(QStringLiteral("gone.png"));
  pickerAnswers(ann, path);
  run(early->pickImage());
  // Without a picked picture the save below would have nothing to upload and would succeed, so the
  // test stops here if the pick failed.
  ASSERT_TRUE(early->pickedPicture());
  QFile::remove(path);
  early->firstName()->setText(QStringLiteral("Changed"));
  run(early->saveProfile());
  EXPECT_EQ(snackBarText(early), QString::fromLatin1(ProfilePage::kSaveFailed));
  // The typed "Changed" is not stored either. A failed upload has to stop the save before the
  // record is written, or the name would change without its picture.
  EXPECT_EQ(recordOf(ann).at("firstName"), cloud::Value("Ann"));
  EXPECT_EQ(recordOf(ann).at("profileImage"), cloud::Value("https://p.example/a.jpg"));

  // A file that is no picture, or a cancel, is never taken.
  const QString text = QDir(_files.path()).filePath(QStringLiteral("notes.png"));
  {
    // The inner scope closes the file, so its text is on disk before the picker reports the size
    // and the page reads it. The .png suffix leaves only the contents to give it away.
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
  }
  // A new page, because the first one still holds its picked picture and pickedPicture() would be
  // true from the start.
  auto* page = openFromMenu<ProfilePage>(home, HomePage::kProfile);
  pickerAnswers(ann, text);
  run(page->pickImage());
  EXPECT_EQ(snackBarText(page), QString::fromLatin1(ProfilePage::kPictureRefused));
  EXPECT_FALSE(page->pickedPicture());
  // Wider than any avatar shows: refused before anything is uploaded.
  QImage wide(4097, 4, QImage::Format_RGB32);
  wide.fill(Qt::red);
  const QString widePath = QDir(_files.path()).filePath(QStringLiteral("wide.png"));
  // This is a valid PNG, so the refusal below comes from its size and not from its contents.
  ASSERT_TRUE(wide.save(widePath));
  // The refusal before this one had the same text. The old bar is scheduled for deletion so that
  // the next check cannot be met by it.
  toolkit::SnackBar::current(page)->deleteLater();
  pickerAnswers(ann, widePath);
  run(page->pickImage());
  EXPECT_EQ(snackBarText(page), QString::fromLatin1(ProfilePage::kPictureRefused));
  EXPECT_FALSE(page->pickedPicture());
  pickerAnswers(ann, QString());
  run(page->pickImage());
  EXPECT_TRUE(console.has("No image selected."));
  EXPECT_FALSE(page->pickedPicture());
}

// The account is made in the authentication service alone, so it can sign in but has no document.
// Saving must fail and must not create a document from the form.
TEST_F(MenuPagesTest, AnAccountWithoutARecordSavesNothing) {
  App& app = makeApp();
  const auto user = run(app.auth().createUserWithEmailAndPassword(email(QStringLiteral("norecord")), password()));
  // Person refers to its context by pointer, so the context goes into the fixture's list, where it
  // outlives this statement and the home page that uses it.
  testing::TestContext& context = *_contexts.emplace_back(std::make_unique<testing::TestContext>(app, _clock));
  Person nobody{&app, &context, user};
  HomePage& home = openHome(nobody);
  auto* page = openFromMenu<ProfilePage>(home, HomePage::kProfile);
  // The wait is for the end of loading, because hasRecord() would not become true here. The
  // field's emptiness then shows that the e-mail is taken from the record, not from the account,
  // which does have one.
  QSignalSpy loaded(page, &ProfilePage::loaded);
  ASSERT_TRUE(waitUntil([&] { return loaded.size() == 1; }));
  EXPECT_EQ(page->email()->text(), QString());
  run(page->saveProfile());
  EXPECT_EQ(snackBarText(page), QString::fromLatin1(ProfilePage::kSaveFailed));
  EXPECT_FALSE(run(app.database().doc(nobody.recordPath()).get()).exists());
}

TEST_F(MenuPagesTest, TheLegalPagesGoBackToTheProfileOrHomeWithTheirHeadingsInOrder) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}});
  HomePage& home = openHome(ann);
  toolkit::PageStack* stack = toolkit::PageStack::of(&home);
  auto* profile = openFromMenu<ProfilePage>(home, HomePage::kProfile);

  QTest::mouseClick(profile->privacyButton(), Qt::LeftButton);
  auto* privacy = qobject_cast<PrivacyPolicyPage*>(stack->top());
  ASSERT_NE(privacy, nullptr);
  QStringList headings;
  for (const LegalSection& section : privacy->text().sections) headings << section.heading;
  EXPECT_EQ(headings, (QStringList{"1. Data Collection", "2. Data Usage", "3. Data Protection", "4. User Rights",
                                   "5. Free Usage and Custom Plans", "6. Changes to this Privacy Policy"}));
  const QString shown = privacy->body()->toPlainText();
  // The search starts at the title and moves on from each heading found, so every heading has to
  // come after the one before it. A missing heading gives -1 and fails the same comparison.
  qsizetype at = shown.indexOf(QStringLiteral("Privacy Policy"));
  for (const QString& heading : headings) {
    const qsizetype next = shown.indexOf(heading, at);
    EXPECT_GT(next, at) << heading.toStdString();
    at = next;
  }
  EXPECT_TRUE(privacy->body()->isReadOnly());
  EXPECT_TRUE(privacy->body()->textInteractionFlags() & Qt::TextSelectableByMouse);
  QTest::mouseClick(privacy->backButton(), Qt::LeftButton);
  // Back has to uncover the same profile object, not a new one, so what was typed there is not
  // lost.
  EXPECT_EQ(stack->top(), profile);

  QTest::mouseClick(profile->termsButton(), Qt::LeftButton);
  auto* terms = qobject_cast<TermsAndConditionsPage*>(stack->top());
  ASSERT_NE(terms, nullptr);
  headings.clear();
  for (const LegalSection& section : terms->text().sections) headings << section.heading;
  EXPECT_EQ(headings, (QStringList{"1. User Responsibilities", "2. Acceptable Use", "3. Intellectual Property",
                                   "4. Termination", "5. Free Usage and Custom Plans", "6. Changes to the Terms"}));
  // The stack holds home, profile and terms at this point. The home button drops the upper two at
  // once, where the back button above took off one.
  QTest::mouseClick(terms->homeButton(), Qt::LeftButton);
  EXPECT_EQ(stack->top(), &home);
  EXPECT_EQ(stack->depth(), 1);
}

// One form is refused by its own checks, sent once despite two clicks, and then failed by the
// server. The spy lives through the last two parts, so its count goes from 1 to 2.
TEST_F(MenuPagesTest, TheContactFormSendsOnceAtATimeAndTellsHowItEnded) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}});
  HomePage& home = openHome(ann);
  auto* page = openFromMenu<ContactUsPage>(home, HomePage::kContactUs);
  EXPECT_EQ(page->emailLine()->text(), ann.email());
  EXPECT_EQ(page->chosenTopic(), QStringLiteral("Billing"));
  EXPECT_EQ(page->counter()->text(), QStringLiteral("Character count: 0/1000"));

  ConsoleCapture console;
  // Checked on "Submit" only; nothing is sent.
  QTest::mouseClick(page->submitButton(), Qt::LeftButton);
  EXPECT_TRUE(page->validationMessage()->isVisible());
  EXPECT_EQ(page->validationMessage()->text(), QString::fromLatin1(ContactUsPage::kEmptyComment));
  // The field does not cut the text at the limit. The counter goes past 1000 and changes its
  // colour, and the refusal waits for the submit.
  page->commentField()->setPlainText(QString(1001, QLatin1Char('x')));
  EXPECT_EQ(page->counter()->text(), QStringLiteral("Character count: 1001/1000"));
  EXPECT_EQ(page->counter()->palette().color(QPalette::WindowText), toolkit::theme::menuPages::kCounterOver);
  run(page->handleSubmit());
  EXPECT_EQ(page->validationMessage()->text(), QString::fromLatin1(ContactUsPage::kTooLong));
  EXPECT_FALSE(console.hasPrefix("Sending the following data: "));

  const fs::path outbox = serverDataDir() / "outbox";
  // Only .eml files count, each adding one through the comparison's result. An outbox that does
  // not exist yet counts as empty.
  const auto mails = [&] {
    std::size_t count = 0;
    if (fs::is_directory(outbox)) {
      for (const auto& entry : fs::directory_iterator(outbox)) count += entry.path().extension() == ".eml";
    }
    return count;
  };
  // Mail from other tests may already lie in the outbox, so only the increase is compared.
  const std::size_t before = mails();
  page->topicBox()->setCurrentText(QStringLiteral("Technical Support"));
  page->commentField()->setPlainText(QStringLiteral("  It says \"&#+ \" <b>here</b>  "));
  QSignalSpy submitted(page, &ContactUsPage::submitted);
  QTest::mouseClick(page->submitButton(), Qt::LeftButton);
  QTest::mouseClick(page->submitButton(), Qt::LeftButton);  // ignored while the first call runs
  EXPECT_TRUE(page->isSubmitting());
  ASSERT_TRUE(waitUntil([&] { return submitted.size() == 1; }));
  // If the second click had started a call of its own, this extra time lets it finish and show up
  // in the count.
  QTest::qWait(50);
  EXPECT_EQ(submitted.size(), 1);
  EXPECT_TRUE(submitted.at(0).at(0).toBool());
  DialogFrame* success = messageDialog(page, QString::fromLatin1(ContactUsPage::kSucceededTitle));
  ASSERT_NE(success, nullptr);
  EXPECT_TRUE(labelTexts(success).contains(ContactUsPage::successText()));
  EXPECT_EQ(mails(), before + 2) << "to support, and the acknowledgement";
  success->findChild<QPushButton*>()->click();
  // Success does not clear the field. The failure part below depends on that, as it submits the
  // same comment without typing it again.
  EXPECT_EQ(page->commentField()->toPlainText(), QStringLiteral("  It says \"&#+ \" <b>here</b>  "));

  // The mailer cannot take it (its outbox is in the way): the user is told, not thanked.
  if (!serverDataDir().empty()) {
    // A plain file takes the folder's name, so the server cannot put mail there. It is removed
    // right after the call so that the name is free for a folder again.
    fs::remove_all(outbox);
    std::ofstream(outbox) << "in the way";
    run(page->handleSubmit());
    fs::remove(outbox);
    ASSERT_EQ(submitted.size(), 2);
    EXPECT_FALSE(submitted.at(1).at(0).toBool());
    DialogFrame* failure = messageDialog(page, QString::fromLatin1(ContactUsPage::kFailedTitle));
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(labelTexts(failure).contains(ContactUsPage::failureText()));
    EXPECT_TRUE(console.hasPrefix("Error: "));
  }
  QTest::mouseClick(page->backButton(), Qt::LeftButton);
  EXPECT_EQ(toolkit::PageStack::of(&home)->top(), &home);
}

}  // namespace
}  // namespace kovrel::app
