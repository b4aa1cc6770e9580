// The one-to-one and cross-company chats against a real kovrel-cloud, two or three people's Apps
// in one test: what a send stores, replies, the contact step, read marks, the typing line, the
// queue of sends and its failures, where the list stands, attachments, links and the bar.

#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kovrel/cloud/client/storage.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/plugins/file_selector.h"
#include "kovrel/plugins/url_launcher.h"
#include "kovrel/toolkit/snack_bar.h"
#include "records/chat_message.h"
#include "records/contact_entry.h"
#include "support/chat_fixture.h"
#include "support/console_capture.h"

namespace kovrel::app {
namespace {

using namespace std::chrono_literals;
using chat::MessageListView;
using chat::ReadMark;
using cloud::Map;
using cloud::Value;
using cloud::client::DocumentSnapshot;
using testing::ChatTest;
using testing::ConsoleCapture;
using testing::Person;
using testing::run;
using testing::settle;
using testing::waitUntil;

// Keys go into a std::set, so the comparison in the first test ignores their order and fails on an
// extra key as well as on a missing one.
std::set<std::string> keysOf(const Map& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

// A message with no text, or with a text value of another type, gives an empty string, so a
// comparison fails plainly instead of the accessor being called on the wrong type.
QString textOf(const DocumentSnapshot& message) {
  const Value* text = message.get("text");
  return text && text->isText() ? QString::fromStdString(text->asText()) : QString();
}

// Answers the URL launcher's channel and keeps what it was asked to open.
struct LaunchRecorder {
  // The handler captures this, so the recorder must stay at its address and outlive whatever call
  // may still reach the channel. The tests therefore keep it as a local beside the page that uses
  // it.
  explicit LaunchRecorder(Person& person) {
    person.context.platform()
        .channel(QString::fromLatin1(plugins::kUrlLauncherChannel))
        .setMethodCallHandler([this](const QString& method, const QVariant& arguments) -> QCoro::Task<QVariant> {
          const QString url = arguments.toMap().value(QStringLiteral("url")).toString();
          // The question whether an address can be opened is answered with yes but not recorded.
          // Any other method counts as an open, so the list holds one entry per launch.
          if (method == QLatin1String("canLaunch")) co_return true;
          launched << url;
          co_return true;
        });
  }
  QStringList launched;
};

// Answers the file selector's channel with one file, or with a cancel.
void pickFile(Person& person, std::optional<plugins::SelectedFile> file) {
  // The handler holds its own copy of the file, since it is called long after this function has
  // returned. A test may call pickFile again to change the answer for the next pick.
  person.context.platform()
      .channel(QString::fromLatin1(plugins::kFileSelectorChannel))
      .setMethodCallHandler([file](const QString&, const QVariant&) -> QCoro::Task<QVariant> {
        // A null QVariant is the channel's answer for a pick that the user cancelled.
        if (!file) co_return QVariant();
        QVariantMap answer;
        answer.insert(QStringLiteral("name"), file->name);
        answer.insert(QStringLiteral("path"), file->path);
        // The size is passed on as given and not measured, so a test can announce a size for a
        // file that is not on the disk.
        answer.insert(QStringLiteral("size"), file->size);
        co_return answer;
      });
}

// Searches from row 0, the newest message, so of two messages with the same text the newer one is
// found. The result is -1 while the text is not listed yet; waits must test for that before they
// index the model.
int rowOf(const ChatRoomPage& page, const QString& text) {
  const chat::MessageListModel& model = page.messageList()->model();
  for (int row = 0; row < model.size(); ++row) {
    if (model.at(row).text == text) return row;
  }
  return -1;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own while people, clock
// and helpers come from ChatTest.
class ChatPageTest : public ChatTest {};

TEST_F(ChatPageTest, ASendStoresTheMessagesKeysAndRepliesFollowTheBanner) {
  Person& ann = person("ann", "Ann", "Lee");
  Person& bob = person("bob", "Bob", "Stone");
  auto page = openChat<ChatPage>(ann, bob);
  ASSERT_TRUE(waitForMessages(*page, 0));
  // The placeholder carries load errors as well as the empty state, so its wording shows that the
  // room was read and found empty.
  EXPECT_EQ(page->messageList()->placeholder()->text(), QStringLiteral("No messages"));

  // Spaces are kept, and Shift+Enter breaks the line without sending.
  type(*page, QStringLiteral(" Hello"), false);
  QTest::keyClick(page->messageInput()->field(), Qt::Key_Return, Qt::ShiftModifier);
  // With the third argument left out, type also sends. The field holds " Hello", the line break
  // and "Bob " by now, and all of it has to leave as one message.
  type(*page, QStringLiteral("Bob "));
  EXPECT_TRUE(page->messageInput()->text().isEmpty());
  ASSERT_TRUE(waitForMessages(*page, 1));
  const QString room = roomOf(ann, bob);
  auto messages = stored(ann, room);
  ASSERT_EQ(messages.size(), 1u);
  const Map& first = messages[0].data();
  // The whole key set is compared, so a plain text message may not carry fileUrl, fileName or
  // fileType, which belong to attachments.
  EXPECT_EQ(keysOf(first), (std::set<std::string>{"text", "senderId", "receiverId", "timestamp", "isBold", "isItalic",
                                                  "repliedTo", "isRead"}));
  EXPECT_EQ(first.at("text"), Value(" Hello\nBob "));
  EXPECT_EQ(first.at("senderId"), Value(ann.uid().toStdString()));
  EXPECT_EQ(first.at("receiverId"), Value(bob.uid().toStdString()));
  // An exact match is possible because the test clock stands still between the send and this line;
  // advancing it in between would break the comparison.
  EXPECT_EQ(first.at("timestamp"), Value(ann.context.now()));
  EXPECT_EQ(first.at("isBold"), Value(false));
  EXPECT_EQ(first.at("isItalic"), Value(false));
  // A message that answers nothing still stores the key, with a null value, rather than leaving it
  // out.
  EXPECT_EQ(first.at("repliedTo"), Value(nullptr));
  EXPECT_EQ(first.at("isRead"), Value(false));

  // Answering: the reply button fills the banner, the send carries the answered id, the banner goes.
  MessageListView* view = page->messageList()->view();
  // partRect gives an empty optional when the row has no such part, so it is asserted before the
  // rectangle is used for a click.
  const auto replyButton = view->partRect(0, MessageListView::Part::replyButton);
  ASSERT_TRUE(replyButton);
  click(*view, replyButton->center());
  ASSERT_TRUE(page->replyingTo());
  EXPECT_TRUE(page->messageInput()->replyBanner()->isVisible());
  // The banner shows the message on one line: the break in " Hello\nBob " becomes a space. The two
  // spaces after the colon are the label's own and the one the message starts with.
  EXPECT_EQ(page->messageInput()->replyBannerText()->text(), QStringLiteral("Replying to:  Hello Bob "));
  // Moves the clock so that the next message gets a later timestamp; with equal ones the
  // newest-first order checked below would not be determined.
  _clock.advance(1s);
  type(*page, QStringLiteral("Sure"));
  // Checked before waiting for the message: the banner closes when the text is taken for sending,
  // not when the server has answered.
  EXPECT_FALSE(page->messageInput()->replyBanner()->isVisible());
  ASSERT_TRUE(waitForMessages(*page, 2));
  messages = stored(ann, room);
  EXPECT_EQ(textOf(messages[0]), QStringLiteral("Sure"));
  // stored returns the newest message first, so index 0 is the answer and index 1 the message it
  // answers.
  EXPECT_EQ(messages[0].data().at("repliedTo"), Value(messages[1].id().toStdString()));
  // The answer's bubble shows what it answers.
  ASSERT_TRUE(waitUntil([&] { return view->partRect(0, MessageListView::Part::replyPreview).has_value(); }));

  // Answering, then closing the banner: the next message answers nothing.
  click(*view, view->partRect(1, MessageListView::Part::replyButton)->center());
  ASSERT_TRUE(page->replyingTo());
  QTest::mouseClick(page->messageInput()->closeReplyButton(), Qt::LeftButton);
  EXPECT_FALSE(page->replyingTo());
  _clock.advance(1s);
  type(*page, QStringLiteral("Third"));
  ASSERT_TRUE(waitForMessages(*page, 3));
  EXPECT_EQ(stored(ann, room)[0].data().at("repliedTo"), Value(nullptr));
}

TEST_F(ChatPageTest, TheFirstSendPutsTheSenderIntoTheReceiversListAndLeavesAnEntryThatExists) {
  Person& ann = person("ann");
  Person& bob = person("bob");
  // The owner of the list comes first and the contact last: this is the entry for Ann inside Bob's
  // list, which Ann's send has to create.
  const QString bobsEntryOfAnn = records::contactEntryPath(bob.uid(), bob.email(), ann.uid());

  // The first person is the viewer, whose App the page runs in, and the second is the contact.
  auto toBob = openChat<ChatPage>(ann, bob);
  type(*toBob, QStringLiteral("hi"));
  ASSERT_TRUE(waitForMessages(*toBob, 1));
  // The account has no display name: both names are empty.
  EXPECT_EQ(run(bob.app.database().doc(bobsEntryOfAnn).get()).data(),
            (Map{{"uid", ann.uid().toStdString()}, {"email", ann.email().toStdString()}, {"firstName", ""},
                 {"lastName", ""}}));

  // Bob renames the entry; later sends read it and leave it.
  run(bob.app.database().doc(bobsEntryOfAnn).set({{"uid", ann.uid().toStdString()},
                                                  {"email", ann.email().toStdString()},
                                                  {"firstName", "Annie"},
                                                  {"lastName", "L"}}));
  _clock.advance(1s);
  type(*toBob, QStringLiteral("again"));
  ASSERT_TRUE(waitForMessages(*toBob, 2));
  // Read after the second message is stored; before that, "Annie" would still be there whether or
  // not a send overwrites entries.
  EXPECT_EQ(run(bob.app.database().doc(bobsEntryOfAnn).get()).data().at("firstName"), Value("Annie"));

  // The cross-company chat has no contact step.
  allowOtherCompanies(ann, true);
  Person& carol = person("carol", "Carol", "", otherCompany());
  allowOtherCompanies(carol, true);
  auto toCarol = openChat<CrossDomainChatPage>(ann, carol);
  type(*toCarol, QStringLiteral("hello across"));
  ASSERT_TRUE(waitForMessages(*toCarol, 1));
  // Looks at the path where the company chat would have put Ann's entry, through Carol's own App
  // because the list is hers.
  EXPECT_FALSE(run(carol.app.database().doc(records::contactEntryPath(carol.uid(), carol.email(), ann.uid())).get()).exists());
  EXPECT_EQ(stored(carol, sharedRoomOf(ann, carol)).size(), 1u);
}

TEST_F(ChatPageTest, OpeningMarksEveryUnreadMessageAndTheSenderSeesTheChecksTurnBlue) {
  Person& ann = person("ann");
  Person& bob = person("bob");
  const QString room = roomOf(ann, bob);
  auto annsPage = openChat<ChatPage>(ann, bob);
  for (const char* text : {"one", "two", "three"}) {
    _clock.advance(1s);
    type(*annsPage, QString::fromLatin1(text));
    // Waits until the message is listed before the clock moves on, so the three are stored one
    // after another with rising timestamps.
    ASSERT_TRUE(waitUntil([&] { return rowOf(*annsPage, QString::fromLatin1(text)) >= 0; }));
  }
  // Stores Bob's message without opening a page for him. Had his page been opened here, it would
  // have marked Ann's three messages read before the grey checks are looked at.
  write(bob, ann, room, QStringLiteral("Bob's own"));
  ASSERT_TRUE(waitForMessages(*annsPage, 4));
  const chat::MessageListModel& annsView = annsPage->messageList()->model();
  // Ann's messages: one grey check each; Bob's: no mark.
  for (int row = 0; row < annsView.size(); ++row) {
    // The expected mark is derived from the row's owner, so the check does not depend on which row
    // Bob's message lands in.
    EXPECT_EQ(annsView.at(row).readMark, annsView.at(row).isOwn ? ReadMark::sent : ReadMark::none);
  }

  auto bobsPage = openChat<ChatPage>(bob, ann);
  ASSERT_TRUE(waitUntil([&] {
    for (int row = 0; row < annsView.size(); ++row) {
      // Bob's own row is skipped because it has no mark to wait for. Ann's page was not touched:
      // the change has to reach it through its subscription.
      if (annsView.at(row).isOwn && annsView.at(row).readMark != ReadMark::read) return false;
    }
    return true;
  }));
  // Each page marked what was addressed to its viewer.
  for (const DocumentSnapshot& message : stored(ann, room)) {
    // Four messages are checked: the three from Ann were marked by Bob's page, and "Bob's own" by
    // Ann's page, which has been open since before it was written.
    EXPECT_EQ(message.data().at("isRead"), Value(true)) << textOf(message).toStdString();
  }

  // A message that arrives while Bob's page is open is marked too.
  _clock.advance(1s);
  type(*annsPage, QStringLiteral("four"));
  ASSERT_TRUE(waitUntil([&] {
    const int row = rowOf(*annsPage, QStringLiteral("four"));
    // rowOf gives -1 until the message is listed; the first half of the condition keeps that value
    // from being used as an index.
    return row >= 0 && annsView.at(row).readMark == ReadMark::read;
  }));
}

TEST_F(ChatPageTest, TheTypingLineFollowsThePeersMarkerAndClosingThePageRemovesIt) {
  Person& ann = person("ann");
  Person& bob = person("bob");
  auto annsPage = openChat<ChatPage>(ann, bob);
  auto bobsPage = openChat<ChatPage>(bob, ann);
  QLabel* line = bobsPage->messageList()->typingLine();
  EXPECT_FALSE(line->isVisible());

  type(*annsPage, QStringLiteral("h"), false);
  ASSERT_TRUE(waitUntil([&] { return line->isVisible(); }));
  // The line names the peer by email address, not by first and last name.
  EXPECT_EQ(line->text(), ann.email() + QStringLiteral(" is typing..."));
  // Ann's own page shows no line for herself.
  EXPECT_FALSE(annsPage->messageList()->typingLine()->isVisible());

  // Each keystroke keeps the marker; 2 s after the last one it goes.
  _clock.advance(1500ms);
  type(*annsPage, QStringLiteral("i"), false);
  // Now 3000 ms have passed since "h" but 1500 ms since "i". If the second keystroke did not
  // restart the 2 s, the marker would have gone at 2000 ms.
  _clock.advance(1500ms);
  // That something stays cannot be waited for with a condition, so real time is given in which a
  // wrong removal would reach Bob's page.
  settle(100ms);
  EXPECT_TRUE(line->isVisible());
  // 1500 ms and 600 ms make 2100 ms since the last keystroke, just past the limit.
  _clock.advance(600ms);
  ASSERT_TRUE(waitUntil([&] { return !line->isVisible(); }));

  // Closing within the 2 s removes the marker at once, without waiting for the timer.
  type(*annsPage, QStringLiteral("x"), false);
  ASSERT_TRUE(waitUntil([&] { return line->isVisible(); }));
  // Destroys the page while the test clock stands still, so the timer cannot be what removes the
  // marker.
  annsPage.reset();
  ASSERT_TRUE(waitUntil([&] { return !line->isVisible(); }));
  // The document itself must be gone, not just hidden by Bob's page. The path names the one who
  // types first and the one who reads second.
  EXPECT_FALSE(run(bob.app.database().doc(records::typingMarkerPath(ann.uid(), bob.uid())).get()).exists());
}

TEST_F(ChatPageTest, SendsWaitTheirTurnAndCompletionClearsNeitherNewerTextNorANewerReplyTarget) {
  Person& ann = person("ann");
  Person& bob = person("bob");
  const QString room = roomOf(ann, bob);
  write(bob, ann, room, QStringLiteral("question one"));
  write(bob, ann, room, QStringLiteral("question two"));
  auto page = openChat<ChatPage>(ann, bob);
  ASSERT_TRUE(waitForMessages(*page, 2));
  const chat::MessageListModel& model = page->messageList()->model();
  // Both questions are copied out of the model, because their row numbers shift as soon as the
  // answers arrive above them.
  const chat::ListedMessage firstQuestion = model.at(rowOf(*page, QStringLiteral("question one")));
  const chat::ListedMessage secondQuestion = model.at(rowOf(*page, QStringLiteral("question two")));

  // Three sends in a row, each with its own reply target, then text that is not sent yet and a
  // newer reply target.
  page->setReplyTarget(firstQuestion);
  type(*page, QStringLiteral("answer one"));
  // No waiting stands between these presses, so the later sends are made while the first is still
  // under way and have to queue.
  EXPECT_TRUE(page->isSending());
  _clock.advance(1s);
  type(*page, QStringLiteral("plain"));
  _clock.advance(1s);
  page->setReplyTarget(secondQuestion);
  type(*page, QStringLiteral("answer two"));
  // Of three sends one may already be under way, which leaves at least two. The bound is not exact
  // so that the check does not depend on how far the first has come.
  EXPECT_GE(page->queuedSends(), 2);
  type(*page, QStringLiteral("draft"), false);
  page->setReplyTarget(firstQuestion);

  // Two questions and three answers make five.
  ASSERT_TRUE(waitForMessages(*page, 5));
  ASSERT_TRUE(waitUntil([&] { return !page->isSending(); }));
  const auto messages = stored(ann, room);
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(textOf(messages[0]), QStringLiteral("answer two"));
  EXPECT_EQ(messages[0].data().at("repliedTo"), Value(secondQuestion.id.toStdString()));
  EXPECT_EQ(textOf(messages[1]), QStringLiteral("plain"));
  // The reply target is taken together with the text at the press. "plain" was sent with none, and
  // the target set afterwards for "answer two" must not leak into it.
  EXPECT_EQ(messages[1].data().at("repliedTo"), Value(nullptr));
  EXPECT_EQ(textOf(messages[2]), QStringLiteral("answer one"));
  EXPECT_EQ(messages[2].data().at("repliedTo"), Value(firstQuestion.id.toStdString()));
  // The draft and the newer target were put in while sends were pending. A completion that cleared
  // the field or the banner would lose them here.
  EXPECT_EQ(page->messageInput()->text(), QStringLiteral("draft"));
  ASSERT_TRUE(page->replyingTo());
  EXPECT_EQ(page->replyingTo()->id, firstQuestion.id);
  EXPECT_EQ(page->queuedSends(), 0);
}

TEST_F(ChatPageTest, AFailedSendPutsItsTextBackAheadOfNewerTextKeepsItsReplyTargetAndSaysSo) {
  // Ann's company does not let its people write to other companies: the server refuses the adds.
  Person& ann = person("ann");
  Person& carol = person("carol", "Carol", "", otherCompany());
  allowOtherCompanies(carol, true);
  write(carol, ann, sharedRoomOf(ann, carol), QStringLiteral("from carol"));
  // Ann's company is opened just long enough for the page to list Carol's message, which the
  // failing send needs as its reply target. Closing it again before the sends makes the server
  // refuse them.
  allowOtherCompanies(ann, true);
  auto page = openChat<CrossDomainChatPage>(ann, carol);
  ASSERT_TRUE(waitForMessages(*page, 1));
  allowOtherCompanies(ann, false);
  const chat::ListedMessage question = page->messageList()->model().at(0);

  ConsoleCapture console;
  // The signal's first argument tells whether the sending succeeded.
  QSignalSpy finished(page.get(), &ChatRoomPage::sendFinished);
  page->setReplyTarget(question);
  type(*page, QStringLiteral("first"));
  type(*page, QStringLiteral("second"));
  type(*page, QStringLiteral("typed since"), false);
  // One signal is enough: when it comes, the queued "second" must be back in the field too and not
  // be tried by itself, as the checks below require.
  ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
  EXPECT_EQ(finished.last().at(0).toBool(), false);
  // Failed text goes back in the order it was sent, ahead of what was typed since, joined by line
  // breaks.
  EXPECT_EQ(page->messageInput()->text(), QStringLiteral("first\nsecond\ntyped since"));
  ASSERT_TRUE(page->replyingTo());
  // The target belongs to "first". It comes back even though "second", which was returned with it,
  // answered nothing.
  EXPECT_EQ(page->replyingTo()->id, question.id);
  EXPECT_TRUE(page->messageInput()->replyBanner()->isVisible());
  EXPECT_FALSE(page->isSending());
  EXPECT_EQ(page->queuedSends(), 0);
  toolkit::SnackBar* bar = toolkit::SnackBar::current(page.get());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->text(), QStringLiteral("Message not sent"));
  EXPECT_TRUE(console.hasPrefix("Error sending message: permission-denied"));
  // The one stored message is Carol's, so neither send got through.
  EXPECT_EQ(stored(ann, sharedRoomOf(ann, carol)).size(), 1u);

  // Allowed again, the text goes out with the next press of Send.
  allowOtherCompanies(ann, true);
  QTest::keyClick(page->messageInput()->field(), Qt::Key_Return);
  ASSERT_TRUE(waitForMessages(*page, 2));
  // The three pieces now form the content of a single field, so they go out as one message and the
  // room holds two.
  EXPECT_EQ(textOf(stored(ann, sharedRoomOf(ann, carol))[0]), QStringLiteral("first\nsecond\ntyped since"));
}

TEST_F(ChatPageTest, TheListMovesToTheNewestOnlyOnOpenAfterOwnSendsAndForNewMessagesAtTheNewestEnd) {
  Person& ann = person("ann");
  Person& bob = person("bob");
  const QString room = roomOf(ann, bob);
  // Forty lines are meant to be more than the view can show at once; without that there would be
  // nothing to scroll and the checks below would prove nothing.
  for (int i = 0; i < 40; ++i) write(ann, bob, room, QStringLiteral("message %1, long enough to take a line").arg(i));
  auto page = openChat<ChatPage>(bob, ann);
  ASSERT_TRUE(waitForMessages(*page, 40));
  MessageListView* view = page->messageList()->view();
  EXPECT_TRUE(view->isAtNewestEnd());
  EXPECT_TRUE(view->visibleRows().contains(0));
  // Opening marked them read: 40 changes of rows, and the view stayed at the newest end.
  ASSERT_TRUE(waitUntil([&] { return stored(bob, room)[0].data().at("isRead") == Value(true); }));

  // Scrolled up, nothing moves what is shown: not a new message, a read mark or the typing line.
  view->scrollTowardsOldest(400);
  // Taken after the scroll, so the row picked from the middle is one that is on screen and has a
  // rectangle.
  const QList<int> rows = view->visibleRows();
  // One well inside the view, so that the typing line's few pixels cannot take it out of sight.
  const int topRow = rows[rows.size() / 2];
  const QString topText = page->messageList()->model().at(topRow).text;
  const QRect topBubble = *view->partRect(topRow, MessageListView::Part::bubble);
  write(ann, bob, room, QStringLiteral("new while scrolled up"));
  ASSERT_TRUE(waitForMessages(*page, 41));
  auto annsPage = openChat<ChatPage>(ann, bob);  // Ann's typing reaches Bob's page
  type(*annsPage, QStringLiteral("x"), false);
  ASSERT_TRUE(waitUntil([&] { return page->messageList()->typingLine()->isVisible(); }));
  // Gives a wrong scroll time to show itself before the position is compared.
  settle(100ms);
  EXPECT_FALSE(view->isAtNewestEnd());
  // The new message took row 0 and pushed the others down by one, so the remembered message is
  // found again by its text and not by its old row number.
  const int newTopRow = rowOf(*page, topText);
  ASSERT_TRUE(view->partRect(newTopRow, MessageListView::Part::bubble));
  EXPECT_EQ(view->partRect(newTopRow, MessageListView::Part::bubble)->left(), topBubble.left());
  // The typing line takes its height off the bottom of the list; the rest keeps its place.
  EXPECT_NEAR(view->partRect(newTopRow, MessageListView::Part::bubble)->top(),
              topBubble.top() - page->messageList()->typingLine()->height(), 1);

  // An own send goes to the newest message.
  type(*page, QStringLiteral("my answer"));
  ASSERT_TRUE(waitForMessages(*page, 42));
  // The move to the newest message is animated. Waiting for its end matters for the next step,
  // which has to start from a view resting at the newest end.
  ASSERT_TRUE(waitUntil([&] { return view->isAtNewestEnd() && !view->isAnimating(); }));

  // At the newest end, a new message comes into sight.
  write(ann, bob, room, QStringLiteral("arrives at the end"));
  ASSERT_TRUE(waitForMessages(*page, 43));
  EXPECT_TRUE(view->isAtNewestEnd());
  EXPECT_TRUE(view->visibleRows().contains(rowOf(*page, QStringLiteral("arrives at the end"))));
}

TEST_F(ChatPageTest, APickedFileIsUploadedIntoTheRoomsFolderAndSentAsItsDownloadAddress) {
  Person& ann = person("ann");
  Person& bob = person("bob");
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("photo.png"));
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(path));
  // The size is read from the saved file, so the answer agrees with what the upload finds on the
  // disk.
  pickFile(ann, plugins::SelectedFile{QStringLiteral("photo.png"), path, QFileInfo(path).size()});
  LaunchRecorder launcher(ann);

  auto page = openChat<ChatPage>(ann, bob);
  ASSERT_TRUE(waitForMessages(*page, 0));
  // The click runs the whole path of picking, uploading and sending; no further press of Send is
  // needed.
  QTest::mouseClick(page->messageInput()->attachButton(), Qt::LeftButton);
  ASSERT_TRUE(waitForMessages(*page, 1));
  const auto messages = stored(ann, roomOf(ann, bob));
  const Map& message = messages[0].data();
  ASSERT_TRUE(message.at("fileUrl").isText());
  const QString url = QString::fromStdString(message.at("fileUrl").asText());
  // The address is stored both as the text and as fileUrl, while the list shows an empty text for
  // such a message.
  EXPECT_EQ(message.at("text"), message.at("fileUrl"));
  EXPECT_EQ(message.at("fileName"), Value("photo.png"));
  EXPECT_EQ(message.at("fileType"), Value("image/png"));
  const QString folderPath = records::chatUploadFolder(ann.email(), records::chatRoomId(ann.uid(), bob.uid()));
  const auto listing = run(ann.app.storage().ref(folderPath).listAll());
  ASSERT_EQ(listing.items.size(), 1u);
  // The stored name keeps the original one behind a prefix and an underscore. The prefix is not
  // checked, so it may change without breaking this test.
  EXPECT_TRUE(listing.items[0].path.endsWith(QStringLiteral("_photo.png")));
  EXPECT_EQ(listing.items[0].contentType, QStringLiteral("image/png"));

  // The bubble shows the picture, not the address.
  MessageListView* view = page->messageList()->view();
  EXPECT_TRUE(page->messageList()->model().at(0).text.isEmpty());
  const auto preview = view->partRect(0, MessageListView::Part::filePreview);
  ASSERT_TRUE(preview);
  // A picture of 64 by 48 still gets a square of 150 by 150: the preview's size does not follow
  // the proportions of the file.
  EXPECT_EQ(preview->size(), QSize(150, 150));
  EXPECT_FALSE(view->partRect(0, MessageListView::Part::text));

  // A tap asks first; "Cancel" opens nothing, "OK" opens the address.
  for (const bool download : {false, true}) {
    click(*view, preview->center());
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      dialog = page->findChild<QDialog*>();
      return dialog && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Download File"));
    const auto labels = dialog->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
      return label->text() == QStringLiteral("Do you wish to download this file?");
    }));
    QPushButton* answer = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->text() == (download ? QStringLiteral("OK") : QStringLiteral("Cancel"))) answer = button;
    }
    ASSERT_NE(answer, nullptr);
    answer->click();
    settle(50ms);
    // Dialogs closed with deleteLater stay children of the page until such events are delivered.
    // Flushing them here keeps findChild in the second pass from returning the first dialog.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(launcher.launched, download ? QStringList{url} : QStringList{});
  }
}

TEST_F(ChatPageTest, AFileOverTheLimitOrAFailedUploadSendsNothingAndSaysSo) {
  Person& ann = person("ann");
  Person& bob = person("bob");
  auto page = openChat<ChatPage>(ann, bob);
  ASSERT_TRUE(waitForMessages(*page, 0));
  const QString folderPath = records::chatUploadFolder(ann.email(), records::chatRoomId(ann.uid(), bob.uid()));
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("big.bin"));
  {
    // The inner block closes the file at its end, so all 4096 bytes are written out before the
    // pick.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
  }

  // Larger than the limit: refused here, before a byte is sent.
  page->setMaximumUploadBytes(1024);
  pickFile(ann, plugins::SelectedFile{QStringLiteral("big.bin"), path, 4096});
  // Runs the coroutine to its end instead of clicking the button, so the result can be checked at
  // once without a wait.
  run(page->pickAndUploadFile());
  ASSERT_NE(toolkit::SnackBar::current(page.get()), nullptr);
  EXPECT_EQ(toolkit::SnackBar::current(page.get())->text(), QStringLiteral("File is too large to send (at most 1 KB)"));
  EXPECT_TRUE(run(ann.app.storage().ref(folderPath).listAll()).items.empty());

  // An upload that fails (the file went away) sends no message.
  page->setMaximumUploadBytes(1 << 20);
  pickFile(ann, plugins::SelectedFile{QStringLiteral("gone.txt"), folder.filePath(QStringLiteral("gone.txt")), 10});
  run(page->pickAndUploadFile());
  EXPECT_EQ(toolkit::SnackBar::current(page.get())->text(), QStringLiteral("File upload failed"));
  // After a failure the progress line must be gone and the button usable again, or no second try
  // would be possible.
  EXPECT_FALSE(page->messageInput()->uploadLine()->isVisible());
  EXPECT_TRUE(page->messageInput()->attachButton()->isEnabled());

  // A cancelled pick does nothing at all.
  pickFile(ann, std::nullopt);
  run(page->pickAndUploadFile());
  settle(100ms);
  // Covers all three cases at once: neither the refused file, the failed upload nor the cancelled
  // pick left a message in the room.
  EXPECT_TRUE(stored(ann, roomOf(ann, bob)).empty());
}

TEST_F(ChatPageTest, LinksOpenThroughTheLauncherInTheCompanyChatAndAreTextAcrossCompanies) {
  Person& ann = person("ann");
  Person& bob = person("bob");
  allowOtherCompanies(ann, true);
  Person& carol = person("carol", "Carol", "", otherCompany());
  allowOtherCompanies(carol, true);
  LaunchRecorder launcher(ann);
  write(bob, ann, roomOf(ann, bob), QStringLiteral("www.example.com"));
  write(bob, ann, roomOf(ann, bob), QStringLiteral("HTTPS://ACME.EXAMPLE/Path"));
  write(carol, ann, sharedRoomOf(ann, carol), QStringLiteral("https://other.example"));

  auto page = openChat<ChatPage>(ann, bob);
  ASSERT_TRUE(waitForMessages(*page, 2));
  MessageListView* view = page->messageList()->view();
  for (const char* text : {"www.example.com", "HTTPS://ACME.EXAMPLE/Path"}) {
    const int row = rowOf(*page, QString::fromLatin1(text));
    click(*view, view->partRect(row, MessageListView::Part::text)->center());
  }
  ASSERT_TRUE(waitUntil([&] { return launcher.launched.size() == 2; }));
  EXPECT_EQ(launcher.launched, (QStringList{QStringLiteral("http://www.example.com"), QStringLiteral("HTTPS://ACME.EXAMPLE/Path")}));

  auto across = openChat<CrossDomainChatPage>(ann, carol);
  ASSERT_TRUE(waitForMessages(*across, 1));
  MessageListView* acrossView = across->messageList()->view();
  click(*acrossView, acrossView->partRect(0, MessageListView::Part::text)->center());
  // Nothing is expected to happen, so the test waits a fixed time and then finds the two earlier
  // launches still alone.
  settle(100ms);
  EXPECT_EQ(launcher.launched.size(), 2);

  // Only web addresses leave the program, whatever asks.
  ConsoleCapture console;
  EXPECT_FALSE(run(page->downloadFile(QStringLiteral("file:///etc/passwd"))));
  // Without the C++ escapes this is \\server\share\x.exe, a path to a network share that has no
  // web scheme.
  EXPECT_FALSE(run(page->downloadFile(QStringLiteral("\\\\server\\share\\x.exe"))));
  EXPECT_TRUE(console.has("Could not launch file:///etc/passwd"));
  // The recorder would have said yes to these addresses and noted them, so an unchanged count
  // shows that they were refused before the channel was asked to open them.
  EXPECT_EQ(launcher.launched.size(), 2);
}

TEST_F(ChatPageTest, TheBarShowsTheContactAsPlainTextOrSaysItCannot) {
  Person& ann = person("ann");
  Person& bob = person("bob", "<b>Bob</b>", "Stone");
  auto page = openChat<ChatPage>(ann, bob);
  EXPECT_EQ(page->titleText()->text(), QStringLiteral("Loading..."));
  ASSERT_TRUE(waitUntil([&] { return page->titleLoaded(); }));
  EXPECT_EQ(page->titleName()->text(), QStringLiteral("<b>Bob</b> Stone"));
  // A QLabel left to detect the format would take the tags in this name for rich text and show a
  // bold "Bob".
  EXPECT_EQ(page->titleName()->textFormat(), Qt::PlainText);
  // The initials are the first characters of the two names as stored, so "<b>Bob</b>" gives "<"
  // and "Stone" gives "S".
  EXPECT_EQ(page->titleInitials()->text(), QStringLiteral("<S"));
  EXPECT_EQ(page->titleAddress()->text(), bob.email());
  EXPECT_EQ(page->titleAddress()->toolTip(), bob.email());
  EXPECT_TRUE(page->titleAddress()->textInteractionFlags() & Qt::TextSelectableByMouse);

  // No record: the bar says so.
  auto toGhost = std::make_unique<ChatPage>(ann.context, email(QStringLiteral("ghost")), QStringLiteral("no-such-uid"));
  toGhost->show();
  // titleLoaded turns true after a failed read as well, so the label's text has to tell the two
  // outcomes apart.
  ASSERT_TRUE(waitUntil([&] { return toGhost->titleLoaded(); }));
  EXPECT_EQ(toGhost->titleText()->text(), QStringLiteral("Error loading user data"));

  // Another company's record is read only once it is among the viewer's contacts.
  Person& carol = person("carol", "Carol", "Diaz", otherCompany());
  ConsoleCapture console;
  auto stranger = openChat<CrossDomainChatPage>(ann, carol);
  ASSERT_TRUE(waitUntil([&] { return stranger->titleLoaded(); }));
  EXPECT_EQ(stranger->titleText()->text(), QStringLiteral("Error loading user data"));
  EXPECT_TRUE(console.has("Error fetching user data: permission-denied"));
  records::ContactEntry entry;
  entry.uid = carol.uid();
  entry.email = carol.email();
  // No name is set in the entry, so the "Carol Diaz" expected below has to come from Carol's own
  // record, which Ann may read from now on.
  run(ann.app.database().doc(records::contactEntryPath(ann.uid(), ann.email(), carol.uid())).set(entry.toMap()));
  auto contact = openChat<CrossDomainChatPage>(ann, carol);
  ASSERT_TRUE(waitUntil([&] { return contact->titleLoaded(); }));
  EXPECT_EQ(contact->titleName()->text(), QStringLiteral("Carol Diaz"));
  EXPECT_EQ(contact->titleInitials()->text(), QStringLiteral("CD"));
}

TEST_F(ChatPageTest, AContactIdThatIsNoPathSegmentNamesNoRoomAndSendsNothing) {
  Person& ann = person("ann");
  Person& bob = person("bob");
  // Joined into the room id, this one would name a collection inside Ann and Bob's room.
  const QString forged = bob.uid() + QStringLiteral("/x/y");
  // Built directly, because openChat takes a Person and would use Bob's real uid instead of the
  // altered one.
  ChatPage page(ann.context, bob.email(), forged);
  page.show();
  ASSERT_TRUE(waitUntil([&] { return page.titleLoaded(); }));
  EXPECT_EQ(page.titleText()->text(), QStringLiteral("Error loading user data"));
  EXPECT_EQ(page.messageList()->placeholder()->text(), QStringLiteral("Error loading messages: invalid-argument"));
  // The id is refused before a subscription is made, so there is nothing to listen to.
  EXPECT_FALSE(page.messageList()->isListening());

  QSignalSpy finished(&page, &ChatRoomPage::sendFinished);
  type(page, QStringLiteral("hello"));
  ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
  EXPECT_EQ(finished.last().at(0).toBool(), false);
  // A refused id is handled like any failed send: the text goes back into the field.
  EXPECT_EQ(page.messageInput()->text(), QStringLiteral("hello"));
  // The two checks look at the places that Bob's real uid names: the room he shares with Ann and
  // her entry in his list. Both must be untouched.
  EXPECT_TRUE(stored(ann, roomOf(ann, bob)).empty());
  EXPECT_FALSE(run(ann.app.database().doc(records::contactEntryPath(bob.uid(), bob.email(), ann.uid())).get()).exists());
}

TEST_F(ChatPageTest, AClosedPageHoldsNoSubscription) {
  Person& ann = person("ann");
  Person& bob = person("bob");
  cloud::client::Database& database = ann.app.database();
  auto page = openChat<ChatPage>(ann, bob);
  ASSERT_TRUE(waitForMessages(*page, 0));
  // The open connection has to be seen first. Otherwise the last check would also pass if the page
  // had not connected at all.
  ASSERT_TRUE(waitUntil([&] { return database.isConnected(); }));
  EXPECT_TRUE(page->messageList()->isListening());
  page.reset();
  // The connection is open only while some subscription needs it.
  EXPECT_TRUE(waitUntil([&] { return !database.isConnected(); }));
}

}  // namespace
}  // namespace kovrel::app
