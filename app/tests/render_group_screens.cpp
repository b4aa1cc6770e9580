// Renders the group chat's screens offscreen into PNG files, against a kovrel-cloud of its own:
//
//   kovrel_group_screens <output folder>
//
// writes group_create.png (the creation dialog with results and ticks), group_chat.png (a
// conversation of three members: styles, a reply, an image and a PDF, readers), group_chat_members.png
// (the members popup), group_add_users.png, group_colour.png, group_font.png, group_download.png
// (the "Download File" question) and group_invalid.png (a group whose name no path can hold).

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>

#include "asset_path.h"
#include "chat/message_input.h"
#include "chat/message_list.h"
#include "chat/message_list_model.h"
#include "deployment_options.h"
#include "group_chat/colour_picker.h"
#include "group_chat/create_group_chat_dialog.h"
#include "group_chat/group_chat_page.h"
#include "group_chat/message_fonts.h"
#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/plugins/file_selector.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/service_registry.h"
#include "records/group_record.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "services/async.h"
#include "start_up.h"
#include "support/run.h"
#include "support/test_server.h"

namespace {

// Starts a local TestServer, signs up four accounts with an App each, and drives the real widgets
// through one group chat's life, grabbing a PNG at each stage. The steps depend on each other: the
// creation dialog yields the group's id, the messages and Bob's uploads are stored under that id,
// and only then does Ann's page open and load them from the server. Ann's pages and most dialogs
// are grabbed through one PageStack window, so a dialog has to be closed before the next picture.
// A failed write doesn't stop the run; it turns the exit code into 1.
constexpr QSize kWindowSize{900, 820};

// Deferred deletions are delivered explicitly because processEvents alone does not deliver them
// here, outside a running event loop. Without that, a dialog closed with deleteLater could still
// be in the picture. The second call handles pending layout and paint work before the grab.
bool save(QWidget& widget, const QDir& folder, const QString& name) {
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  const QString file = folder.filePath(name);
  if (!widget.grab().save(file)) {
    std::fprintf(stderr, "kovrel_group_screens: cannot write %s\n", qPrintable(file));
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
namespace group_chat = kovrel::app::group_chat;

constexpr const char* kPassword = "correct horse battery staple";

// Holds move-only parts behind unique_ptr, so the App, Messenger and ServiceRegistry keep their
// addresses when an Account is moved. Members are destroyed in reverse order: services and
// platform go before the App.
struct Account {
  std::unique_ptr<App> app;
  QString uid;
  QString email;
  std::unique_ptr<kovrel::engine::Messenger> platform = std::make_unique<kovrel::engine::Messenger>();
  std::unique_ptr<kovrel::toolkit::ServiceRegistry> services = std::make_unique<kovrel::toolkit::ServiceRegistry>();
};

// Signs up first, because the record's path needs the uid that the server hands out. The uid and
// email keys are written over whatever the caller put in `fields`. Each App gets a folder named
// after its email, so the accounts in one process don't share local files.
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

// Milliseconds times 1000 give microseconds since the epoch. For 30 minutes, 30 * 60'000 =
// 1'800'000 ms are taken off before the scaling. The LL suffix keeps the product in 64 bits.
kovrel::cloud::Timestamp minutesAgo(int minutes) {
  return kovrel::cloud::Timestamp{(QDateTime::currentMSecsSinceEpoch() - minutes * 60'000LL) * 1000};
}

// Stores one text message as `from` and returns its id, which a later call can pass as
// `repliedTo`. The path contains the group's name as well as its id, so this works only for the
// group created as "Launch team".
QString say(const Account& from, const QString& group, const char* text, int minutes, QRgb colour, const char* font,
            const std::optional<QString>& repliedTo = std::nullopt) {
  return run(from.app->database()
                 .collection(records::groupMessagesPath(from.email, QStringLiteral("Launch team"), group))
                 .add(records::GroupMessage::textMessage(QString::fromUtf8(text), from.email, minutesAgo(minutes),
                                                         colour, QString::fromLatin1(font), repliedTo, {})))
      .id();
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks its platform plugin when constructed. A value
  // already in the environment wins, so the scenes can also be watched on a real display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  // Qt derives its data folders on Linux from this variable, so whatever the run stores there
  // lands in a temporary folder that is removed at exit.
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  QApplication application(argc, argv);
  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  QDir().mkpath(folder.path());
  kovrel::app::setAssetFolder(QStringLiteral(KOVREL_APP_ASSETS_DIR));

  // Declared before the accounts, so it is destroyed after their Apps; the same goes for the
  // `data` folder below.
  kovrel::server::testing::TestServer server;
  const QString address = QString::fromStdString(server.url());
  QTemporaryDir data;
  Account ann = makeAccount(address, data.path(), "ann@acme.com", {{"firstName", "Ann"}, {"lastName", "Lee"}});
  Account bob = makeAccount(address, data.path(), "bob@acme.com", {{"firstName", "Bob"}, {"lastName", "Stone"}});
  Account bea = makeAccount(address, data.path(), "bea@acme.com", {{"firstName", "Bea"}, {"lastName", "Park"}});
  Account ben = makeAccount(address, data.path(), "ben@acme.com", {{"firstName", "Ben"}, {"lastName", "Ortiz"}});
  const kovrel::app::AppContext context = kovrel::app::makeAppContext(*ann.app, *ann.platform, *ann.services);
  const kovrel::app::AppContext bobs = kovrel::app::makeAppContext(*bob.app, *bob.platform, *bob.services);

  bool saved = true;
  kovrel::toolkit::PageStack window;
  window.resize(kWindowSize);
  window.show();

  // The creation dialog: "b" finds three, two ticked.
  QString group;
  {
    // The callback delivers the new group's id, which everything after this block needs. `group`
    // lives outside the block because later steps use it.
    auto* dialog = group_chat::CreateGroupChatDialog::open(context, &window, [&](const QString& id, const QString&) {
      group = id;
    });
    dialog->nameField()->setText(QStringLiteral("Launch team"));
    dialog->searchField()->setText(QStringLiteral("b"));
    // The three are Bob, Bea and Ben. Ben stays unticked, so the group has Ann, Bob and Bea.
    waitUntil([&] { return dialog->results().size() == 3; });
    dialog->_selectUser(bob.uid);
    dialog->_selectUser(bea.uid);
    settle(std::chrono::milliseconds(200));
    saved = save(window, folder, QStringLiteral("group_create.png")) && saved;
    dialog->_createGroupChat();
    waitUntil([&] { return !group.isEmpty(); });
  }

  // The ages 30, 25 and 20 minutes fix the order of the conversation. The id of this first message
  // is kept for Bea's reply and for the reply target set on Ann's page.
  const QString first = say(ann, group, "Morning! The launch checklist is in the shared folder.", 30, 0xFF000000, "Arial");
  say(bob, group, "Thanks, I'll go through the QA part today.", 25, 0xFF1565C0, "Verdana");
  say(bea, group, "Courier for the build numbers: 4.2.0-rc3", 20, 0xFF2E7D32, "Courier New", first);

  // Bob uploads a picture and a PDF through his own page.
  QTemporaryDir files;
  const QString pdf = files.filePath(QStringLiteral("Launch plan.pdf"));
  {
    // The inner block closes the file, which flushes its 20 bytes before the upload asks for its
    // size.
    QFile out(pdf);
    out.open(QIODevice::WriteOnly);
    out.write("%PDF-1.4 launch plan");
  }
  const QString picture = kovrel::app::assetPath(QStringLiteral("logo.png"));
  QString next = picture;
  // Stands in for the platform's file dialog on Bob's messenger, the one his context was made
  // from. The handler holds `next` by reference, so each pick answers with the file set last.
  bob.platform->channel(QString::fromLatin1(kovrel::plugins::kFileSelectorChannel))
      .setMethodCallHandler([&next](const QString&, const QVariant&) -> QCoro::Task<QVariant> {
        const QFileInfo file(next);
        co_return QVariantMap{{"name", file.fileName()}, {"path", file.absoluteFilePath()}, {"size", file.size()}};
      });
  {
    auto* bobsPage = new group_chat::GroupChatPage(bobs, group, QStringLiteral("Launch team"));
    bobsPage->resize(kWindowSize);
    bobsPage->show();
    for (const QString& file : {picture, pdf}) {
      next = file;
      bool done = false;
      QObject::connect(bobsPage, &group_chat::GroupChatPage::uploadFinished, [&] { done = true; });
      kovrel::app::startDetached(bobsPage->_pickAndUploadFile(), QStringLiteral("upload: "));
      waitUntil([&] { return done; });
    }
    settle(std::chrono::milliseconds(300));
    // The page has no parent, so it is deleted by hand once both uploads are done.
    delete bobsPage;
  }

  auto* page = new group_chat::GroupChatPage(context, group, QStringLiteral("Launch team"));
  window.push(page);
  // Five messages are the three texts, the picture and the PDF. The creator's role is waited for
  // as well, so the page is complete before it is grabbed.
  waitUntil([&] { return page->messageList()->model().size() == 5 && page->isCreator(); });
  page->setReplyTarget(first);
  page->messageInput()->setText(QStringLiteral("Great, thanks all"));
  settle(std::chrono::milliseconds(1500));
  saved = save(window, folder, QStringLiteral("group_chat.png")) && saved;

  page->_showGroupMembers();
  settle(std::chrono::milliseconds(800));
  // A QMenu is a window of its own and would not show in a grab of `window`, so it is saved by
  // itself. Without a popup, no file is written and the result stays as it was.
  if (QMenu* popup = page->membersPopup()) {
    saved = save(*popup, folder, QStringLiteral("group_chat_members.png")) && saved;
    popup->close();
  }

  page->_showAddUserDialog();
  if (QDialog* dialog = page->addUserDialog()) {
    // The dialog is known here only as a QDialog, so its field is found by object name. Renaming
    // that object breaks this lookup.
    dialog->findChild<QLineEdit*>(QStringLiteral("searchUsersField"))->setText(QStringLiteral("b"));
    settle(std::chrono::milliseconds(800));
    saved = save(window, folder, QStringLiteral("group_add_users.png")) && saved;
    dialog->reject();
  }

  page->_showColorPicker();
  settle(std::chrono::milliseconds(200));
  if (auto* picker = window.findChild<group_chat::ColourPicker*>()) {
    // Hue 210 with saturation 0.8 and value 0.7 is a blue, about (36, 107, 179) in RGB.
    picker->pickHue(210);
    picker->pickSaturationValue(0.8, 0.7);
  }
  saved = save(window, folder, QStringLiteral("group_colour.png")) && saved;
  // Dialogs are matched by title, since findChildren also returns any other dialog below the
  // window. The colour is accepted, while the font picker further down is rejected and leaves the
  // font alone.
  for (QDialog* dialog : window.findChildren<QDialog*>()) {
    if (dialog->windowTitle() == QStringLiteral("Select Color")) dialog->accept();
  }

  page->_showFontPicker();
  settle(std::chrono::milliseconds(200));
  saved = save(window, folder, QStringLiteral("group_font.png")) && saved;
  for (QDialog* dialog : window.findChildren<QDialog*>()) {
    if (dialog->windowTitle() == QStringLiteral("Select Font")) dialog->reject();
  }

  page->_showDownloadConfirmation(QStringLiteral("https://files.acme.com/launch-plan.pdf"));
  settle(std::chrono::milliseconds(200));
  // The question is a top-level window, so it is looked up among those and saved on its own. The
  // visibility test skips closed dialogs that still wait for deletion.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->windowTitle() == QStringLiteral("Download File")) {
      saved = save(*top, folder, QStringLiteral("group_download.png")) && saved;
    }
  }
  // Rejecting the question means the address is never confirmed for download. This loop covers
  // top-level dialogs and the next one those below `window`, so none is left over the last
  // picture.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* question = qobject_cast<QDialog*>(top); question && question->isVisible()) question->reject();
  }
  for (QDialog* dialog : window.findChildren<QDialog*>()) dialog->reject();
  settle(std::chrono::milliseconds(200));

  // The slash would split the name into two path segments, which makes it unusable as one.
  window.push(new group_chat::GroupChatPage(context, group, QStringLiteral("a/b")));
  saved = save(window, folder, QStringLiteral("group_invalid.png")) && saved;
  return saved ? 0 : 1;
}
