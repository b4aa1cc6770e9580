#pragma once

// The contact form's callable. A signed-in user writes to the operator's support team:
//   sendContactUsEmail  {"userEmail", "selectedOption", "comments"} -> {"message": "Emails sent"}
// `userEmail` must be the caller's own address, letter case aside (else permission-denied);
// `selectedOption` one of kContactTopics and `comments` 1 to kMaxContactCommentUnits UTF-16 code
// units (else invalid-argument). The support team gets the comment in the body of a mail whose
// Reply-To is the caller; the caller gets an acknowledgement at its own address, without the
// comment. Both go to the mailer off the io threads, and the answer comes once the mailer has
// accepted both; otherwise the call fails with unavailable. An account may send
// kContactMailsPerHour messages an hour (too-many-requests beyond).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "functions/functions.h"
#include "mail/mailer.h"

namespace kovrel::server {

inline constexpr std::array<std::string_view, 5> kContactTopics = {"Billing", "Sales", "Plan", "Technical Support",
                                                                   "Others"};
inline constexpr std::size_t kMaxContactCommentUnits = 1000;
inline constexpr std::size_t kContactMailsPerHour = 5;

// `supportAddress` receives the messages. Throws std::invalid_argument when it is not one mail
// address.
void registerContactFunctions(Functions& functions, mail::Mailer& mailer, std::string supportAddress);

}  // namespace kovrel::server
