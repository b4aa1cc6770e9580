// What the administrators' pages decide without the network: reading the usage figures, the texts
// they show, the rule figures typed in the editor, the rows of the domain list and the texts of the
// account actions.

#include <QString>

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain_admin/admin_block_del_user_page.h"
#include "domain_admin/admin_portal_page.h"
#include "domain_admin/sliding_images_page.h"
#include "master_admin/domain_admin_row.h"
#include "master_admin/master_portal_page.h"
#include "records/describe.h"
#include "records/domain_settings.h"
#include "records/metrics.h"

namespace kovrel::app {
namespace {

using nlohmann::json;
using records::DomainMetrics;
using records::PlatformMetrics;

json platformAnswer() {
  return json::parse(R"({"userCount": 12, "domainCount": 3,
      "totalDatabaseStorageUsageMB": "1536.5", "totalDatabaseStorageUsageGB": "1.5",
      "totalFileStorageUsageMB": "3", "totalFileStorageUsageGB": "0.0029296875",
      "totalStorageUsageMB": "1539.5", "totalStorageUsageGB": "1.5034", "extra": [1, 2]})");
}

TEST(UsageFigures, AnAnswerIsReadWholeOrNotAtAll) {
  const PlatformMetrics read = PlatformMetrics::fromJson(platformAnswer());
  EXPECT_EQ(read.userCount, 12);
  EXPECT_EQ(read.domainCount, 3);
  EXPECT_DOUBLE_EQ(read.databaseUsageMB, 1536.5);
  EXPECT_DOUBLE_EQ(read.fileUsageGB, 0.0029296875);

  struct Case {
    const char* key;
    json value;  // null: the key is removed
  };
  const Case wrong[] = {
      {"userCount", 5.0},          {"userCount", "5"},  {"domainCount", nullptr}, {"domainCount", true},
      {"totalStorageUsageGB", 1.5}, {"totalFileStorageUsageMB", "three"},
      {"totalDatabaseStorageUsageMB", "NaN"}, {"totalDatabaseStorageUsageGB", nullptr},
  };
  for (const Case& c : wrong) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    json answer = platformAnswer();
    if (c.value.is_null()) {
      answer.erase(c.key);
    } else {
      answer[c.key] = c.value;
    }
    try {
      PlatformMetrics::fromJson(answer);
      ADD_FAILURE() << "read";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(PlatformMetrics::fromJson(json::array()), std::invalid_argument);
  EXPECT_THROW(PlatformMetrics::fromJson(json()), std::invalid_argument);

  // The portal reads the count alone; the editor the count and its two figures.
  EXPECT_EQ(DomainMetrics::userCountOf(json::parse(R"({"userCount": 0})")), 0);
  EXPECT_THROW(DomainMetrics::userCountOf(json::parse(R"({"userCount": 3.0})")), std::invalid_argument);
  EXPECT_THROW(DomainMetrics::userCountOf(json::parse(R"({"userCount": "3"})")), std::invalid_argument);
  EXPECT_THROW(DomainMetrics::userCountOf(json::object()), std::invalid_argument);
  const DomainMetrics domain = DomainMetrics::fromJson(
      json::parse(R"({"userCount": 4, "totalDatabaseStorageUsageMB": "0.25", "totalFileStorageUsageMB": "12"})"));
  EXPECT_EQ(domain.userCount, 4);
  EXPECT_DOUBLE_EQ(domain.databaseUsageMB, 0.25);
  EXPECT_DOUBLE_EQ(domain.fileUsageMB, 12);
  EXPECT_THROW(DomainMetrics::fromJson(json::parse(R"({"userCount": 4, "totalDatabaseStorageUsageMB": 0.25,
                                                      "totalFileStorageUsageMB": "12"})")),
               std::invalid_argument);
}

TEST(UsageFigures, TheDashboardsTiles) {
  struct Case {
    double mb;
    double gb;
    const char* text;
  };
  const Case cases[] = {
      {1536.5, 1.5, "1536.50 MB (1.50 GB)"},
      {0, 0, "0.00 MB (0.00 GB)"},
      {1e9, 976562.5, "1000000000.00 MB (976562.50 GB)"},
      {0.004, 0.000004, "0.00 MB (0.00 GB)"},
      {2.345, 0.002, "2.35 MB (0.00 GB)"},
  };
  for (const Case& c : cases) EXPECT_EQ(records::storageText(c.mb, c.gb), QString::fromLatin1(c.text)) << c.text;
  EXPECT_EQ(records::storageText(12), "12.00 MB");

  PlatformMetrics metrics = PlatformMetrics::fromJson(platformAnswer());
  metrics.userCount = 9'000'000'000;
  using Tile = MasterPortalPage::Tile;
  EXPECT_EQ(MasterPortalPage::tilesOf(metrics), (std::vector<Tile>{
                                                    {"Number of Domains", "3"},
                                                    {"Total Users", "9000000000"},
                                                    {"Database Storage", "1536.50 MB (1.50 GB)"},
                                                    {"File Storage", "3.00 MB (0.00 GB)"},
                                                    {"Total Storage", "1539.50 MB (1.50 GB)"},
                                                }));
}

TEST(DomainSettingsInput, ThreeIntegersAsTypedOrNothing) {
  const auto settings = records::DomainSettings::parse("25", "30", "90");
  EXPECT_EQ(settings.toMap(), (cloud::Map{{"maxUserCreation", std::int64_t{25}},
                                          {"inactiveTime", std::int64_t{30}},
                                          {"blockAccount", std::int64_t{90}}}));
  EXPECT_EQ(records::DomainSettings::parse("-1", "0", "+7").toMap().at("maxUserCreation"), cloud::Value(std::int64_t{-1}));
  EXPECT_EQ(records::DomainSettings::parse("1", "0", "+7").blockAccount, 7);

  struct Case {
    const char* max;
    const char* inactive;
    const char* block;
    const char* named;
  };
  const Case refused[] = {
      {"N/A", "N/A", "N/A", "Max User Creation Allowed"},
      {"", "30", "90", "Max User Creation Allowed"},
      {"25", "3.5", "90", "Inactive Time (minutes)"},
      {"25", "30", "ninety", "Block Account (days)"},
      {"25", "30", "99999999999999999999", "Block Account (days)"},
  };
  for (const Case& c : refused) {
    try {
      records::DomainSettings::parse(c.max, c.inactive, c.block);
      ADD_FAILURE() << c.named;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(records::domainSettingsPath("acme.com"), "domains/acme.com");
}

TEST(DomainAdminRows, OnlyTrueAdministratorsWithAnAddress) {
  using cloud::Map;
  EXPECT_TRUE(DomainAdminRow::isListed(Map{{"isAdmin", true}}));
  EXPECT_FALSE(DomainAdminRow::isListed(Map{{"isAdmin", "true"}}));
  EXPECT_FALSE(DomainAdminRow::isListed(Map{{"isAdmin", false}}));
  EXPECT_FALSE(DomainAdminRow::isListed(Map{}));

  const Map record{{"uid", "stale"},          {"email", "Ann@Sub.ACME.co.uk"}, {"firstName", "Ann"},
                   {"middleName", nullptr},   {"lastName", ""},                {"country", "Chad - TD"},
                   {"isAdmin", true},         {"status", "online"},            {"inactiveTime", std::int64_t{15}}};
  const std::optional<DomainAdminRow> row = DomainAdminRow::fromRecord("u1", record);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->domain(), "sub.acme.co.uk");
  EXPECT_EQ(row->cells(), (QStringList{"Yes", "sub.acme.co.uk", "Ann", "N/A", "", "Ann@Sub.ACME.co.uk", "N/A",
                                       "Chad - TD", "u1"}));
  // The record's other keys stay; the rule figures read "N/A" unless the record has them.
  EXPECT_EQ(row->fields.at("status"), cloud::Value("online"));
  EXPECT_EQ(row->text("maxUserCreation"), "N/A");
  EXPECT_EQ(row->text("inactiveTime"), "15");

  for (const cloud::Value& email : {cloud::Value(nullptr), cloud::Value(std::int64_t{3}), cloud::Value("no-at-sign")}) {
    Map broken = record;
    broken["email"] = email;
    EXPECT_FALSE(DomainAdminRow::fromRecord("u2", broken)) << records::describe(email).toStdString();
  }
  Map missing = record;
  missing.erase("email");
  EXPECT_FALSE(DomainAdminRow::fromRecord("u3", missing));
}

TEST(AccountActions, TheirTexts) {
  using Action = AdminBlockDelUserPage::Action;
  const QString e = QStringLiteral("bob@acme.com");
  struct Case {
    Action action;
    AdminBlockDelUserPage::ActionTexts texts;
    const char* function;
  };
  const Case cases[] = {
      {Action::block,
       {"Block", "Please select a user to block", "You cannot block your own account", "Block User",
        "Are you sure you want to block bob@acme.com?", "bob@acme.com has been blocked", "Error blocking user: "},
       "blockUser"},
      {Action::unblock,
       {"Unblock", "Please select a user to unblock", "", "Unblock User",
        "Are you sure you want to unblock bob@acme.com?", "bob@acme.com has been unblocked", "Error unblocking user: "},
       "unblockUser"},
      {Action::remove,
       {"Delete", "Please select a user to delete", "You cannot delete your own account", "Delete User",
        "Are you sure you want to delete bob@acme.com? This action cannot be undone. bob@acme.com's data will be "
        "erased permanently.",
        "bob@acme.com has been deleted", "Error deleting user: "},
       "deleteUser"},
  };
  for (const Case& c : cases) {
    const auto texts = AdminBlockDelUserPage::textsOf(c.action, e);
    SCOPED_TRACE(c.function);
    EXPECT_EQ(texts.button, c.texts.button);
    EXPECT_EQ(texts.missingSelection, c.texts.missingSelection);
    EXPECT_EQ(texts.ownAccount, c.texts.ownAccount);
    EXPECT_EQ(texts.title, c.texts.title);
    EXPECT_EQ(texts.question, c.texts.question);
    EXPECT_EQ(texts.success, c.texts.success);
    EXPECT_EQ(texts.failurePrefix, c.texts.failurePrefix);
    EXPECT_STREQ(portal::functionOf(c.action), c.function);
  }
}

TEST(PortalSections, LabelsKeysAndSlideCaptions) {
  const QString dash = QString(QChar(0x2013));
  EXPECT_EQ(AdminPortalPage::keyOfLabel("Support " + dash + " Contact Us"), "supportContactUs");
  EXPECT_EQ(AdminPortalPage::keyOfLabel("Support - Contact Us"), "") << "the dash is the en dash";
  EXPECT_EQ(AdminPortalPage::keyOfLabel("Create User"), "createUser");
  EXPECT_EQ(AdminPortalPage::keyOfLabel("Account Action"), "");
  const QStringList captions{"Create User", "Change User Account", "Block/Unblock/Delete User",
                             "Support " + dash + " Contact Us", "", ""};
  const QStringList keys{"createUser", "changeUserAccount", "blockDeleteUser", "supportContactUs", "", ""};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(SlidingImagesPage::captionOf(i), captions[i]) << i;
    EXPECT_EQ(SlidingImagesPage::sectionKeyOf(i), keys[i]) << i;
  }
}

}  // namespace
}  // namespace kovrel::app
