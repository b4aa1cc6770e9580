// The group chats: the creation dialog, the page and its list and input, against a real
// kovrel-cloud with several users' apps, and their pure parts on their own.

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QSignalSpy>
#include <QFileInfo>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include "chat/listed_message.h"
#include "chat/message_input.h"
#include "chat/message_list.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "pages/groups_section.h"
#include "group_chat/colour_picker.h"
#include "group_chat/create_group_chat_dialog.h"
#include "group_chat/group_chat_page.h"
#include "group_chat/message_fonts.h"
#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/client/query_snapshot.h"
#include "kovrel/engine/method_channel.h"
#include "kovrel/plugins/file_selector.h"
#include "kovrel/plugins/url_launcher.h"
#include "kovrel/toolkit/snack_bar.h"
#include "records/group_record.h"
#include "services/async.h"
#include "support/home_fixture.h"

namespace kovrel::app::testing {
namespace {

using group_chat::CreateGroupChatDialog;
using group_chat::GroupChatPage;
using records::GroupMessage;
using records::GroupRecord;

QString snackBarText(const QWidget& anchor) {
  const toolkit::SnackBar* bar = toolkit::SnackBar::current(&anchor);
  // With no bar on display this is an empty string, so a comparison with an expected message fails
  // cleanly instead of reading through a null pointer.
  return bar ? bar->text() : QString();
}

// ---- on their own ---------------------------------------------------------------------------

TEST(GroupNames, OnlyNamesThePathsCanHoldMakeAGroup) {
  // The rule is about what can stand as one path segment, not about looks: blanks and accents
  // pass, while separators, "?", control characters and the dot names do not.
  const struct {
    QString name;
    bool valid;
  } cases[] = {
      {"Team", true},   {"   ", true},    {"Ünïcode ✓", true}, {"", false},     {"a/b", false},
      {"a\\b", false},  {"why?", false},  {".", false},         {"..", false},  {"tab\there", false},
  };
  for (const auto& c : cases) EXPECT_EQ(records::isGroupName(c.name), c.valid) << c.name.toStdString();

  EXPECT_TRUE(group_chat::isValidCollectionPath("acme.com/group_chats/   /id/messages"));
  // An empty group name leaves two slashes in a row, and that empty segment makes the path
  // invalid. Three spaces, as in the line above, are a segment like any other.
  EXPECT_FALSE(group_chat::isValidCollectionPath("acme.com/group_chats//id/messages"));
  EXPECT_FALSE(group_chat::isValidCollectionPath(""));
}

TEST(GroupUsers, InitialsTakeTheLastCharacterOfTheLastName) {
  // "A" is the first letter of "ann" in upper case, "E" the last letter of "Lee". A missing or
  // empty name adds nothing, so an empty first name with "Smith" gives just "H".
  EXPECT_EQ(group_chat::initialsOf(QString("ann"), QString("Lee")), "AE");
  EXPECT_EQ(group_chat::initialsOf(QString("Bob"), std::nullopt), "B");
  EXPECT_EQ(group_chat::initialsOf(QString(""), QString("Smith")), "H");
  EXPECT_EQ(group_chat::initialsOf(std::nullopt, std::nullopt), "");
}

TEST(GroupUsers, SearchResultsMergeByIdAtTheFirstPlace) {
  const auto user = [](const char* uid) {
    records::UserRecord record;
    record.uid = uid;
    return record;
  };
  // The lists are read in order and a user keeps the place of the first sighting: b and a from the
  // first list, c from the second. The later a and b are duplicates, and d is dropped because the
  // second argument names it as excluded.
  const auto merged =
      group_chat::mergeByUid({{user("b"), user("a")}, {user("a"), user("c")}, {user("d"), user("b")}}, {"d"});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].uid, "b");
  EXPECT_EQ(merged[1].uid, "a");
  EXPECT_EQ(merged[2].uid, "c");
}

TEST(GroupMessages, TheListShowsOwnByAddressReadersWithoutTheViewerAndTheMessagesStyle) {
  GroupMessage message;
  message.id = "m1";
  message.sender = "ann@acme.com";
  message.text = "hi";
  // Colours are stored as alpha, red, green, blue: 0x80 is about half opacity over pure red. The
  // expected value uses fromRgba because building a QColor from the bare number would lose the
  // alpha.
  message.color = 0x80FF0000;
  message.font = "Courier New";
  message.readBy = {"ann@acme.com", "bob@acme.com", "carol@acme.com"};
  message.repliedTo = "a/b";  // no single segment: no preview is fetched

  const chat::ListedMessage forAnn = group_chat::describeGroupMessage(message, "ann@acme.com");
  EXPECT_TRUE(forAnn.isOwn);
  // The viewer is the one left out of the readers, not the sender: Ann's view drops Ann, and Bob's
  // view below keeps her though she wrote the message.
  EXPECT_EQ(forAnn.readers, QStringList({"bob@acme.com", "carol@acme.com"}));
  EXPECT_EQ(forAnn.textColour, QColor::fromRgba(0x80FF0000));
  EXPECT_EQ(forAnn.fontFamily, "Courier New");
  EXPECT_FALSE(forAnn.repliedTo);
  EXPECT_EQ(forAnn.fileName, "Unknown");

  const chat::ListedMessage forBob = group_chat::describeGroupMessage(message, "bob@acme.com");
  EXPECT_FALSE(forBob.isOwn);
  EXPECT_EQ(forBob.readers, QStringList({"ann@acme.com", "carol@acme.com"}));
}

TEST(ColourPicker, EveryChangeIsAnnouncedAndAGreyKeepsTheHue) {
  group_chat::ColourPicker picker(QColor(0, 0, 0));
  EXPECT_EQ(picker.area()->size(), QSize(300, 240));
  QList<QColor> announced;
  QObject::connect(&picker, &group_chat::ColourPicker::colourChanged,
                   [&](const QColor& colour) { announced << colour; });
  // On the black start colour a new hue changes nothing that can be seen, yet it has to be
  // remembered and announced. That makes three announcements by the count below: hue, saturation
  // with value, and alpha.
  picker.pickHue(120);
  picker.pickSaturationValue(1, 1);
  EXPECT_EQ(picker.colour().rgb(), QColor(0, 255, 0).rgb());
  EXPECT_EQ(picker.rgbLabel()->text(), "RGB 0, 255, 0   A 100%");
  EXPECT_EQ(picker.hsvLabel()->text(), "HSV 120°, 100%, 100%");
  // Full green has an HSL lightness of 50%, the midpoint between its largest channel (255) and its
  // smallest (0), though its HSV value is 100%.
  EXPECT_EQ(picker.hslLabel()->text(), "HSL 120°, 100%, 50%");
  picker.pickAlpha(0.5);
  // QColor holds alpha as an integer, so 0.5 does not come back exactly and the check allows a
  // small tolerance.
  EXPECT_NEAR(picker.colour().alphaF(), 0.5, 0.01);
  ASSERT_EQ(announced.size(), 3);
  EXPECT_EQ(announced.back(), picker.colour());

  // A grey QColor has no hue of its own, so the picker must keep the hue apart from the colour. If
  // it read 120 back from the grey, the next step could not return to green.
  picker.pickSaturationValue(0, 0.5);  // a grey
  picker.pickSaturationValue(1, 1);    // and back to full colour: still green
  // rgb() ignores alpha, so the half opacity picked earlier does not disturb this comparison.
  EXPECT_EQ(picker.colour().rgb(), QColor(0, 255, 0).rgb());
}

TEST(MessageFonts, NamedFamiliesAreDrawnThroughTheirMetricTwins) {
  // The substitutes have to be in place before fonts are resolved. family() gives the name that
  // was asked for, which is what a message stores, while QFontInfo tells which face is really
  // drawn.
  group_chat::installFontSubstitutes();
  EXPECT_EQ(group_chat::messageFont("Times New Roman", 14).family(), "Times New Roman");  // stored as given
  const QString drawnWith = QFontInfo(group_chat::messageFont("Arial", 14)).family();
  // Without the replacement faces the outcome depends on the machine, so the rest is skipped; the
  // check that the name is kept has already run by then.
  if (!QFontDatabase::families().contains("Liberation Sans")) GTEST_SKIP() << "setup.sh installs the faces";
  EXPECT_TRUE(drawnWith == "Arial" || drawnWith == "Liberation Sans") << drawnWith.toStdString();
  EXPECT_EQ(QFontInfo(group_chat::messageFont("Courier New", 14)).fixedPitch(), true);
}

// ---- against the server ---------------------------------------------------------------------

class GroupChatTest : public HomeTest {
 protected:
  void TearDown() override {
    // The pages live in the fixture and outlast the test body. Left alone they would be destroyed
    // with the fixture object, after the base class had already torn down its part, so they go
    // first.
    _pages.clear();
    HomeTest::TearDown();
  }

  Person member(const QString& name, const QString& first, const QString& last) {
    return colleague(name, {{records::kFirstName, first.toStdString()}, {records::kLastName, last.toStdString()}});
  }

  // A group made by `creator` with `others`, as the creation dialog adds it.
  QString makeGroup(const Person& creator, const QString& name, const std::vector<Person>& others) {
    // Others come first and the creator last, which is the order the creation dialog writes.
    // Checks on the member list and on the rows of the members popup rely on it.
    QStringList members;
    for (const Person& other : others) members << other.uid();
    members << creator.uid();
    return run(creator.app->database()
                   .collection(records::groupRecordsPath(creator.email()))
                   .add(GroupRecord::created(name, members, creator.uid(), creator.context->now())))
        .id();
  }

  GroupChatPage& openPage(const Person& viewer, const QString& groupId, const QString& name) {
    // A page gets a window of its own, so pages of several users can be open side by side. The
    // stack is shown at a real size because messages are marked as read when they come into sight.
    // Keeping it in _pages keeps the returned reference valid until TearDown.
    auto stack = std::make_unique<toolkit::PageStack>();
    auto* page = new GroupChatPage(*viewer.context, groupId, name);
    stack->push(page);
    stack->resize(800, 600);
    stack->show();
    _pages.push_back(std::move(stack));
    return *page;
  }

  std::vector<GroupMessage> messagesOf(const Person& viewer, const QString& name, const QString& groupId) {
    // Reads from the database through the viewer's own app, newest first: index 0 is the latest
    // message and back() the oldest. Tests that send several messages move the clock between them
    // so that this order is definite.
    const auto snapshot = run(viewer.app->database()
                                  .collection(records::groupMessagesPath(viewer.email(), name, groupId))
                                  .orderBy("timestamp", true)
                                  .get());
    std::vector<GroupMessage> messages;
    for (const auto& document : snapshot.docs()) messages.push_back(GroupMessage::fromSnapshot(document));
    return messages;
  }

  cloud::Map rawMessage(const Person& viewer, const QString& name, const QString& groupId, const QString& id) {
    // Returns the stored fields before GroupMessage interprets them, so a test can tell a key
    // stored as null from a key that is absent.
    return run(viewer.app->database().doc(records::groupMessagesPath(viewer.email(), name, groupId) + '/' + id).get())
        .data();
  }

  std::vector<std::unique_ptr<toolkit::PageStack>> _pages;
};

TEST_F(GroupChatTest, CreationChecksTheNameAndTicksMergesTheSearchAndCreatesOnce) {
  const Person ann = member("ann", "Ann", "Lee");
  std::vector<Person> others;
  // The six share the first name "Bo" and have addresses beginning with "b", so a search by either
  // finds them all.
  for (const char* name : {"bob", "bea", "ben", "bill", "bert", "bo"}) others.push_back(member(name, "Bo", "X"));
  toolkit::PageStack window;
  window.resize(900, 700);
  window.show();
  QString openedId, openedName;
  auto* dialog = CreateGroupChatDialog::open(*ann.context, &window, [&](const QString& id, const QString& name) {
    openedId = id;
    openedName = name;
  });
  // Becomes null when the dialog is destroyed, which lets the test see it close without touching a
  // deleted object.
  QPointer<CreateGroupChatDialog> open(dialog);

  // "b" matches every other by address and "Bo" by first name: each listed once, address first.
  dialog->searchField()->setText("  b ");
  // The search text is trimmed before use. The group name is not, as the name of two spaces
  // further down shows.
  EXPECT_EQ(dialog->query(), "b");
  ASSERT_TRUE(waitUntil([&] { return dialog->results().size() == others.size(); }));
  dialog->searchField()->setText("Bo");
  ASSERT_TRUE(waitUntil([&] { return dialog->results().size() == others.size(); }));
  // Five ticks at most; the sixth is refused, and ticks stay through other queries.
  for (int i = 0; i < 5; ++i) dialog->_selectUser(others[static_cast<std::size_t>(i)].uid());
  dialog->_selectUser(others[5].uid());
  EXPECT_EQ(dialog->tickedUsers().size(), 5);
  EXPECT_EQ(snackBarText(window), group_chat::kTooManyUsers);
  ASSERT_TRUE(dialog->tickBoxOf(others[5].uid()));
  // A refused tick must not leave its box checked, or the dialog would show a user who is not
  // going to be in the group.
  EXPECT_FALSE(dialog->tickBoxOf(others[5].uid())->isChecked());
  // _selectUser toggles. Dropping user 0 leaves 1 to 4, and user 5 then joins at the end; this
  // order of ticking is the order in which the members are stored.
  dialog->_selectUser(others[0].uid());  // untick one, then the sixth fits
  dialog->_selectUser(others[5].uid());
  EXPECT_TRUE(dialog->tickBoxOf(others[5].uid())->isChecked());
  dialog->searchField()->setText("bi");  // case-sensitive: bill@ by address, no first name "Bi..."
  ASSERT_TRUE(waitUntil([&] { return dialog->results().size() == 1; }));
  EXPECT_EQ(dialog->results()[0].uid, others[3].uid());

  EXPECT_EQ(dialog->tickedUsers().size(), 5);  // ticks stay through another query

  // Five users are ticked at this point, so the empty name alone brings the message that name and
  // members are required. The other names are present but cannot stand in a path, and get a
  // message of their own.
  const struct {
    QString name;
    const char* message;
  } refused[] = {{"", group_chat::kNameAndMembersRequired},
                 {"a/b", group_chat::kNameNotAllowed},
                 {"why?", group_chat::kNameNotAllowed},
                 {"..", group_chat::kNameNotAllowed}};
  for (const auto& c : refused) {
    dialog->nameField()->setText(c.name);
    dialog->createButton()->click();
    EXPECT_EQ(snackBarText(window), c.message) << c.name.toStdString();
    // A refusal must not leave the dialog in its creating state, because the next case, and the
    // real creation after it, use the same button again.
    EXPECT_FALSE(dialog->isCreating());
  }

  // A double click makes one group; spaces are a name.
  dialog->nameField()->setText("  ");
  dialog->createButton()->click();
  // The second click comes while the first creation is still under way and has to be ignored; the
  // query below finding a single group proves that it was.
  dialog->createButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !openedId.isEmpty(); }));
  EXPECT_TRUE(waitUntil([&] { return !open; }));
  EXPECT_EQ(openedName, "  ");
  const auto groups = run(ann.app->database()
                              .collection(records::groupRecordsPath(ann.email()))
                              .where("members", "array-contains", ann.uid().toStdString())
                              .get());
  ASSERT_EQ(groups.docs().size(), 1u);
  const auto record = GroupRecord::fromSnapshot(groups.docs()[0]);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, openedId);
  // User 0 was unticked and is missing, users 1 to 5 stand in the order of ticking, and the
  // creator is appended last.
  EXPECT_EQ(record->members,
            QStringList({others[1].uid(), others[2].uid(), others[3].uid(), others[4].uid(), others[5].uid(),
                         ann.uid()}));
  EXPECT_EQ(record->createdBy, ann.uid());
}

TEST_F(GroupChatTest, TheHomePageGroupButtonOpensTheDialogAndTheNewGroupsPage) {
  const Person ann = member("ann", "Ann", "Lee");
  const Person bob = member("bob", "Bob", "Ray");
  HomePage& home = openHome(ann);
  home.groupAddButton()->click();
  auto* dialog = home.window()->findChild<CreateGroupChatDialog*>();
  ASSERT_TRUE(dialog);
  dialog->nameField()->setText("Team");
  dialog->searchField()->setText("bob");
  // The box appears once the search has its answer from the server, so it has to be waited for
  // before it can be clicked.
  ASSERT_TRUE(waitUntil([&] { return dialog->tickBoxOf(bob.uid()) != nullptr; }));
  dialog->tickBoxOf(bob.uid())->click();
  dialog->createButton()->click();
  auto* stack = toolkit::PageStack::of(&home);
  // Depth 2 is the home page with the new group's page on top of it, which is how creation reports
  // success here.
  ASSERT_TRUE(waitUntil([&] { return stack->depth() == 2; }));
  auto* page = qobject_cast<GroupChatPage*>(stack->top());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->groupName(), "Team");
  EXPECT_TRUE(waitUntil([&] { return page->addUserButton()->isVisibleTo(page); }));
}

TEST_F(GroupChatTest, TwoMembersWriteReplyAndMarkWhatTheySee) {
  const Person ann = member("ann", "Ann", "Lee");
  const Person bob = member("bob", "Bob", "Ray");
  const QString group = makeGroup(ann, "Team", {bob});
  GroupChatPage& annPage = openPage(ann, group, "Team");
  GroupChatPage& bobPage = openPage(bob, group, "Team");

  // Only the creator may add members.
  ASSERT_TRUE(waitUntil([&] { return annPage.isCreator() && bobPage.isCreator(); }));
  EXPECT_TRUE(*annPage.isCreator());
  EXPECT_TRUE(annPage.addUserButton()->isVisibleTo(&annPage));
  EXPECT_FALSE(*bobPage.isCreator());
  EXPECT_FALSE(bobPage.addUserButton()->isVisibleTo(&bobPage));

  // Ann writes in red Courier; the text goes as typed, spaces only included.
  annPage.setChosenColour(QColor(255, 0, 0));
  annPage.setChosenFont("Courier New");
  annPage._sendMessage("   ");
  // An empty text is not sent at all, while three spaces are: the wait below expects exactly one
  // message.
  annPage._sendMessage("");
  ASSERT_TRUE(waitUntil([&] { return messagesOf(ann, "Team", group).size() == 1; }));
  const GroupMessage first = messagesOf(ann, "Team", group)[0];
  const cloud::Map stored = rawMessage(ann, "Team", group, first.id);
  QStringList keys;
  for (const auto& [key, value] : stored) keys << QString::fromStdString(key);
  // Its own page drew it and marked it read: readBy came after the add.
  ASSERT_TRUE(waitUntil([&] {
    const auto now = messagesOf(ann, "Team", group);
    return !now.empty() && now[0].readBy.contains(ann.email());
  }));
  EXPECT_EQ(first.text, "   ");
  EXPECT_EQ(first.sender, ann.email());
  EXPECT_EQ(first.color, 0xFFFF0000u);
  EXPECT_EQ(first.font, "Courier New");
  // A text message without a reply or a file still stores these keys, with null as the value. File
  // messages leave some keys out instead, so code reading raw documents has to cope with both
  // forms.
  EXPECT_TRUE(stored.at("repliedTo").isNull());
  EXPECT_TRUE(stored.at("fileUrl").isNull());

  // Bob's page shows it: marked once for him, and his readers line shows Ann but never himself.
  ASSERT_TRUE(waitUntil([&] {
    const auto now = messagesOf(bob, "Team", group);
    return !now.empty() && now[0].readBy.contains(bob.email());
  }));
  QStringList readers = messagesOf(bob, "Team", group)[0].readBy;
  // Which page marks the message first is not fixed, so the list is sorted before comparing.
  // Comparing whole lists also shows that neither reader was added twice.
  readers.sort();
  EXPECT_EQ(readers, QStringList({ann.email(), bob.email()}));
  ASSERT_TRUE(waitUntil([&] {
    const auto& model = bobPage.messageList()->model();
    // The stored list has both addresses, but Bob's view takes his own out, so Ann alone remains.
    return model.size() == 1 && model.at(0).readers == QStringList({ann.email()});
  }));

  // Bob answers; the banner says what, and a closed banner sends no reply.
  bobPage.setReplyTarget(first.id);
  EXPECT_TRUE(bobPage.messageInput()->replyBanner()->isVisibleTo(&bobPage));
  EXPECT_EQ(bobPage.messageInput()->replyBannerText()->text(), QString(chat::kReplyingToPrefix) + "   ");
  // Messages are ordered by their timestamps. Moving the test clock on by a second puts this
  // answer clearly after Ann's message; without a step, equal times would leave the order open.
  _clock.advance(std::chrono::seconds(1));
  bobPage._sendMessage("an answer");
  // Sending uses up the reply target, so the next message would not be a reply unless a target
  // were set again.
  EXPECT_FALSE(bobPage.replyTarget());
  bobPage.setReplyTarget(first.id);
  bobPage.messageInput()->closeReplyButton()->click();
  _clock.advance(std::chrono::seconds(1));
  bobPage._sendMessage("no answer");
  ASSERT_TRUE(waitUntil([&] { return messagesOf(bob, "Team", group).size() == 3; }));
  const auto messages = messagesOf(bob, "Team", group);
  // With the newest first, index 0 is "no answer", 1 is "an answer" and 2 is Ann's message. Bob
  // picked no style, so his messages carry the default font and colour.
  EXPECT_EQ(messages[1].repliedTo, first.id);
  EXPECT_EQ(messages[1].font, "Arial");
  EXPECT_EQ(messages[1].color, records::kDefaultGroupColor);
  EXPECT_FALSE(messages[0].repliedTo);
}

TEST_F(GroupChatTest, AFileGoesUpUnderItsOwnNameAndARepliesCopyItAndOnlyWebAddressesOpen) {
  const Person ann = member("ann", "Ann", "Lee");
  const Person bob = member("bob", "Bob", "Ray");
  const QString group = makeGroup(ann, "Team", {bob});
  GroupChatPage& annPage = openPage(ann, group, "Team");

  QTemporaryDir folder;
  // The name has spaces, a "#" that would start a fragment in a web address, and an extension in
  // capitals. It has to come through unchanged, and the file type still has to be recognised.
  const QString path = folder.filePath("Report #1 Final.PDF");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4 a report");
  }
  // Takes the place of the system's file dialog: the page asks over this channel and is told name,
  // path and size as if the user had picked the file.
  ann.context->platform()
      .channel(plugins::kFileSelectorChannel)
      .setMethodCallHandler([path](const QString&, const QVariant&) -> QCoro::Task<QVariant> {
        co_return QVariantMap{{"name", QFileInfo(path).fileName()}, {"path", path}, {"size", QFileInfo(path).size()}};
      });
  // Created before the upload starts, so the signal cannot slip by unseen. The upload runs
  // detached, and this signal, with success as its first argument, is how the test learns that it
  // ended.
  QSignalSpy uploaded(&annPage, &GroupChatPage::uploadFinished);
  startDetached(annPage._pickAndUploadFile(), "upload: ");
  ASSERT_TRUE(uploaded.wait(10000));
  EXPECT_TRUE(uploaded.at(0).at(0).toBool());
  ASSERT_TRUE(waitUntil([&] { return messagesOf(ann, "Team", group).size() == 1; }));
  const GroupMessage file = messagesOf(ann, "Team", group)[0];
  const cloud::Map stored = rawMessage(ann, "Team", group, file.id);
  EXPECT_EQ(file.file.fileName, "Report #1 Final.PDF");
  EXPECT_EQ(file.file.fileType, "application/pdf");
  ASSERT_TRUE(file.file.fileUrl);
  EXPECT_TRUE(file.file.fileUrl->startsWith("http"));
  EXPECT_EQ(file.text, "");
  EXPECT_FALSE(stored.contains("color"));
  EXPECT_FALSE(stored.contains("repliedTo"));

  // A second file of the same name is stored apart: both addresses stay.
  _clock.advance(std::chrono::seconds(1));
  startDetached(annPage._pickAndUploadFile(), "upload: ");
  ASSERT_TRUE(uploaded.wait(10000));
  ASSERT_TRUE(waitUntil([&] { return messagesOf(ann, "Team", group).size() == 2; }));
  EXPECT_NE(messagesOf(ann, "Team", group)[0].file.fileUrl, file.file.fileUrl);

  // A reply to the file carries its three keys.
  ASSERT_TRUE(waitUntil([&] { return annPage.messageList()->model().size() == 2; }));

  // On the sender's own white bubble the file's icon and name are drawn in blue, not in black.
  chat::MessageListView* view = annPage.messageList()->view();
  // The rectangle is in viewport coordinates and may be absent when the row has no such part,
  // hence the check before it is used.
  const auto preview = view->partRect(0, chat::MessageListView::Part::filePreview);
  ASSERT_TRUE(preview);
  const QImage drawn = view->viewport()->grab().toImage();
  int blue = 0;
  int dark = 0;
  for (int y = preview->top(); y <= preview->bottom(); ++y) {
    for (int x = preview->left(); x <= preview->right(); ++x) {
      // The grabbed image can have more pixels than the viewport on a high-density screen, so
      // positions are scaled: at twice the density, x = 10 reads column 20.
      const QColor pixel = drawn.pixelColor(x * drawn.width() / view->viewport()->width(),
                                            y * drawn.height() / view->viewport()->height());
      // White has red at 255 and counts as neither kind. A single near-black pixel inside the
      // preview is enough to fail the check on dark pixels.
      if (pixel.blue() > 200 && pixel.red() < 90) ++blue;
      if (pixel.lightness() < 60) ++dark;
    }
  }
  EXPECT_GT(blue, 50);
  EXPECT_EQ(dark, 0);

  annPage.setReplyTarget(file.id);
  // The file message has an empty text, so the banner names the file instead.
  EXPECT_EQ(annPage.messageInput()->replyBannerText()->text(), QString(chat::kReplyingToPrefix) + "Report #1 Final.PDF");
  _clock.advance(std::chrono::seconds(1));
  annPage._sendMessage("see this");
  ASSERT_TRUE(waitUntil([&] { return messagesOf(ann, "Team", group).size() == 3; }));
  const GroupMessage reply = messagesOf(ann, "Team", group)[0];
  EXPECT_EQ(reply.repliedTo, file.id);
  // The reply holds a full copy of the file's details as well as the id, so it can show the file
  // without looking up the message it answers.
  EXPECT_EQ(reply.file, file.file);

  // Opening: web addresses reach the launcher, nothing else does.
  QStringList launched;
  ann.context->platform()
      .channel(plugins::kUrlLauncherChannel)
      .setMethodCallHandler([&launched](const QString& method, const QVariant& arguments) -> QCoro::Task<QVariant> {
        if (method == "launch") launched << arguments.toMap().value("url").toString();
        co_return true;
      });
  // A file address, a network share and a bare path: none may get as far as the launcher, which
  // the empty list afterwards confirms.
  for (const QString& address : {QString("file:///etc/passwd"), QString("\\\\share\\x.exe"), QString("/bin/sh")}) {
    EXPECT_FALSE(run(annPage.downloadFile(address))) << address.toStdString();
  }
  EXPECT_TRUE(launched.isEmpty());
  EXPECT_TRUE(run(annPage.downloadFile(*file.file.fileUrl)));
  EXPECT_EQ(launched, QStringList({*file.file.fileUrl}));
}

TEST_F(GroupChatTest, AFailedSendPutsItsTextBackAndANonMemberReadsNothing) {
  const Person ann = member("ann", "Ann", "Lee");
  const Person bob = member("bob", "Bob", "Ray");
  const Person eve = member("eve", "Eve", "Ox");
  const QString group = makeGroup(ann, "Team", {bob});
  GroupChatPage& evePage = openPage(eve, group, "Team");
  // Opening the page works even for someone outside the group; it is the reading of messages that
  // fails, and the list shows this as its placeholder.
  ASSERT_TRUE(waitUntil([&] { return evePage.messageList()->placeholder()->text().startsWith("Error loading messages: "); }));

  // Stands for text typed while the send was still running. Putting back the failed message must
  // not overwrite it: "hello" goes in front, on a line of its own.
  evePage.messageInput()->setText("typed since");
  QSignalSpy finished(&evePage, &GroupChatPage::sendFinished);
  evePage._sendMessage("hello");
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_FALSE(finished.at(0).at(0).toBool());
  EXPECT_EQ(evePage.messageInput()->text(), "hello\ntyped since");
  EXPECT_EQ(snackBarText(evePage), group_chat::kMessageNotSent);
  // Read through Ann's app, since Eve cannot read the group at all.
  EXPECT_TRUE(messagesOf(ann, "Team", group).empty());

  // Pages of groups whose paths cannot be built say so.
  GroupChatPage& bad = openPage(ann, group, "");
  // The empty name makes the collection path invalid, so the page builds a text in place of the
  // message list. messageList() is null on such a page and has to be checked before use.
  ASSERT_TRUE(bad.bodyText());
  EXPECT_EQ(bad.bodyText()->text(), group_chat::kInvalidCollectionPath);
  EXPECT_FALSE(bad.messageList());
}

TEST_F(GroupChatTest, TheCreatorAddsMembersTheTypingMarkerGoesAfterFiveSeconds) {
  const Person ann = member("ann", "Ann", "Lee");
  const Person bob = member("bob", "Bob", "Ray");
  const Person carol = member("carol", "Carol", "Day");
  const QString group = makeGroup(ann, "Team", {bob});
  GroupChatPage& annPage = openPage(ann, group, "Team");

  // The add-users dialog leaves members out and keeps ticks and results when reopened.
  annPage._showAddUserDialog();
  auto* field = annPage.addUserDialog()->findChild<QLineEdit*>("searchUsersField");
  QSignalSpy results(&annPage, &GroupChatPage::addUserResultsShown);
  field->setText("");
  field->setText("c");
  ASSERT_TRUE(waitUntil([&] { return annPage.addUserDialog()->findChild<QCheckBox*>("tick:" + carol.uid()); }));
  EXPECT_FALSE(annPage.addUserDialog()->findChild<QCheckBox*>("tick:" + bob.uid()));
  annPage.addUserDialog()->findChild<QCheckBox*>("tick:" + carol.uid())->click();
  // Dismissing the dialog adds nobody but must not lose the choice: on reopening, Carol is listed
  // and ticked again even though the search field starts empty.
  annPage.addUserDialog()->reject();
  annPage._showAddUserDialog();
  ASSERT_TRUE(waitUntil([&] { return annPage.addUserDialog() && annPage.addUserDialog()->findChild<QCheckBox*>("tick:" + carol.uid()); }));
  EXPECT_TRUE(annPage.addUserDialog()->findChild<QCheckBox*>("tick:" + carol.uid())->isChecked());
  EXPECT_EQ(annPage.addUserDialog()->findChild<QLineEdit*>("searchUsersField")->text(), "");
  QSignalSpy added(&annPage, &GroupChatPage::membersAdded);
  annPage.addUserDialog()->findChild<QPushButton*>("addUsersOk")->click();
  ASSERT_TRUE(added.wait(10000));
  EXPECT_TRUE(added.at(0).at(0).toBool());
  EXPECT_EQ(snackBarText(annPage), group_chat::kUsersAdded);
  const auto record = GroupRecord::fromSnapshot(
      run(ann.app->database().doc(records::groupRecordPath(ann.email(), group)).get()));
  ASSERT_TRUE(record);
  // The new member is appended to the stored order, in which makeGroup had put Bob first and Ann,
  // the creator, second.
  EXPECT_EQ(record->members, QStringList({bob.uid(), ann.uid(), carol.uid()}));

  // Typing writes the marker; five quiet seconds remove it.
  const QString marker = records::groupTypingMarkerPath(ann.email(), "Team", group, ann.uid());
  annPage.messageInput()->field()->insertPlainText("x");
  ASSERT_TRUE(waitUntil([&] { return run(ann.app->database().doc(marker).get()).exists(); }));
  // The clock is the test's own, so no real seconds pass. At 4.9 seconds the marker must still be
  // there; 200 milliseconds more make 5.1 and go past the limit.
  _clock.advance(std::chrono::milliseconds(4900));
  EXPECT_TRUE(run(ann.app->database().doc(marker).get()).exists());
  _clock.advance(std::chrono::milliseconds(200));
  // The clock sets off the removal, but the delete still has to reach the server, so this waits
  // rather than checking once.
  EXPECT_TRUE(waitUntil([&] { return !run(ann.app->database().doc(marker).get()).exists(); }));
}

}  // namespace
}  // namespace kovrel::app::testing

namespace kovrel::app::testing {
namespace {

TEST_F(GroupChatTest, TheMembersPopupListsEachMemberAndARowOfTheHomePageOpensTheGroup) {
  const Person ann = member("ann", "Ann", "Lee");
  const Person bob = member("bob", "Bob", "Ray");
  const QString group = makeGroup(ann, "Team", {bob});
  GroupChatPage& page = openPage(bob, group, "Team");
  page._showGroupMembers();
  ASSERT_TRUE(page.membersPopup());
  // Names and addresses come from the users' records and may arrive after the popup opens, so the
  // labels are collected afresh at each try.
  ASSERT_TRUE(waitUntil([&] {
    const auto labels = page.membersPopup()->findChildren<QLabel*>();
    QStringList texts;
    for (const QLabel* label : labels) texts << label->text();
    return texts.contains("Ann Lee") && texts.contains(ann.email()) && texts.contains("Bob Ray");
  }));
  // In the order of `members`: Bob (ticked), then Ann (the creator).
  auto* rows = page.membersPopup()->findChild<QWidget*>("memberRows");
  ASSERT_TRUE(rows);
  // Looks at direct children alone, so that widgets nested inside a member's row cannot add to the
  // count.
  const auto entries = rows->findChildren<QWidget*>(QRegularExpression("^member:"), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0]->objectName(), "member:" + bob.uid());
  EXPECT_EQ(entries[1]->objectName(), "member:" + ann.uid());
  page.membersPopup()->close();

  HomePage& home = openHome(bob);
  home.groupsButton()->click();
  ASSERT_TRUE(waitUntil([&] { return home.groupsSection() && home.groupsSection()->rows().size() == 1; }));
  QTest::mouseClick(home.groupsSection()->rows()[0], Qt::LeftButton, {}, QPoint(40, 10));
  auto* stack = toolkit::PageStack::of(&home);
  ASSERT_EQ(stack->depth(), 2);
  auto* opened = qobject_cast<GroupChatPage*>(stack->top());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->groupId(), group);
  EXPECT_EQ(opened->groupName(), "Team");
}

TEST_F(GroupChatTest, AScrolledUpListStaysThroughOthersMessagesAndOnlyMessagesInSightAreMarked) {
  const Person ann = member("ann", "Ann", "Lee");
  const Person bob = member("bob", "Bob", "Ray");
  const QString group = makeGroup(ann, "Team", {bob});
  // Written straight to the database with rising times, so "message 59" is the newest. Ann has no
  // page open, which leaves Bob's page as the one that can mark messages.
  for (int i = 0; i < 60; ++i) {
    run(ann.app->database()
            .collection(records::groupMessagesPath(ann.email(), "Team", group))
            .add(GroupMessage::textMessage(QString("message %1").arg(i), ann.email(), at(1000 + i), 0xFF000000,
                                           "Arial", std::nullopt, {})));
  }
  GroupChatPage& page = openPage(bob, group, "Team");
  ASSERT_TRUE(waitUntil([&] { return page.messageList()->model().size() == 60; }));
  // What is in sight at the newest end is marked; the oldest, far above, is not.
  ASSERT_TRUE(waitUntil([&] {
    const auto messages = messagesOf(bob, "Team", group);
    return messages.front().readBy.contains(bob.email());
  }));
  // Something that should not happen cannot be waited for. The pause gives a wrong mark time to
  // arrive before its absence is checked.
  settle(std::chrono::milliseconds(200));
  EXPECT_FALSE(messagesOf(bob, "Team", group).back().readBy.contains(bob.email()));

  chat::MessageListView* view = page.messageList()->view();
  view->scrollTowardsOldest(400);
  settle(std::chrono::milliseconds(100));
  // The rest has meaning only if the list has really left its newest end, so the test stops here
  // if it has not.
  ASSERT_FALSE(view->isAtNewestEnd());
  const QList<int> before = view->visibleRows();
  // Remembers the message's id rather than its row, because a new message can shift the row
  // numbers while the same text stays in view.
  const QString shownId = page.messageList()->model().at(before.front()).id;

  // Ann writes: Bob's view stays on what he was reading.
  run(ann.app->database()
          .collection(records::groupMessagesPath(ann.email(), "Team", group))
          .add(GroupMessage::textMessage("newest", ann.email(), at(5000), 0xFF000000, "Arial", std::nullopt, {})));
  ASSERT_TRUE(waitUntil([&] { return page.messageList()->model().size() == 61; }));
  settle(std::chrono::milliseconds(300));
  EXPECT_FALSE(view->isAtNewestEnd());
  const QList<int> after = view->visibleRows();
  ASSERT_FALSE(after.isEmpty());
  EXPECT_EQ(page.messageList()->model().at(after.front()).id, shownId);
  // The newest, out of sight, is not marked until it is seen.
  EXPECT_FALSE(messagesOf(bob, "Team", group).front().readBy.contains(bob.email()));
}

}  // namespace
}  // namespace kovrel::app::testing

namespace kovrel::app::testing {
namespace {

TEST_F(GroupChatTest, ACreatorWhoTicksHimselfStandsTwiceAndPickedStylesApplyAtOnce) {
  const Person ann = member("ann", "Ann", "Lee");
  toolkit::PageStack window;
  window.resize(900, 700);
  window.show();
  QString created;
  auto* dialog = CreateGroupChatDialog::open(*ann.context, &window, [&](const QString& id, const QString&) { created = id; });
  dialog->nameField()->setText("Notes");
  dialog->searchField()->setText("Ann");
  ASSERT_TRUE(waitUntil([&] { return dialog->tickBoxOf(ann.uid()) != nullptr; }));
  dialog->tickBoxOf(ann.uid())->click();
  dialog->createButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !created.isEmpty(); }));
  const auto record =
      GroupRecord::fromSnapshot(run(ann.app->database().doc(records::groupRecordPath(ann.email(), created)).get()));
  ASSERT_TRUE(record);
  // One entry comes from the tick and one from the creator being appended as usual. The two are
  // not merged, so code that counts members or lists them must expect a repeated uid.
  EXPECT_EQ(record->members, QStringList({ann.uid(), ann.uid()}));

  // The colour takes effect while its dialog is open, without "Done"; a font is chosen by its name.
  GroupChatPage& page = openPage(ann, created, "Notes");
  page._showColorPicker();
  auto* picker = page.window()->findChild<group_chat::ColourPicker*>();
  ASSERT_TRUE(picker);
  // The hue alone may not show on a dark start colour; with full saturation and value, 240 degrees
  // becomes pure blue. The page must have it while the picker is still open.
  picker->pickHue(240);
  picker->pickSaturationValue(1, 1);
  EXPECT_EQ(page.chosenColour().rgb(), QColor(0, 0, 255).rgb());
  page._showFontPicker();
  QPushButton* times = nullptr;
  // Buttons are found by an object name that includes the font's family. Should there be several,
  // the last one found is clicked.
  for (QPushButton* button : page.window()->findChildren<QPushButton*>("font:Times New Roman")) times = button;
  ASSERT_TRUE(times);
  times->click();
  EXPECT_EQ(page.chosenFont(), "Times New Roman");
  page._sendMessage("styled");
  ASSERT_TRUE(waitUntil([&] { return messagesOf(ann, "Notes", created).size() == 1; }));
  const GroupMessage sent = messagesOf(ann, "Notes", created)[0];
  // The alpha byte FF means opaque and the final FF is full blue, so both picked styles were
  // stored with the message.
  EXPECT_EQ(sent.color, 0xFF0000FFu);
  EXPECT_EQ(sent.font, "Times New Roman");
}

}  // namespace
}  // namespace kovrel::app::testing
