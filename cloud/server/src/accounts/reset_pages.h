#pragma once

// What a password reset shows people: the mail with the link, and the small pages behind it.
// Pages are self-contained (inline CSS, no scripts, no outside resources) and every text put into
// them is escaped.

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

// An application/x-www-form-urlencoded body. Throws cloud::Error(invalid-argument) for a broken
// percent escape or a name given twice.
std::map<std::string, std::string> parseForm(std::string_view body);

}  // namespace kovrel::server::accounts
