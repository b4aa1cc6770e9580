#include <gtest/gtest.h>

#include "kovrel/cloud/company.h"

namespace kovrel::cloud {
namespace {

TEST(Company, RootIsTheLowerCasedDomainAfterTheLastAt) {
  struct Case {
    std::string email;
    std::string root;
  };
  const std::vector<Case> cases = {
      {"ann@acme.com", "acme.com"},
      {"Ann@ACME.Com", "acme.com"},
      {"\"a@b\"@Other.ORG", "other.org"},            // the last "@" decides
      {"no-at-sign.com", "no-at-sign.com"},           // the whole text without one
      {"ann@", ""},
      {"ann@B\xc3\x9c"  "CHER.de", "b\xc3\xbc" "cher.de"},  // BÜCHER.de: a non-ASCII capital
      {"ann@\xce\xa3\xce\x99\xce\xa3.gr", "\xcf\x83\xce\xb9\xcf\x83.gr"},  // ΣΙΣ.gr, root locale: σισ
      {"ann@ex\xff.com", "ex\xef\xbf\xbd.com"},       // invalid UTF-8 becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(companyRoot(c.email), c.root) << c.email;
}

TEST(Company, EmailDomainKeepsTheLetterCase) {
  EXPECT_EQ(emailDomain("ann@Acme.COM"), "Acme.COM");
  EXPECT_EQ(emailDomain("plain"), "plain");
}

TEST(Company, SameCompanyComparesRoots) {
  EXPECT_TRUE(sameCompany("ann@ACME.com", "bob@acme.COM"));
  EXPECT_FALSE(sameCompany("ann@acme.com", "bob@acme.org"));
  EXPECT_FALSE(sameCompany("ann@acme.com", "bob@sub.acme.com"));
}

}  // namespace
}  // namespace kovrel::cloud
