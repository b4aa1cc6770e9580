#pragma once

// The chats' tests: people with accounts and records on a real kovrel-cloud, each with an App and
// a context of its own on one shared test clock, and their chat pages on screen (offscreen).
//
//   Person& ann = person("ann", "Ann", "Lee");       // this test's company
//   Person& carol = person("carol", "Carol", "", otherCompany());
//   auto page = openChat<ChatPage>(ann, bob);

#include <QApplication>
#include <QTest>

#include <deque>
#include <memory>
#include <vector>

#include "chat/chat_page.h"
#include "chat/cross_domain_chat_page.h"
#include "chat/message_input.h"
#include "chat/message_list.h"
#include "chat/message_list_model.h"
#include "chat/message_list_view.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/toolkit/test_clock.h"
#include "records/domain_rules.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "support/cloud_test.h"
#include "support/test_context.h"

namespace kovrel::app::testing {

struct Person {
  App& app;
  cloud::client::User user;
  TestContext& context;

  const QString& uid() const { return user.uid; }
  const QString& email() const { return user.email; }
};

class ChatTest : public CloudTest {
 protected:
  void TearDown() override {
    _contexts.clear();  // before the apps they use
    CloudTest::TearDown();
  }

  // Another company than this test's own.
  QString otherCompany() { return QStringLiteral("other-") + domain(); }

  // A signed-in account of `company` (this test's when empty) with its record; the first of its
  // company is its administrator.
  Person& person(const QString& name, const QString& firstName = {}, const QString& lastName = {},
                 const QString& company = {}) {
    App& app = makeApp();
    const QString address = name + '@' + (company.isEmpty() ? domain() : company);
    const cloud::client::User user = run(app.auth().createUserWithEmailAndPassword(address, password()));
    const bool first = !_companies.contains(address.section('@', 1));
    _companies.insert(address.section('@', 1));
    cloud::Map record{{records::kUid, user.uid.toStdString()},
                      {records::kEmail, user.email.toStdString()},
                      {records::kFirstName, firstName.toStdString()},
                      {records::kLastName, lastName.toStdString()},
                      {records::kStatus, records::status::kActive},
                      {records::kIsAdmin, first}};
    run(app.database().doc(records::userRecordPath(user.uid, user.email)).set(std::move(record)));
    TestContext& context = *_contexts.emplace_back(std::make_unique<TestContext>(app, _clock));
    return _people.emplace_back(Person{app, user, context});
  }

  // The company's rule for chats with other companies, as its administrator sets it.
  void allowOtherCompanies(Person& administrator, bool allowed) {
    records::DomainRules rules = records::DomainRules::registrationDefaults();
    rules.crossDomainMessaging = allowed;
    run(administrator.app.database().doc(records::domainRulesPath(administrator.email())).set(rules.toMap()));
  }

  template <typename Page>
  std::unique_ptr<Page> openChat(Person& viewer, const Person& contact) {
    auto page = std::make_unique<Page>(viewer.context, contact.email(), contact.uid());
    page->resize(720, 640);
    page->show();
    QApplication::processEvents();
    return page;
  }

  // Waits until the page's list holds `count` messages.
  static bool waitForMessages(const ChatRoomPage& page, int count) {
    return waitUntil([&] {
      const chat::MessageListModel& model = page.messageList()->model();
      return model.hasSnapshot() && model.size() == count;
    });
  }

  // The room's stored messages, newest first, as the viewer reads them.
  static std::vector<cloud::client::DocumentSnapshot> stored(Person& viewer, const QString& roomPath) {
    return run(viewer.app.database().collection(roomPath).orderBy(QStringLiteral("timestamp"), true).get()).docs();
  }

  static QString roomOf(const Person& a, const Person& b) {
    return records::chatRoomPath(a.email(), records::chatRoomId(a.uid(), b.uid()));
  }
  static QString sharedRoomOf(const Person& a, const Person& b) {
    return records::sharedChatRoomPath(records::chatRoomId(a.uid(), b.uid()));
  }

  // Types into the page's field and presses Enter.
  static void type(ChatRoomPage& page, const QString& text, bool send = true) {
    QTest::keyClicks(page.messageInput()->field(), text);
    if (send) QTest::keyClick(page.messageInput()->field(), Qt::Key_Return);
  }

  // A message written straight to the room, as the other user's client would.
  void write(Person& sender, const Person& receiver, const QString& roomPath, const QString& text,
             std::optional<QString> repliedTo = std::nullopt) {
    records::NewChatMessage message;
    message.text = text;
    message.senderId = sender.uid();
    message.receiverId = receiver.uid();
    message.timestamp = sender.context.now();
    message.repliedTo = std::move(repliedTo);
    run(sender.app.database().collection(roomPath).add(message.toMap()));
    _clock.advance(std::chrono::seconds(1));
  }

  static void click(const chat::MessageListView& view, const QPoint& point) {
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, point);
  }

  toolkit::TestClock _clock;

 private:
  std::vector<std::unique_ptr<TestContext>> _contexts;
  std::deque<Person> _people;
  QSet<QString> _companies;
};

}  // namespace kovrel::app::testing
