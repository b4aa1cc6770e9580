// The home page's line for an address not yet proved: shown to a company's first account until
// the link of its mail is opened, with "Resend" mailing a new link; never shown to others.

#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "components/verification_line.h"
#include "kovrel/toolkit/test_clock.h"
#include "pages/home_page.h"
#include "support/cloud_test.h"
#include "support/http_client.h"
#include "support/test_accounts.h"
#include "support/test_context.h"

namespace kovrel::app {
namespace {

using testing::App;
using testing::run;
using testing::TestContext;
using testing::waitUntil;

class VerificationLineTest : public testing::CloudTest {
 protected:
  void TearDown() override {
    _page.reset();
    _context.reset();  // before the app it uses
    CloudTest::TearDown();
  }

  // The home page of `app`'s user, and the verification line on it.
  VerificationLine* openHome(App& app) {
    _context = std::make_unique<TestContext>(app, _clock);
    _page = std::make_unique<HomePage>(*_context, [] {});
    _page->resize(900, 700);
    _page->show();
    auto* line = _page->findChild<VerificationLine*>();
    EXPECT_NE(line, nullptr);
    return line;
  }

  std::size_t mailsTo(const QString& address) {
    std::size_t count = 0;
    for (const auto& mail : server::testing::outboxMails(serverDataDir()))
      if (mail.find("To: " + address.toStdString() + "\r\n") != std::string::npos) ++count;
    return count;
  }

  toolkit::TestClock _clock;
  std::unique_ptr<TestContext> _context;
  std::unique_ptr<HomePage> _page;
};

TEST_F(VerificationLineTest, ShownUntilTheLinkIsOpenedWithResendForANewLink) {
  App& app = makeApp();
  const QString first = email(QStringLiteral("first"));
  run(app.auth().createUserWithEmailAndPassword(first, password()));
  auto* line = openHome(app);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->line()->text(), QStringLiteral("Check your inbox to verify ") + first);
  EXPECT_EQ(line->resendButton()->text(), QStringLiteral("Resend"));
  QDir().mkpath(QStringLiteral("page-screenshots"));
  _page->grab().save(QStringLiteral("page-screenshots/home-verification-line.png"));

  ASSERT_EQ(mailsTo(first), 1u);
  line->resendButton()->click();
  ASSERT_TRUE(waitUntil([&] { return mailsTo(first) == 2; }));

  // The newest link proves the address; the line goes at its next look at the server.
  server::testing::HttpClient http(serverPort());
  const auto link = server::testing::mailedLink(serverDataDir(), first.toStdString());
  ASSERT_EQ(server::testing::submitVerification(http, link).status, 200);
  EXPECT_TRUE(line->isVisible());
  _clock.advance(VerificationLine::kRecheck);
  EXPECT_TRUE(waitUntil([&] { return !line->isVisible(); }));
  EXPECT_TRUE(app.auth().currentUser()->emailVerified);
}

TEST_F(VerificationLineTest, NotShownToAnAccountThatItsAdministratorCreated) {
  App& app = makeApp();
  signUp(app, QStringLiteral("colleague"));
  auto* line = openHome(app);
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->isVisible());
}

}  // namespace
}  // namespace kovrel::app
