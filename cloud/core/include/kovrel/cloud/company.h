#pragma once

// Where a company's records live. A company is the e-mail domain of its people's addresses; all of
// its records sit under one top-level collection, the domain lower-cased, so that "Ann@Acme.com"
// and "bob@acme.com" work in one company. The client builds its paths with this function and the
// server's rules check them with it, so both sides always agree on the root.

#include <string>
#include <string_view>

namespace kovrel::cloud {

// The text after the last "@" of an address (the whole text when it holds none), as typed.
std::string_view emailDomain(std::string_view email);

// The top-level collection of the address's company: emailDomain lower-cased by the Unicode
// default (locale-independent) full case mapping. Invalid UTF-8 becomes U+FFFD.
std::string companyRoot(std::string_view email);

// Whether two addresses belong to one company (equal roots).
bool sameCompany(std::string_view a, std::string_view b);

}  // namespace kovrel::cloud
