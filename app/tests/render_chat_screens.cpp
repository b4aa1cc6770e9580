// Renders the two chats offscreen into PNG files, with a conversation held on a real kovrel-cloud
// (the server's test harness, on a loopback port with a fresh data folder):
//
//   kovrel_chat_screens <output folder>
//
// writes chat.png (Ann's chat with Bob of her company: a reply, a link, a picture and a PDF, read
// marks, Bob typing, Ann answering a message) and cross-domain-chat.png (Ann's chat with Carol of
// another company, whose links stay text).

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "chat/chat_page.h"
#include "chat/cross_domain_chat_page.h"
#include "chat/message_input.h"
#include "chat/message_list.h"
#include "chat/message_list_model.h"
#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/storage.h"
#include "kovrel/cloud/client/storage_reference.h"
#include "kovrel/toolkit/test_clock.h"
#include "records/chat_message.h"
#include "records/contact_entry.h"
#include "records/domain_rules.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "support/cloud_test.h"
#include "support/test_context.h"

namespace {

using namespace kovrel;
using app::testing::TestContext;
using cloud::client::testing::run;
using cloud::client::testing::settle;
using cloud::client::testing::TestServer;
using cloud::client::testing::waitUntil;

constexpr QSize kWindowSize{760, 820};

// The context refers to the app, so it is declared after it and destroyed before it. Both sit
// behind pointers, which keeps their addresses the same when a Person is moved out of the function
// that builds it.
struct Person {
  std::unique_ptr<cloud::client::App> app;
  cloud::client::User user;
  std::unique_ptr<TestContext> context;
};

// Holds the server, the clock and the three people for the whole run, and writes messages straight
// to the database as each person's client would.
class Scene {
 public:
  // The people are made in the body because they need the server, the folder and the clock, which
  // are ready by then. Ann and Carol are administrators, as each of them writes the rules of her
  // own company next.
  Scene() {
    ann = person(QStringLiteral("ann@acme.com"), "Ann", "Lee", true);
    bob = person(QStringLiteral("bob@acme.com"), "Bob", "Stone", false);
    carol = person(QStringLiteral("carol@other.org"), "Carol", "Diaz", true);
    allowOtherCompanies(ann);
    allowOtherCompanies(carol);
    // Ann has Carol among her contacts, so Carol's record may be read for the bar.
    app::records::ContactEntry entry;
    entry.uid = carol.user.uid;
    entry.email = carol.user.email;
    entry.firstName = QStringLiteral("Carol");
    entry.lastName = QStringLiteral("Diaz");
    run(ann.app->database()
            .doc(app::records::contactEntryPath(ann.user.uid, ann.user.email, carol.user.uid))
            .set(entry.toMap()));
  }

  // The account comes first: the record's path and its uid field need the id that the account
  // service hands out.
  Person person(const QString& address, const char* first, const char* last, bool administrator) {
    Person p;
    // Each person gets an app with a data folder of its own, named after the address, so the three
    // sessions stay apart within one process.
    p.app = std::make_unique<cloud::client::App>(cloud::client::testing::optionsFor(QString::fromStdString(server.url())),
                                                 folder.filePath(address));
    p.user = run(p.app->auth().createUserWithEmailAndPassword(address, QString::fromLatin1(cloud::client::testing::kPassword)));
    cloud::Map record{{app::records::kUid, p.user.uid.toStdString()},
                      {app::records::kEmail, p.user.email.toStdString()},
                      {app::records::kFirstName, first},
                      {app::records::kLastName, last},
                      {app::records::kStatus, app::records::status::kActive},
                      {app::records::kIsAdmin, administrator}};
    run(p.app->database().doc(app::records::userRecordPath(p.user.uid, p.user.email)).set(std::move(record)));
    p.context = std::make_unique<TestContext>(*p.app, clock);
    return p;
  }

  // The administrator's address picks the company whose rules are written, so this has to run once
  // for each of the two companies in a shared chat.
  void allowOtherCompanies(Person& administrator) {
    app::records::DomainRules rules = app::records::DomainRules::registrationDefaults();
    rules.crossDomainMessaging = true;
    run(administrator.app->database()
            .doc(app::records::domainRulesPath(administrator.user.email))
            .set(rules.toMap()));
  }

  // A message as the sender's client writes it; returns its id.
  QString say(Person& from, const Person& to, const QString& room, const QString& text,
              std::optional<QString> repliedTo = std::nullopt,
              std::optional<app::records::Attachment> attachment = std::nullopt) {
    app::records::NewChatMessage message;
    message.text = text;
    message.senderId = from.user.uid;
    message.receiverId = to.user.uid;
    // The time is taken before the clock moves on, so the first message is stamped 9:05, the next
    // 9:08, then 9:11. Without the step all messages would share one time and their order would
    // not be settled by it.
    message.timestamp = from.context->now();
    message.repliedTo = std::move(repliedTo);
    message.attachment = std::move(attachment);
    clock.advance(std::chrono::minutes(3));
    return run(from.app->database().collection(room).add(message.toMap())).id();
  }

  // A file uploaded into the room's folder, as the page sends one.
  app::records::Attachment upload(Person& from, const QString& folderPath, const QString& name, const QByteArray& data,
                                  const QString& type) {
    // The stored object gets a name derived from the file's name, while the attachment keeps the
    // original one for display.
    const auto stored = run(from.app->storage()
                                .ref(folderPath + QLatin1Char('/') + app::records::attachmentObjectName(name))
                                .putData(data, type));
    return {stored.downloadUrl, name, type};
  }

  // Members are destroyed in reverse order, so the people and their apps go first, and the server,
  // folder and clock they use go last.
  TestServer server;
  QTemporaryDir folder;
  // Built as local time and then converted, so the clock starts at 9:05 local time in whatever
  // zone the tool runs.
  toolkit::TestClock clock{QDateTime(QDate(2026, 3, 9), QTime(9, 5), Qt::LocalTime).toUTC()};
  Person ann;
  Person bob;
  Person carol;
};

QByteArray whiteboardPng() {
  QImage image(600, 400, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so the background is filled before anything is drawn.
  image.fill(QColor(250, 250, 247));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(33, 150, 243), 10));
  painter.drawRect(70, 80, 160, 110);
  painter.setPen(QPen(QColor(229, 57, 53), 10));
  painter.drawLine(240, 135, 370, 135);
  painter.setPen(QPen(QColor(67, 160, 71), 10));
  painter.drawEllipse(QPoint(460, 135), 75, 60);
  painter.setPen(QPen(QColor(66, 66, 66), 6));
  painter.drawLine(80, 300, 520, 300);
  painter.drawLine(80, 340, 400, 340);
  // The painter must let go of the image before it is encoded.
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // A buffer has no file name from which Qt could tell the format, so it is named here.
  image.save(&buffer, "PNG");
  return png;
}

bool save(QWidget& widget, const QDir& folder, const QString& name) {
  // Widgets already marked for deletion go first and pending events are handled next, so that
  // neither stale children nor an unfinished layout end up in the picture.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  const QString file = folder.filePath(name);
  if (!widget.grab().save(file)) {
    std::fprintf(stderr, "kovrel_chat_screens: cannot write %s\n", qPrintable(file));
    return false;
  }
  std::printf("%s\n", qPrintable(file));
  return true;
}

// Serves both kinds of page, as they share the constructor arguments and the accessors used here.
// A page counts as ready when its title has loaded, a first snapshot is in and the model's size
// equals the given number; more rows are as much "not ready" as fewer.
template <typename Page>
std::unique_ptr<Page> open(Person& viewer, const Person& contact, int messages) {
  auto page = std::make_unique<Page>(viewer.context->context(), contact.user.email, contact.user.uid);
  page->resize(kWindowSize);
  page->show();
  const app::chat::MessageListModel& model = page->messageList()->model();
  waitUntil([&] { return page->titleLoaded() && model.hasSnapshot() && model.size() == messages; });
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while the application object is built, so this must come before
  // it. A platform already chosen in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  // The data home points to a temporary folder, so a run neither reads nor changes the user's own
  // application data.
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kovrel-chat-screens"));
  const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  // Creates missing parent folders as well, and does nothing if the folder is already there.
  QDir().mkpath(folder.path());

  Scene scene;
  Person& ann = scene.ann;
  Person& bob = scene.bob;
  Person& carol = scene.carol;

  // Ann and Bob, same company.
  const QString roomId = app::records::chatRoomId(ann.user.uid, bob.user.uid);
  const QString room = app::records::chatRoomPath(ann.user.email, roomId);
  const QString uploads = app::records::chatUploadFolder(ann.user.email, roomId);
  scene.say(bob, ann, room, QStringLiteral("Morning Ann! Did you get the figures for the quarterly review?"));
  // The id is kept because Bob's next message quotes this one.
  const QString figures = scene.say(ann, bob, room,
                                    QStringLiteral("Yes, they are on the wiki: www.acme.com/wiki/q1-review\n"
                                                   "I'll add the sales part this afternoon."));
  scene.say(bob, ann, room, QStringLiteral("Great, thanks. Here is last quarter's report for comparison."), figures);
  QByteArray pdf("%PDF-1.4\n% a report\n");
  const auto report = scene.upload(bob, uploads, QStringLiteral("Q4-report.pdf"), pdf, QStringLiteral("application/pdf"));
  // A file message carries the download address as its text too, besides the attachment itself.
  scene.say(bob, ann, room, report.url, std::nullopt, report);
  const auto board = scene.upload(ann, uploads, QStringLiteral("whiteboard.png"), whiteboardPng(), QStringLiteral("image/png"));
  scene.say(ann, bob, room, board.url, std::nullopt, board);
  {
    // Bob reads everything so far: Ann's messages turn to blue double checks.
    auto bobs = open<app::ChatPage>(bob, ann, 5);
    waitUntil([&] {
      const auto& model = bobs->messageList()->model();
      for (int row = 0; row < model.size(); ++row) {
        if (model.at(row).isOwn && model.at(row).readMark != app::chat::ReadMark::read) return false;
      }
      return true;
    });
    settle(std::chrono::milliseconds(200));
  }
  const QString last = scene.say(ann, bob, room, QStringLiteral("That's our whiteboard from yesterday's planning."));
  const QString question = scene.say(bob, ann, room, QStringLiteral("Can we go through it together at 3?"));
  // Bob is typing.
  run(bob.app->database().doc(app::records::typingMarkerPath(bob.user.uid, ann.user.uid)).set(app::records::typingMarker()));

  bool saved = true;
  {
    auto page = open<app::ChatPage>(ann, bob, 8);
    // Bob's marker reaches this page separately from the messages, so the typing line needs a wait
    // of its own.
    waitUntil([&] { return page->messageList()->typingLine()->isVisible(); });
    // Ann answers Bob's question.
    const auto& model = page->messageList()->model();
    // The question is looked up by its id and not by a row number, so the search does not depend
    // on how the model orders its rows.
    for (int row = 0; row < model.size(); ++row) {
      if (model.at(row).id == question) page->setReplyTarget(model.at(row));
    }
    page->messageInput()->setText(QStringLiteral("Sure, 3 works for me"));
    // Pictures load and reply previews arrive.
    settle(std::chrono::milliseconds(1500));
    // save stands on the left of the "&&" so that it runs even after an earlier failure; the other
    // way round, one failed picture would skip the next.
    saved = save(*page, folder, QStringLiteral("chat.png")) && saved;
  }
  (void)last;

  // Ann and Carol, two companies.
  const QString shared = app::records::sharedChatRoomPath(app::records::chatRoomId(ann.user.uid, carol.user.uid));
  // These three messages lie in the room outside both companies, at the same path whichever of the
  // two writes.
  scene.say(carol, ann, shared, QStringLiteral("Hello Ann, Carol from Other here. We met at the fair last week."));
  const QString offer = scene.say(ann, carol, shared,
                                  QStringLiteral("Hi Carol! Of course. Our offer is at https://acme.com/offer"));
  scene.say(carol, ann, shared, QStringLiteral("Thanks, I'll read it and come back to you by Friday."), offer);
  {
    // Carol's page is opened once the three messages are in and is not saved. It closes with the
    // block, before Ann writes the last message.
    auto carols = open<app::CrossDomainChatPage>(carol, ann, 3);
    settle(std::chrono::milliseconds(300));
  }
  scene.say(ann, carol, shared, QStringLiteral("Perfect, talk then."));
  {
    auto page = open<app::CrossDomainChatPage>(ann, carol, 4);
    settle(std::chrono::milliseconds(800));
    saved = save(*page, folder, QStringLiteral("cross-domain-chat.png")) && saved;
  }
  // The exit code is 1 if either picture could not be written, so a calling script notices a
  // partial result.
  return saved ? 0 : 1;
}
