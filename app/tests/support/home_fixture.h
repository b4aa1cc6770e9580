#pragma once

// What the home page's tests share: signed-in accounts with records, each with its own App and
// context (two or three users of one test talk through the real server), contact entries and
// messages written as the program's own clients write them, and a home page shown in a window's
// page stack.

#include <QString>

#include <memory>
#include <ostream>
#include <vector>

#include "kovrel/cloud/client/app.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/client/database.h"
#include "kovrel/toolkit/page_stack.h"
#include "kovrel/toolkit/test_clock.h"
#include "pages/home_page.h"
#include "records/contact_entry.h"
#include "records/paths.h"
#include "records/user_record.h"
#include "support/cloud_test.h"
#include "support/test_context.h"

// Texts in failure messages as text, not as code units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kovrel::app::testing {

// One user of a test: its App (its own session) and context.
struct Person {
  App* app = nullptr;
  TestContext* context = nullptr;
  cloud::client::User user;

  const QString& uid() const { return user.uid; }
  const QString& email() const { return user.email; }
  QString recordPath() const { return records::userRecordPath(user.uid, user.email); }
};

class HomeTest : public CloudTest {
 protected:
  void TearDown() override {
    _windows.clear();  // the pages first, then their contexts and apps
    _contexts.clear();
    CloudTest::TearDown();
  }

  // A signed-in account at `address` with a record of `fields` (uid and email added).
  Person person(const QString& address, cloud::Map fields = {}) {
    App& app = makeApp();
    const auto user = run(app.auth().createUserWithEmailAndPassword(address, password()));
    fields[records::kUid] = user.uid.toStdString();
    fields[records::kEmail] = user.email.toStdString();
    run(app.database().doc(records::userRecordPath(user.uid, user.email)).set(std::move(fields)));
    TestContext& context = *_contexts.emplace_back(std::make_unique<TestContext>(app, _clock));
    return Person{&app, &context, user};
  }
  // One of this test's company.
  Person colleague(const QString& name, cloud::Map fields = {}) { return person(email(name), std::move(fields)); }

  // `contact` in the contact list of `owner`, as the search's "Add" writes it.
  void addContact(const Person& owner, const Person& contact, cloud::Map extra = {}) {
    cloud::Map entry{{records::kUid, contact.uid().toStdString()}, {records::kEmail, contact.email().toStdString()}};
    for (auto& [key, value] : extra) entry[key] = value;
    run(owner.app->database().doc(records::contactEntryPath(owner.uid(), owner.email(), contact.uid())).set(entry));
  }

  // A message from `sender` to `receiver` in their company's room (or the cross-company room), as
  // the chats write it; returns its id.
  QString send(const Person& sender, const Person& receiver, const QString& text, cloud::Timestamp at,
               bool crossCompany = false) {
    const QString room = records::chatRoomId(sender.uid(), receiver.uid());
    const QString path = crossCompany ? records::sharedChatRoomPath(room) : records::chatRoomPath(sender.email(), room);
    cloud::Map message{{"text", text.toStdString()},
                       {"senderId", sender.uid().toStdString()},
                       {"receiverId", receiver.uid().toStdString()},
                       {"timestamp", at},
                       {"isBold", false},
                       {"isItalic", false},
                       {"repliedTo", nullptr},
                       {"isRead", false}};
    return run(sender.app->database().collection(path).add(std::move(message))).id();
  }

  // The home page of `viewer`, shown in a window of its own as the first page of its stack.
  HomePage& openHome(const Person& viewer, QSize size = {900, 700}) {
    auto stack = std::make_unique<toolkit::PageStack>();
    auto* page = new HomePage(*viewer.context, [this] { ++_signInShown; });
    stack->push(page);
    stack->resize(size);
    stack->show();
    _windows.push_back(std::move(stack));
    return *page;
  }
  // Closes the page's window, and the page with it.
  void closeHome(HomePage& page) {
    std::erase_if(_windows, [&](const std::unique_ptr<toolkit::PageStack>& window) { return window->page(0) == &page; });
  }

  static cloud::Timestamp at(std::int64_t seconds) { return cloud::Timestamp{seconds * 1'000'000}; }

  toolkit::TestClock _clock;
  std::vector<std::unique_ptr<TestContext>> _contexts;
  std::vector<std::unique_ptr<toolkit::PageStack>> _windows;
  int _signInShown = 0;
};

}  // namespace kovrel::app::testing
