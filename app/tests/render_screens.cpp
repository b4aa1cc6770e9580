// Renders the screens offscreen into PNG files, for looking at them without a display:
//
//   kovrel_app_screens <output folder>
//
// writes signin.png, register.png, country.png (the registration's country dialog) and home.png,
// with a cloud app that points at an address where nothing answers (so the home page shows no
// user's details); then, against a kovrel-cloud of its own with a few accounts and messages,
// contacts.png (the home page's contact list with unread rows), search.png (the user search with
// results), search_disabled.png (a search beyond the company that the rules refuse),
// profile.png (a contact's profile) and password.png (the password change).

#include <QApplication>
#include <QDir>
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
#include "pages/auth_gate.h"
#include "pages/contact_row.h"
#include "pages/home_page.h"
#include "pages/login_or_register.h"
#include "pages/register_page.h"
#include "pages/search_user_page.h"
#include "profile/change_password_dialog.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "start_up.h"
#include "support/run.h"
#include "support/test_server.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

constexpr QSize kWindowSize{900, 820};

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
  std::unique_ptr<App> app;
  QString uid;
  QString email;
};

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

void addContact(const Account& owner, const Account& contact) {
  run(owner.app->database()
          .doc(records::contactEntryPath(owner.uid, owner.email, contact.uid))
          .set(Map{{records::kUid, contact.uid.toStdString()}, {records::kEmail, contact.email.toStdString()}}));
}

void send(const Account& from, const Account& to, const char* text, int minutesAgo, bool shared = false) {
  const QString room = records::chatRoomId(from.uid, to.uid);
  const QString path = shared ? records::sharedChatRoomPath(room) : records::chatRoomPath(from.email, room);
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

void allowOtherCompanies(const Account& admin, bool allowed) {
  run(admin.app->database().doc(records::domainRulesPath(admin.email)).set(Map{{"crossDomainMessaging", allowed}}, true));
}

void searchFor(kovrel::app::SearchUserPage& page, const QString& term) {
  page.searchField()->setText(term);
  bool ended = false;
  const auto connection = QObject::connect(&page, &kovrel::app::SearchUserPage::searchEnded, [&] { ended = true; });
  page.searchButton()->click();
  waitUntil([&] { return ended; });
  QObject::disconnect(connection);
}

// The home page of a user with contacts, the search and the two dialogs, against a server of the
// renderer's own.
bool renderTheHomePagesScenes(const QDir& folder) {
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
  allowOtherCompanies(ann, true);
  allowOtherCompanies(carol, true);
  for (const Account* contact : {&bob, &bea, &ben, &dora, &carol}) addContact(ann, *contact);
  send(bob, ann, "Are we still on for the review at three?", 2);
  send(bob, ann, "I moved the slides into the shared folder, have a look when you can", 1);
  send(carol, ann, "https://files.other.org/contracts/draft-v2.pdf", 12, true);
  send(bea, ann, "Thanks!", 60);
  send(ann, bea, "See you tomorrow", 58);
  send(dora, ann, "https://files.acme.com/photos/offsite.jpg", 5);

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
    const auto rowsReady = [&] {
      kovrel::app::AddedUserList* list = home->addedUserList();
      if (!list || list->rows().size() != 5) return false;
      for (const kovrel::app::ContactRow* row : list->rows()) {
        if (row->state() != kovrel::app::ContactRow::State::shown) return false;
      }
      return list->rows()[0]->unreadTotal() == 2 && home->welcomeLine()->text() == QStringLiteral("Welcome Ann");
    };
    if (!waitUntil(rowsReady)) std::fprintf(stderr, "kovrel_app_screens: the contact list did not fill\n");
    settle(std::chrono::milliseconds(300));
    saved = save(window, folder, QStringLiteral("contacts.png")) && saved;

    home->addedUserList()->rows()[0]->infoButton()->click();
    saved = save(window, folder, QStringLiteral("profile.png")) && saved;
    if (auto* dialog = window.findChild<QDialog*>()) dialog->accept();

    home->selectMenuEntry(QString::fromLatin1(kovrel::app::HomePage::kChangePassword));
    home->changePasswordDialog()->newPasswordField()->setText(QStringLiteral("a new password"));
    saved = save(window, folder, QStringLiteral("password.png")) && saved;
    home->changePasswordDialog()->reject();

    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), home->searchField()->mapToGlobal(QPointF(4, 4)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(home->searchField(), &release);
    kovrel::app::SearchUserPage& search = *home->searchDialog()->page();
    searchFor(search, QStringLiteral("b"));
    settle(std::chrono::milliseconds(200));
    saved = save(window, folder, QStringLiteral("search.png")) && saved;

    allowOtherCompanies(ann, false);
    searchFor(search, QStringLiteral("carol@other.org"));
    saved = save(window, folder, QStringLiteral("search_disabled.png")) && saved;
  }
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kovrel-app-screens"));

  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  QDir().mkpath(folder.path());
  kovrel::app::setAssetFolder(QStringLiteral(KOVREL_APP_ASSETS_DIR));

  kovrel::cloud::client::AppOptions options = kovrel::app::deploymentOptions();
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
  auto* registration = qobject_cast<kovrel::app::RegisterPage*>(root.gate()->loginOrRegister()->page());
  QLineEdit* country = registration->field(kovrel::app::account_form::Field::country)->controller();
  QMouseEvent press(QEvent::MouseButtonRelease, QPointF(4, 4), country->mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
                    Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(country, &press);
  saved = save(root, folder, QStringLiteral("country.png")) && saved;

  {
    kovrel::app::HomePage homePage(context);
    homePage.resize(kWindowSize);
    homePage.show();
    saved = save(homePage, folder, QStringLiteral("home.png")) && saved;
  }
  saved = renderTheHomePagesScenes(folder) && saved;
  return saved ? 0 : 1;
}
