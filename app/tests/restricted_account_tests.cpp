/*
 * Checks how webmail addresses are recognised and how the message about them is put together. The
 * test addresses are built from the configured list of restricted domains, so they follow the list
 * when it changes. Separate tests cover the decision, the extraction of the domain, the finished
 * message with its duration, and the escaping of markup.
 */
#include <QString>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "components/restricted_account.h"
#include "deployment_settings.h"

namespace kovrel::app {
namespace {

// The length is passed explicitly because the data need not end in a null character. at() throws
// for an index past the end of the list.
QString restricted(std::size_t index = 0) {
  const auto domain = deployment::kRestrictedDomains.at(index);
  return QString::fromUtf8(domain.data(), static_cast<qsizetype>(domain.size()));
}

TEST(RestrictedEmailTest, RefusesOnlyAnAtDirectlyBeforeARestrictedDomainAtTheEnd) {
  const QString webmail = restricted();
  struct Case {
    QString email;
    bool refused;
  };
  // A match needs "@" directly followed by the domain, and nothing after it. A trailing space or
  // ".uk" moves the domain away from the end, and "mail." or a missing "@" breaks the join in
  // front, so these are allowed.
  const Case cases[] = {
      {QStringLiteral("ann@") + webmail, true},
      {QStringLiteral("ann@") + webmail.toUpper(), true},  // letter case does not matter
      {QStringLiteral("Ann@") + webmail.left(1).toUpper() + webmail.mid(1), true},
      {QStringLiteral("a@b@") + webmail, true},
      {QStringLiteral("ann@") + webmail + QStringLiteral(" "), false},
      {QStringLiteral("ann@") + webmail + QStringLiteral(".uk"), false},
      {QStringLiteral("ann@mail.") + webmail, false},
      {QStringLiteral("ann") + webmail, false},
      {webmail, false},
      {QStringLiteral("@"), false},
      {QString(), false},
      {QStringLiteral("ann@acme.com"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isRestrictedEmail(c.email), c.refused) << c.email.toStdString();
  }
}

TEST(RestrictedEmailTest, EveryConfiguredDomainIsRefused) {
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(deployment::kRestrictedDomains.empty());
  for (std::size_t i = 0; i < deployment::kRestrictedDomains.size(); ++i) {
    EXPECT_TRUE(isRestrictedEmail(QStringLiteral("x@") + restricted(i))) << restricted(i).toStdString();
  }
}

TEST(RestrictedEmailTest, ExtractDomainTakesTheTextAfterTheLastAt) {
  // No at sign, or nothing after it, gives an empty result. With several, the last one counts, and
  // letter case is kept.
  const std::pair<QString, QString> cases[] = {
      {QString(), QString()},
      {QStringLiteral("no-at-sign"), QString()},
      {QStringLiteral("ann@"), QString()},
      {QStringLiteral("ann@acme.co.uk"), QStringLiteral("acme.co.uk")},
      {QStringLiteral("a@b@Acme.com"), QStringLiteral("Acme.com")},
  };
  for (const auto& [email, domain] : cases) EXPECT_EQ(extractDomain(email), domain) << email.toStdString();
}

TEST(RestrictedEmailTest, MessageNamesOnlyTheLastDomainAndShowsForFourSeconds) {
  const QString email = QStringLiteral("a@b@") + restricted();
  QString shown;
  std::chrono::milliseconds duration{0};
  int calls = 0;
  showRestrictedAccountMessage(email, [&](const QString& richText, std::chrono::milliseconds forHowLong) {
    shown = richText;
    duration = forHowLong;
    ++calls;
  });
  // The callback must have run, once, before the function returned; otherwise the captured values
  // mean nothing.
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(duration, std::chrono::milliseconds(4000));
  EXPECT_TRUE(shown.contains(QStringLiteral(">Domain </span>")));
  // The tags on both sides show that the domain stands there alone, with no part of the address
  // around it.
  EXPECT_TRUE(shown.contains(QStringLiteral(">") + restricted() + QStringLiteral("</b>")));
  // Would fail if the address were split at its first at sign, which leaves "b@" in front of the
  // domain.
  EXPECT_FALSE(shown.contains(QStringLiteral("b@")));
  EXPECT_TRUE(shown.contains(QStringLiteral(" are not allowed for registration! ")));
  EXPECT_TRUE(shown.contains(QStringLiteral(">Please use work email to register</b>")));
  // The pieces stand in their order.
  EXPECT_LT(shown.indexOf(QStringLiteral("Domain ")), shown.indexOf(QStringLiteral("are not allowed")));
  // indexOf() gives -1 for missing text, which would satisfy a less-than check; the checks above
  // have already shown that the pieces are there.
  EXPECT_LT(shown.indexOf(QStringLiteral("are not allowed")), shown.indexOf(QStringLiteral("Please use")));
}

// The message is rich text, so a tag typed into the address must appear as characters and not take
// effect.
TEST(RestrictedEmailTest, MessageEscapesMarkupInTheDomain) {
  const QString shown = restrictedAccountMessage(QStringLiteral("x@<i>evil</i>"));
  EXPECT_FALSE(shown.contains(QStringLiteral("<i>")));
  EXPECT_TRUE(shown.contains(QStringLiteral("&lt;i&gt;evil")));
}

}  // namespace
}  // namespace kovrel::app
