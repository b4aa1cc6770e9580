#pragma once

// Turns a MailMessage into the bytes of an RFC 5322 message (MIME, CRLF line endings), the same
// for the outbox and for SMTP.

#include <chrono>
#include <string>
#include <string_view>

#include "mail/mailer.h"

namespace kovrel::server::mail {

// The message with Date, From, To, Reply-To (when given), Subject, Message-ID and MIME headers. `defaultFrom` is used
// when the message names no sender. Throws cloud::Error(invalid-argument) for an address that
// could smuggle in headers or is not an address at all.
std::string formatMessage(const MailMessage& message, const std::string& defaultFrom,
                          std::chrono::system_clock::time_point date);

// The bare address of a mailbox: "Name <a@b.c>" gives "a@b.c", "a@b.c" itself. Throws
// cloud::Error(invalid-argument) when it is not a plausible single address.
std::string mailboxAddress(std::string_view mailbox);

// A header value as it goes on the wire: unchanged when it is short printable ASCII, otherwise
// RFC 2047 encoded words (UTF-8, base64), folded so that no line exceeds 78 characters.
// `column` is where the value starts on its first line (after "Subject: ", say).
std::string encodeHeaderText(std::string_view text, std::size_t column = 0);

// RFC 2045 quoted-printable of a text whose lines end in CRLF.
std::string quotedPrintable(std::string_view text);

// RFC 5322 date, "Tue, 01 Dec 2026 18:53:36 +0000".
std::string formatDate(std::chrono::system_clock::time_point date);

}  // namespace kovrel::server::mail
