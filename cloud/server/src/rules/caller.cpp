/*
 * Derives the lower-case domain of an email address.
 */
#include "rules/caller.h"

#include <algorithm>

namespace kovrel::server {

std::string emailDomainOf(const std::string& email) {
  auto at = email.rfind('@');
  // Without an "@" the whole text is taken; "a@" gives an empty domain.
  std::string domain = at == std::string::npos ? email : email.substr(at + 1);
  // Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
  std::transform(domain.begin(), domain.end(), domain.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
  return domain;
}

}  // namespace kovrel::server
