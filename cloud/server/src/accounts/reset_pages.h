#pragma once

// What the one-time links show people: the mails with the links (a password reset, the
// verification of a company's first address), and the small pages behind them. Pages are
// self-contained (inline CSS, no scripts, no outside resources) and every text put into them is
// escaped.

#include <map>
#include <string>
#include <string_view>

namespace kovrel::server::accounts {

std::string escapeHtml(std::string_view text);

std::string resetMailText(const std::string& email, const std::string& link);
std::string resetMailHtml(const std::string& email, const std::string& link);

// The new-password form for this token, with an error above it when `error` is not empty.
std::string resetFormPage(const std::string& token, const std::string& error = {});
std::string resetDonePage();
// A page with only a message: for links that cannot be used any more.
std::string resetErrorPage(const std::string& message);

std::string verifyMailText(const std::string& email, const std::string& domain, const std::string& link);
std::string verifyMailHtml(const std::string& email, const std::string& domain, const std::string& link);
// The page behind a verification link: one button that proves the address. (Opening the link
// alone proves nothing, so a mail scanner that fetches links cannot verify for someone else.)
std::string verifyFormPage(const std::string& token);
std::string verifyDonePage(const std::string& email);
std::string verifyErrorPage(const std::string& message);

// An application/x-www-form-urlencoded body. Throws cloud::Error(invalid-argument) for a broken
// percent escape or a name given twice.
std::map<std::string, std::string> parseForm(std::string_view body);

}  // namespace kovrel::server::accounts
