// Renders the screens offscreen into PNG files, for looking at them without a display:
//
//   kovrel_app_screens <output folder>
//
// writes signin.png, register.png, country.png (the registration's country dialog) and home.png,
// with a cloud app that points at an address where nothing answers (so the home page shows no
// user's details); then, against a kovrel-cloud of its own with a few accounts and messages,
// contacts.png (the home page's contact list with unread rows), search.png (the user search with
// results), search_disabled.png (a search beyond the company that the rules refuse),
// profile.png (a contact's profile), password.png (the password change), groups.png (the
// "Groups" list with unread rows), group_members.png (a group's members), profile_page.png (the
// user's own profile with a picture chosen), privacy.png and terms.png (the legal pages),
// contact_us.png, contact_us_invalid.png (a comment past the limit) and contact_us_sent.png (the
// form's confirmation).

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "asset_path.h"
#include "deployment_options.h"
#include "kovrel/cloud/client/app.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/toolkit/service_registry.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/toolkit/page_stack.h"
#include "my_app.h"
#include "pages/added_user_list.h"
#include "pages/contact_us_page.h"
#include "pages/group_members_dialog.h"
#include "pages/groups_section.h"
#include "pages/auth_gate.h"
#include "pages/contact_row.h"
#include "pages/home_page.h"
#include "pages/login_or_register.h"
#include "pages/register_page.h"
#include "pages/search_user_page.h"
#include "profile/change_password_dialog.h"
#include "profile/legal_pages.h"
#include "profile/profile_page.h"
#include "records/group_record.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "start_up.h"
#include "support/run.h"
#include "support/test_server.h"

#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "kovrel/plugins/file_selector.h"

namespace {

// Renders in two stages. First main shows the signed-out app, and a bare home page, on a cloud
// address where nothing answers. Then renderTheHomePagesScenes starts a TestServer, fills it
// through the small helpers below, and walks Ann's home page through its lists, dialogs and pages
// in a single window. State carries over from scene to scene, such as the company rules, the open
// dialogs and the page stack, so moving a scene can change the pictures after it. A picture that
// can't be written makes the exit code 1 but doesn't stop the rest.
constexpr QSize kWindowSize{900, 820};

// Delivers deferred deletions first, because processEvents alone does not do so outside a running
// event loop, and a dialog that was just closed could otherwise still be drawn. Returns false only
// when the file can't be written.
bool save(QWidget& widget, const QDir& folder, const QString& name) {
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  const QString file = folder.filePath(name);
  if (!widget.grab().save(file)) {
    std::fprintf(stderr, "kovrel_app_screens: cannot write %s\n", qPrintable(file));
    return false;
  }
  std::printf("%s\n", qPrintable(file));
  return true;
}

using kovrel::cloud::Map;
using kovrel::cloud::client::App;
using kovrel::cloud::client::testing::run;
using kovrel::cloud::client::testing::settle;
using kovrel::cloud::client::testing::waitUntil;
namespace records = kovrel::app::records;

constexpr const char* kPassword = "correct horse battery staple";

// One account of the scene: its App, signed in, with its record.
struct Account {
  // Held by pointer, so the App keeps its address when the Account is moved out of makeAccount.
  std::unique_ptr<App> app;
  QString uid;
  QString email;
};

// The sign-up comes first because the record's path needs the new uid. The uid and email keys
// replace any that the caller put in `fields`. The deployment's own addresses are taken out of the
// options, and each App gets a folder named after its email, so several signed-in users can live
// in one process.
Account makeAccount(const QString& server, const QString& folder, const QString& email, Map fields) {
  kovrel::cloud::client::AppOptions options = kovrel::app::deploymentOptions();
  options.serverAddress = server;
  options.functionsBaseAddress.clear();
  Account account{std::make_unique<App>(options, folder + QStringLiteral("/") + email), {}, email};
  const auto user = run(account.app->auth().createUserWithEmailAndPassword(email, QString::fromLatin1(kPassword)));
  account.uid = user.uid;
  fields[records::kUid] = user.uid.toStdString();
  fields[records::kEmail] = email.toStdString();
  run(account.app->database().doc(records::userRecordPath(user.uid, email)).set(std::move(fields)));
  return account;
}

// Writes only the owner's side: the contact's own list does not get the owner.
void addContact(const Account& owner, const Account& contact) {
  run(owner.app->database()
          .doc(records::contactEntryPath(owner.uid, owner.email, contact.uid))
          .set(Map{{records::kUid, contact.uid.toStdString()}, {records::kEmail, contact.email.toStdString()}}));
}

// Writes a message as the sender's App, into the sender's company path or, with `shared`, into the
// path that is not tied to a company. Carol's message to Ann needs the shared one, as their
// addresses have different domains. Every message starts with isRead false, which is what makes
// the unread counts in the contact list.
void send(const Account& from, const Account& to, const char* text, int minutesAgo, bool shared = false) {
  const QString room = records::chatRoomId(from.uid, to.uid);
  const QString path = shared ? records::sharedChatRoomPath(room) : records::chatRoomPath(from.email, room);
  // Milliseconds times 1000 give microseconds since the epoch; for 2 minutes, 120'000 ms are taken
  // off first. The LL suffix keeps the product in 64 bits.
  const kovrel::cloud::Timestamp at{(QDateTime::currentMSecsSinceEpoch() - minutesAgo * 60'000LL) * 1000};
  run(from.app->database().collection(path).add(Map{{"text", text},
                                                    {"senderId", from.uid.toStdString()},
                                                    {"receiverId", to.uid.toStdString()},
                                                    {"timestamp", at},
                                                    {"isBold", false},
                                                    {"isItalic", false},
                                                    {"repliedTo", nullptr},
                                                    {"isRead", false}}));
}

// The rules document is found from the admin's address, so each company has to be switched
// separately. The callers pass Ann and Carol, the two accounts with isAdmin set.
void allowOtherCompanies(const Account& admin, bool allowed) {
  run(admin.app->database().doc(records::domainRulesPath(admin.email)).set(Map{{"crossDomainMessaging", allowed}}, true));
}

// Returns once the page reports the end of the search, which also happens when the rules refuse it
// and nothing is sent.
void searchFor(kovrel::app::SearchUserPage& page, const QString& term) {
  // Comes before the click because the button is disabled while the field is empty, and click()
  // does nothing on a disabled button.
  page.searchField()->setText(term);
  bool ended = false;
  // Connected before the click so that a search which ends at once is not missed. It is
  // disconnected below because the lambda refers to the local `ended`, and the page outlives this
  // call.
  const auto connection = QObject::connect(&page, &kovrel::app::SearchUserPage::searchEnded, [&] { ended = true; });
  page.searchButton()->click();
  waitUntil([&] { return ended; });
  QObject::disconnect(connection);
}

// The creator is added after the ticked members, so callers must not list the creator themselves
// or the uid would appear twice. Returns the new record's id, which `post` needs.
QString makeGroup(const Account& creator, const char* name, const std::vector<const Account*>& ticked) {
  QStringList members;
  for (const Account* member : ticked) members << member->uid;
  members << creator.uid;
  return run(creator.app->database().collection(records::groupRecordsPath(creator.email))
                 .add(records::GroupRecord::created(QString::fromUtf8(name), members, creator.uid,
                                                    kovrel::cloud::Timestamp::now())))
      .id();
}

// The path is built from both the group's name and its id, so the two must belong to the same
// group. A wrong pair would put the message in a collection that the group does not read.
void post(const Account& sender, const char* name, const QString& groupId, const char* text) {
  run(sender.app->database().collection(records::groupMessagesPath(sender.email, QString::fromUtf8(name), groupId))
          .add(records::GroupMessage::textMessage(QString::fromUtf8(text), sender.email, kovrel::cloud::Timestamp::now(),
                                                  records::kDefaultGroupColor, QStringLiteral("Arial"), std::nullopt,
                                                  {})));
}

// A picture to choose on the profile page: a sunset of sorts.
QString drawnPicture(const QString& folder) {
  // The new image's pixels are uninitialised; the gradient fill below covers all of them.
  QImage image(320, 320, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, 320);
  sky.setColorAt(0, QColor(0x3F, 0x51, 0xB5));
  sky.setColorAt(1, QColor(0xFF, 0xA7, 0x26));
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xFF, 0xEB, 0x3B));
  // The sun spans y 150 to 270. The dark ground is painted after it from y 230 down, so it hides
  // the lowest 40 rows and the sun appears to set. Swapping the two would show the full disc.
  painter.drawEllipse(QPointF(160, 210), 60, 60);
  painter.fillRect(QRect(0, 230, 320, 90), QColor(0x26, 0x32, 0x38));
  // Ends painting before the image is written to the file.
  painter.end();
  const QString path = folder + QStringLiteral("/sunset.png");
  image.save(path);
  return path;
}

// The home page of a user with contacts, the search and the two dialogs, against a server of the
// renderer's own.
bool renderTheHomePagesScenes(const QDir& folder) {
  // Declared first so that it is destroyed last, after the Apps that talk to it.
  kovrel::server::testing::TestServer server;
  const QString address = QString::fromStdString(server.url());
  QTemporaryDir data;
  const QString root = data.path();
  Account ann = makeAccount(address, root, QStringLiteral("ann@acme.com"),
                            {{"firstName", "Ann"}, {"lastName", "Lee"}, {"isAdmin", true}, {"status", "online"}});
  Account bob = makeAccount(address, root, QStringLiteral("bob@acme.com"),
                            {{"firstName", "Bob"}, {"lastName", "Stone"}, {"status", "online"}, {"mobile", "+15551234567"}});
  Account bea = makeAccount(address, root, QStringLiteral("bea@acme.com"),
                            {{"firstName", "Bea"}, {"lastName", "Park"}, {"status", "away"}});
  Account ben = makeAccount(address, root, QStringLiteral("ben@acme.com"),
                            {{"firstName", "ben"}, {"lastName", "Ortiz"}, {"status", "offline"}});
  Account dora = makeAccount(address, root, QStringLiteral("dora@acme.com"),
                             {{"firstName", "Dora"}, {"lastName", "Fenn"}, {"status", "online"}});
  Account carol = makeAccount(address, root, QStringLiteral("carol@other.org"),
                              {{"firstName", "Carol"}, {"lastName", "Reed"}, {"isAdmin", true}, {"status", "away"}});
  // Carol belongs to another company, so both companies' rules are opened. Ann's also have to be
  // open for the search for "b" further down, since a bare name counts as a search beyond the
  // company.
  allowOtherCompanies(ann, true);
  allowOtherCompanies(carol, true);
  for (const Account* contact : {&bob, &bea, &ben, &dora, &carol}) addContact(ann, *contact);
  // Bob sends two messages and his latest, one minute old, is the newest of all, so his row is
  // expected on top with 2 unread. The other contacts send one each.
  send(bob, ann, "Are we still on for the review at three?", 2);
  send(bob, ann, "I moved the slides into the shared folder, have a look when you can", 1);
  send(carol, ann, "https://files.other.org/contracts/draft-v2.pdf", 12, true);
  send(bea, ann, "Thanks!", 60);
  send(ann, bea, "See you tomorrow", 58);
  send(dora, ann, "https://files.acme.com/photos/offsite.jpg", 5);

  // The messenger and the registry are declared outside the block below, so they outlive the
  // window and the pages that use them.
  kovrel::engine::Messenger platform;
  kovrel::toolkit::ServiceRegistry services;
  const kovrel::app::AppContext context = kovrel::app::makeAppContext(*ann.app, platform, services);
  bool saved = true;
  {
    kovrel::toolkit::PageStack window;
    auto* home = new kovrel::app::HomePage(context);
    window.push(home);
    window.resize(kWindowSize);
    window.show();
    // The list fills in steps, so this checks the result of all of them: the list exists, it has a
    // row for each of the five contacts, every row has its details, Bob's row with 2 unread has
    // reached the top, and Ann's name has arrived in the welcome line.
    const auto rowsReady = [&] {
      kovrel::app::AddedUserList* list = home->addedUserList();
      if (!list || list->rows().size() != 5) return false;
      for (const kovrel::app::ContactRow* row : list->rows()) {
        if (row->state() != kovrel::app::ContactRow::State::shown) return false;
      }
      return list->rows()[0]->unreadTotal() == 2 && home->welcomeLine()->text() == QStringLiteral("Welcome Ann");
    };
    // A timeout is only reported. The scenes go on and render whatever is there.
    if (!waitUntil(rowsReady)) std::fprintf(stderr, "kovrel_app_screens: the contact list did not fill\n");
    settle(std::chrono::milliseconds(300));
    saved = save(window, folder, QStringLiteral("contacts.png")) && saved;

    // Row 0 is Bob's, as rowsReady has checked by its unread count.
    home->addedUserList()->rows()[0]->infoButton()->click();
    saved = save(window, folder, QStringLiteral("profile.png")) && saved;
    // Closes the profile dialog so that it doesn't cover the next pictures.
    if (auto* dialog = window.findChild<QDialog*>()) dialog->accept();

    home->selectMenuEntry(QString::fromLatin1(kovrel::app::HomePage::kChangePassword));
    home->changePasswordDialog()->newPasswordField()->setText(QStringLiteral("a new password"));
    saved = save(window, folder, QStringLiteral("password.png")) && saved;
    // Rejected, so the typed password is never submitted and Ann's session stays as it is.
    home->changePasswordDialog()->reject();

    // The home page's field opens the search when the mouse is released on it, so a release is
    // made by hand. In a release event the left button is the one that changed, and none is still
    // held down. sendEvent runs the handler before it returns, so searchDialog() can be used right
    // after it.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), home->searchField()->mapToGlobal(QPointF(4, 4)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(home->searchField(), &release);
    kovrel::app::SearchUserPage& search = *home->searchDialog()->page();
    searchFor(search, QStringLiteral("b"));
    settle(std::chrono::milliseconds(200));
    saved = save(window, folder, QStringLiteral("search.png")) && saved;

    // Closes Ann's company again, so the same page now refuses Carol's address and shows its
    // dialog. The rules stay closed for the rest of the scenes.
    allowOtherCompanies(ann, false);
    searchFor(search, QStringLiteral("carol@other.org"));
    saved = save(window, folder, QStringLiteral("search_disabled.png")) && saved;
    // Both the refusal and the search dialog are open here. Dialogs that are already closed but
    // not yet deleted are skipped. `search` must not be used after this.
    for (QDialog* open : window.findChildren<QDialog*>()) {
      if (open->isVisible()) open->reject();
    }

    // The "Groups" list: one group with unread messages, one read, and its members.
    const QString design = makeGroup(ann, "Design Review", {&bob, &bea});
    // Ann is a member here without being the creator, so the list also shows a group that someone
    // else made.
    const QString offsite = makeGroup(bob, "Offsite 2027", {&ann, &dora});
    makeGroup(ann, "Front Desk", {&ben});
    post(bob, "Design Review", design, "New mock-ups are in");
    post(bea, "Design Review", design, "Looks good to me");
    post(bob, "Offsite 2027", offsite, "Hotel is booked");
    // save() normally clears away closed dialogs, but none comes between closing the search and
    // opening the groups, so it is done here.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    home->groupsButton()->click();
    // Ann has two unread messages in "Design Review", one in "Offsite 2027" and none in "Front
    // Desk", and 2 + 1 + 0 = 3. Waiting for the sum as well as the three rows keeps the picture
    // from being taken before the counts arrive.
    const auto groupsReady = [&] {
      kovrel::app::GroupsSection* groups = home->groupsSection();
      if (!groups || groups->rows().size() != 3) return false;
      int unread = 0;
      for (const kovrel::app::GroupRow* row : groups->rows()) unread += row->unreadCount();
      return unread == 3;
    };
    if (!waitUntil(groupsReady)) std::fprintf(stderr, "kovrel_app_screens: the groups list did not fill\n");
    saved = save(window, folder, QStringLiteral("groups.png")) && saved;
    // The row is found by the group's id, so this doesn't depend on how the list is sorted.
    for (kovrel::app::GroupRow* row : home->groupsSection()->rows()) {
      if (row->group().id == design) row->infoButton()->click();
    }
    if (kovrel::app::GroupMembersDialog* members = home->groupMembersDialog()) {
      // A member's line is empty until there is something to show for it, so this waits until no
      // line is empty.
      waitUntil([&] { return !members->memberLines().contains(QString()); });
      settle(std::chrono::milliseconds(100));
      saved = save(window, folder, QStringLiteral("group_members.png")) && saved;
      members->accept();
    }
    // Goes back from the groups to the contact list before the next page opens.
    home->usersButton()->click();

    // The profile, with a picture chosen, and the legal pages it leads to.
    const QString picture = drawnPicture(root);
    // Stands in for the platform's file dialog on the messenger that the context was made from.
    // The picture's path is captured by value, so the handler does not depend on the local
    // variable.
    platform.channel(QString::fromLatin1(kovrel::plugins::kFileSelectorChannel))
        .setMethodCallHandler([picture](const QString&, const QVariant&) -> QCoro::Task<QVariant> {
          co_return QVariant(QVariantMap{{QStringLiteral("name"), QStringLiteral("sunset.png")},
                                         {QStringLiteral("path"), picture},
                                         {QStringLiteral("size"), QFileInfo(picture).size()}});
        });
    home->selectMenuEntry(QString::fromLatin1(kovrel::app::HomePage::kProfile));
    // The menu entry puts the profile on top of the stack. If another page is there, its pictures
    // are skipped and the result doesn't change.
    if (auto* profile = qobject_cast<kovrel::app::ProfilePage*>(window.top())) {
      // The record comes from the server, so the picture is chosen only after the page has it.
      waitUntil([&] { return profile->hasRecord(); });
      // Waits for the whole pick, so the chosen image is in place before the grab.
      run(profile->pickImage());
      saved = save(window, folder, QStringLiteral("profile_page.png")) && saved;
      profile->privacyButton()->click();
      saved = save(window, folder, QStringLiteral("privacy.png")) && saved;
      // Takes the legal page off again. The profile stays below it on the stack, so `profile` is
      // still valid for the terms button.
      window.pop();
      profile->termsButton()->click();
      saved = save(window, folder, QStringLiteral("terms.png")) && saved;
      // Removes the terms and the profile together and leaves the home page; `profile` must not be
      // used from here on.
      window.popToFirst();
    }

    // The contact form: typed, past the limit, and sent.
    home->selectMenuEntry(QString::fromLatin1(kovrel::app::HomePage::kContactUs));
    if (auto* contact = qobject_cast<kovrel::app::ContactUsPage*>(window.top())) {
      contact->topicBox()->setCurrentText(QStringLiteral("Technical Support"));
      contact->commentField()->setPlainText(
          QStringLiteral("The group list on my laptop shows the counts a few seconds late after waking from sleep."));
      saved = save(window, folder, QStringLiteral("contact_us.png")) && saved;
      // Kept so that the valid comment can be put back after the overlong one has been tried.
      const QString typed = contact->commentField()->toPlainText();
      contact->commentField()->setPlainText(QString(1004, QLatin1Char('x')));
      // Run directly and waited for, so the form has given its answer to the 1004 characters
      // before the grab.
      run(contact->handleSubmit());
      saved = save(window, folder, QStringLiteral("contact_us_invalid.png")) && saved;
      contact->commentField()->setPlainText(typed);
      bool ended = false;
      // Connected before the click so that a quick answer is not missed. The confirmation is
      // grabbed only after this signal.
      QObject::connect(contact, &kovrel::app::ContactUsPage::submitted, [&] { ended = true; });
      contact->submitButton()->click();
      waitUntil([&] { return ended; });
      saved = save(window, folder, QStringLiteral("contact_us_sent.png")) && saved;
    }
  }
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to be set before QApplication, which chooses its platform plugin when constructed. A value
  // from the environment is kept, so the run can also be watched on a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  QApplication application(argc, argv);
  // Qt builds its application data folder from XDG_DATA_HOME and this name, so both are set before
  // the cloud app is created.
  QApplication::setApplicationName(QStringLiteral("kovrel-app-screens"));

  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  QDir().mkpath(folder.path());
  kovrel::app::setAssetFolder(QStringLiteral(KOVREL_APP_ASSETS_DIR));

  kovrel::cloud::client::AppOptions options = kovrel::app::deploymentOptions();
  // A loopback address, so these first scenes need no server and don't reach the deployment's.
  options.serverAddress = QStringLiteral("http://127.0.0.1:9");
  kovrel::cloud::client::App& cloud = kovrel::cloud::client::App::initialize(options);
  kovrel::engine::Messenger platform;
  kovrel::toolkit::ServiceRegistry services;
  const kovrel::app::AppContext context = kovrel::app::makeAppContext(cloud, platform, services);

  kovrel::app::MyApp root(context);
  root.resize(kWindowSize);
  root.show();
  bool saved = save(root, folder, QStringLiteral("signin.png"));
  root.gate()->loginOrRegister()->togglePages();
  saved = save(root, folder, QStringLiteral("register.png")) && saved;
  // The cast relies on togglePages having just replaced the sign-in page with the registration.
  // The result is used unchecked, so this must stay after the toggle.
  auto* registration = qobject_cast<kovrel::app::RegisterPage*>(root.gate()->loginOrRegister()->page());
  QLineEdit* country = registration->field(kovrel::app::account_form::Field::country)->controller();
  // Despite its name, the event is a release of the left button, the kind that the home page's
  // search field also reacts to. It is delivered synchronously, so the country dialog is open by
  // the time of the grab.
  QMouseEvent press(QEvent::MouseButtonRelease, QPointF(4, 4), country->mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
                    Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(country, &press);
  saved = save(root, folder, QStringLiteral("country.png")) && saved;

  {
    // Shown on its own, without a signed-in user and outside MyApp. The block destroys it before
    // the server scenes start.
    kovrel::app::HomePage homePage(context);
    homePage.resize(kWindowSize);
    homePage.show();
    saved = save(homePage, folder, QStringLiteral("home.png")) && saved;
  }
  // The call stands before && so that the scenes are rendered even when an earlier picture failed.
  saved = renderTheHomePagesScenes(folder) && saved;
  return saved ? 0 : 1;
}
