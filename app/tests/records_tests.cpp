#include <gtest/gtest.h>

#include <set>
#include <string>

#include "records/user_record.h"

namespace kovrel::app::records {
namespace {

std::set<std::string> keysOf(const cloud::Map& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

TEST(RecordPathsTest, EveryCompanyRecordLivesUnderTheLowerCasedDomainOfItsAddress) {
  EXPECT_EQ(emailDomain(QStringLiteral("Ann@Acme.CO.uk")), QStringLiteral("Acme.CO.uk"));
  EXPECT_EQ(emailDomain(QStringLiteral("a@b@acme.com")), QStringLiteral("acme.com"));
  EXPECT_EQ(emailDomain(QStringLiteral("no-at")), QStringLiteral("no-at"));

  const QString email = QStringLiteral("Ann@Sales.Acme.CO.uk");
  EXPECT_EQ(userRecordPath(QStringLiteral("u1"), email), QStringLiteral("sales.acme.co.uk/users/uids/u1"));
  EXPECT_EQ(userRecordsPath(email), QStringLiteral("sales.acme.co.uk/users/uids"));
  EXPECT_EQ(contactEntryPath(QStringLiteral("u1"), email, QStringLiteral("u2")),
            QStringLiteral("sales.acme.co.uk/users/uids/u1/addedUsers/u2"));
  EXPECT_EQ(domainRulesPath(email), QStringLiteral("master_admin_control/sales.acme.co.uk"));
}

TEST(RecordLayoutsTest, LayoutsHoldExactlyTheirKeysAndKeepTheTypedAddress) {
  const NewAccount account{QStringLiteral("u1"), QStringLiteral("Ann@Acme.com"), QStringLiteral("Ann"), QStringLiteral("Lee"),
                           QString(), QStringLiteral("+15551234567"), QStringLiteral("Canada - CA"), true};
  const auto self = selfRegisteredLayout(account, QStringLiteral("tok"), cloud::Timestamp{42}, cloud::GeoPoint{1.5, -2});
  EXPECT_EQ(keysOf(self), (std::set<std::string>{"uid", "email", "firstName", "lastName", "middleName", "mobile",
                                                  "fcmToken1", "fcmToken2", "fcmToken3", "isAdmin", "country",
                                                  "lastLogin", "status", "location"}));
  EXPECT_EQ(self.at("email"), cloud::Value("Ann@Acme.com"));
  EXPECT_EQ(self.at("fcmToken2"), cloud::Value(nullptr));
  EXPECT_EQ(self.at("status"), cloud::Value("active"));
  EXPECT_EQ(self.at("location"), cloud::Value(cloud::GeoPoint{1.5, -2}));
  EXPECT_EQ(self.at("lastLogin"), cloud::Value(cloud::Timestamp{42}));

  const auto byAdmin = administratorCreatedLayout(account, QStringLiteral("tok"), cloud::Timestamp{42});
  EXPECT_EQ(keysOf(byAdmin), (std::set<std::string>{"uid", "email", "firstName", "lastName", "middleName", "mobile",
                                                     "fcmToken", "isAdmin", "country", "lastLogin", "status"}));
  EXPECT_EQ(byAdmin.at("status"), cloud::Value("inactive"));

  EXPECT_EQ(tokenOnlyLayout(QStringLiteral("tok")),
            (cloud::Map{{"fcmToken1", "tok"}, {"fcmToken2", nullptr}, {"fcmToken3", nullptr}}));

  const auto rules = defaultDomainRules();
  EXPECT_EQ(rules.at("max_user_allowed"), cloud::Value(10));  // integers stay integers
  EXPECT_EQ(rules.at("crossDomainMessaging"), cloud::Value(true));
  EXPECT_EQ(registrationEntry(account).at("domain"), cloud::Value("acme.com"));
}

}  // namespace
}  // namespace kovrel::app::records
