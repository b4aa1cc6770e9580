#pragma once

// Addresses of public webmail providers name no company, so no account may use one.

#include <QString>

#include <chrono>
#include <functional>

namespace kovrel::app {

// True when `email` ends with "@" directly followed by one of the deployment's restricted
// domains, in any letter case.
bool isRestrictedEmail(const QString& email);

// The text after the last "@"; empty when the text holds no "@".
QString extractDomain(const QString& email);

// The refusal for `email` as rich text: "Domain <domain> are not allowed for registration!
// Please use work email to register", the domain and the request in bold blue.
QString restrictedAccountMessage(const QString& email);

inline constexpr std::chrono::milliseconds kRestrictedMessageDuration{4000};

// Shows the refusal for 4 s through `showSnackBar` (the calling screen's snack bar).
using ShowSnackBar = std::function<void(const QString& richText, std::chrono::milliseconds duration)>;
void showRestrictedAccountMessage(const QString& email, const ShowSnackBar& showSnackBar);

}  // namespace kovrel::app
