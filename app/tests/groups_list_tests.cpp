// The home page's "Groups" list and a group's members dialog against a real kovrel-cloud, the
// members' own Apps writing the groups and messages as the group pages do.

#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "pages/group_members_dialog.h"
#include "pages/groups_section.h"
#include "records/group_record.h"
#include "support/console_capture.h"
#include "support/home_fixture.h"

namespace kovrel::app {
namespace {

using cloud::Map;
using testing::ConsoleCapture;
using testing::HomeTest;
using testing::Person;
using testing::run;
using testing::waitUntil;

class GroupsListTest : public HomeTest {
 protected:
  // A group made by `creator` as the creation dialog makes it; returns its id.
  QString makeGroup(const Person& creator, const QString& name, const QStringList& ticked) {
    QStringList members = ticked;
    members << creator.uid();
    return run(creator.app->database().collection(records::groupRecordsPath(creator.email()))
                   .add(records::GroupRecord::created(name, members, creator.uid(), at(1))))
        .id();
  }
  QString post(const Person& sender, const QString& name, const QString& groupId, const QString& text) {
    return run(sender.app->database().collection(records::groupMessagesPath(sender.email(), name, groupId))
                   .add(records::GroupMessage::textMessage(text, sender.email(), at(2), records::kDefaultGroupColor,
                                                           QStringLiteral("Arial"), std::nullopt, {})))
        .id();
  }
  void markRead(const Person& reader, const QString& name, const QString& groupId, const QString& messageId) {
    run(reader.app->database().doc(records::groupMessagePath(reader.email(), name, groupId, messageId))
            .update(records::GroupMessage::readMark(reader.email())));
  }

  static GroupsSection* showGroups(HomePage& page) {
    QTest::mouseClick(page.groupsButton(), Qt::LeftButton);
    GroupsSection* groups = page.groupsSection();
    EXPECT_NE(groups, nullptr);
    return groups;
  }
  static bool listed(GroupsSection& groups, const QString& groupId) {
    return std::any_of(groups.rows().begin(), groups.rows().end(),
                       [&](GroupRow* row) { return row->group().id == groupId; });
  }
  // The group's row; a group without one fails the test.
  static GroupRow* rowOf(GroupsSection& groups, const QString& groupId) {
    for (GroupRow* row : groups.rows()) {
      if (row->group().id == groupId) return row;
    }
    throw std::runtime_error("no row for " + groupId.toStdString());
  }
};

TEST_F(GroupsListTest, ListsTheViewersGroupsWithUnreadCountsThatFollowTheMessages) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}});
  Person bob = colleague(QStringLiteral("bob"), {{"firstName", "Bob"}});
  Person cy = colleague(QStringLiteral("cy"), {{"firstName", "Cy"}});
  const QString team = makeGroup(bob, QStringLiteral("Team"), {ann.uid()});
  const QString others = makeGroup(cy, QStringLiteral("Others"), {bob.uid()});  // without Ann
  const QString first = post(bob, QStringLiteral("Team"), team, QStringLiteral("hello"));
  post(bob, QStringLiteral("Team"), team, QStringLiteral("again"));
  // Ann's own message counts until a group page has shown it to her.
  const QString own = post(ann, QStringLiteral("Team"), team, QStringLiteral("mine"));
  markRead(bob, QStringLiteral("Team"), team, own);

  ConsoleCapture console;
  HomePage& page = openHome(ann);
  GroupsSection* groups = showGroups(page);
  ASSERT_TRUE(waitUntil([&] { return groups->state() == GroupsSection::State::shown && groups->rows().size() == 1; }));
  GroupRow* row = rowOf(*groups, team);
  ASSERT_TRUE(waitUntil([&] { return row->unreadCount() == 3; }));
  EXPECT_EQ(row->name(), QStringLiteral("Team"));
  EXPECT_EQ(row->subtitle(), QStringLiteral("Unread messages: 3"));
  EXPECT_TRUE(console.has("Group Team has 3 unread messages"));
  // The list's query and one per row: no more.
  EXPECT_EQ(groups->subscriptionCount(), 2);

  // Read marks bring the count down, the viewer's alone count.
  markRead(ann, QStringLiteral("Team"), team, first);
  markRead(ann, QStringLiteral("Team"), team, own);
  EXPECT_TRUE(waitUntil([&] { return row->unreadCount() == 1; }));
  markRead(bob, QStringLiteral("Team"), team, first);  // another's mark changes nothing
  QTest::qWait(50);
  EXPECT_EQ(row->unreadCount(), 1);

  // Ann added to Cy's group: it shows up, with its count, without a refresh.
  post(cy, QStringLiteral("Others"), others, QStringLiteral("welcome"));
  run(cy.app->database().doc(records::groupRecordPath(cy.email(), others))
          .update(records::GroupRecord::membersAdded({ann.uid()})));
  ASSERT_TRUE(waitUntil([&] { return groups->rows().size() == 2 && listed(*groups, others); }));
  EXPECT_TRUE(waitUntil([&] { return rowOf(*groups, others)->unreadCount() == 1; }));
  EXPECT_EQ(groups->subscriptionCount(), 3);
  // The company's rules, which arrive after the page opened, left the section on show in place.
  EXPECT_EQ(page.groupsSection(), groups);

  // A row opens its group; switching lists releases every subscription.
  QSignalSpy opened(&page, &HomePage::groupChatRequested);
  QTest::mouseClick(rowOf(*groups, team), Qt::LeftButton, {}, QPoint(40, 10));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.at(0).at(0).toString(), team);
  EXPECT_EQ(opened.at(0).at(1).toString(), QStringLiteral("Team"));
  const std::size_t before = ann.app->database().listenerCount();
  QTest::mouseClick(page.usersButton(), Qt::LeftButton);
  EXPECT_EQ(page.groupsSection(), nullptr);
  // The groups' three are gone; the contact list (without contacts) holds one.
  EXPECT_EQ(ann.app->database().listenerCount(), before - 2);
}

TEST_F(GroupsListTest, TheMembersDialogListsEachEntryInOrderAndFollowsTheRecord) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}, {"lastName", "Lee"}});
  Person bob = colleague(QStringLiteral("bob"), {{"firstName", "Bob"}, {"lastName", "Stone"}});
  Person cy = colleague(QStringLiteral("cy"), {{"firstName", "Cy"}, {"lastName", "Moss"}});
  // Ann ticked herself too: she is listed twice.
  const QString team = run(ann.app->database().collection(records::groupRecordsPath(ann.email()))
                               .add(records::GroupRecord::created(QStringLiteral("Team <b>"),
                                                                  {bob.uid(), ann.uid(), ann.uid()}, ann.uid(),
                                                                  at(1))))
                           .id();
  HomePage& page = openHome(ann);
  GroupsSection* groups = showGroups(page);
  ASSERT_TRUE(waitUntil([&] { return groups->rows().size() == 1; }));
  QTest::mouseClick(groups->rows().front()->infoButton(), Qt::LeftButton);
  GroupMembersDialog* dialog = page.groupMembersDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title(), QStringLiteral("Group Members: Team <b>"));
  const QString annLine = QStringLiteral("Ann Lee\n") + ann.email();
  const QStringList expected{QStringLiteral("Bob Stone\n") + bob.email(), annLine, annLine};
  EXPECT_TRUE(waitUntil([&] { return dialog->memberLines() == expected; })) << dialog->memberLines().join('|').toStdString();

  run(ann.app->database().doc(records::groupRecordPath(ann.email(), team))
          .update(records::GroupRecord::membersAdded({cy.uid()})));
  const QStringList more = expected + QStringList{QStringLiteral("Cy Moss\n") + cy.email()};
  EXPECT_TRUE(waitUntil([&] { return dialog->memberLines() == more; })) << dialog->memberLines().join('|').toStdString();

  QSignalSpy closed(dialog, &QDialog::finished);
  dialog->closeButton()->click();
  EXPECT_EQ(closed.size(), 1);
}

TEST_F(GroupsListTest, NoGroupsIsAnEmptyListAndAGroupThatCannotBeReadIsAnError) {
  Person ann = colleague(QStringLiteral("ann"), {{"firstName", "Ann"}});
  HomePage& page = openHome(ann);
  GroupsSection* groups = showGroups(page);
  ASSERT_TRUE(waitUntil([&] { return groups->state() == GroupsSection::State::shown; }));
  EXPECT_TRUE(groups->rows().empty());
  EXPECT_EQ(groups->subscriptionCount(), 1);

  // A group the viewer is no member of (or that does not exist) is refused to the viewer.
  Person bob = colleague(QStringLiteral("bob"), {{"firstName", "Bob"}});
  Person cy = colleague(QStringLiteral("cy"), {{"firstName", "Cy"}});
  const QString theirs = makeGroup(bob, QStringLiteral("Theirs"), {cy.uid()});
  ConsoleCapture console;
  for (const QString& id : {theirs, QStringLiteral("nothing-here")}) {
    GroupMembersDialog dialog(*ann.context, ann.user, id, QStringLiteral("Theirs"));
    EXPECT_EQ(dialog.state(), GroupMembersDialog::State::waiting);
    EXPECT_TRUE(waitUntil([&] { return dialog.state() == GroupMembersDialog::State::error; })) << id.toStdString();
    EXPECT_TRUE(dialog.memberLines().isEmpty());
  }
  EXPECT_TRUE(console.hasPrefix("Group Members Error: "));
}

}  // namespace
}  // namespace kovrel::app
