/*
 * Compares two email addresses by their lowercased domains; text without an "@" counts as a domain
 * itself.
 */
#include "kovrel/cloud/company.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kovrel::cloud {

std::string_view emailDomain(std::string_view email) {
  const auto at = email.rfind('@');
  return at == std::string_view::npos ? email : email.substr(at + 1);
}

std::string companyRoot(std::string_view email) {
  const auto domain = emailDomain(email);
  std::string lowered;
  // The root locale makes lowering independent of the host's language; a Turkish one would lower
  // "I" to a dotless letter.
  icu::UnicodeString::fromUTF8(icu::StringPiece(domain.data(), static_cast<int32_t>(domain.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

bool sameCompany(std::string_view a, std::string_view b) { return companyRoot(a) == companyRoot(b); }

}  // namespace kovrel::cloud
