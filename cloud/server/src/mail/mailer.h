#pragma once

// Outgoing mail. A message handed to send() is either accepted (by the SMTP server, or written
// durably to the outbox folder) or send() throws: mail is never dropped silently. Every Mailer is
// safe to call from several threads at once; send() blocks, so callers keep it off the io threads.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kovrel::server::mail {

inline constexpr const char* kDefaultFrom = "no-reply@kovrel.local";

struct MailMessage {
  std::string to;                   // one address, "name@example.com" or "Name <name@example.com>"
  std::string from;                 // empty: the mailer's sender address
  std::string subject;              // UTF-8
  std::string text;                 // the plain-text body, UTF-8
  std::optional<std::string> html;  // an HTML alternative, UTF-8
  std::string replyTo = {};         // where answers go, one address like `to`; empty: none
};

class Mailer {
 public:
  virtual ~Mailer() = default;

  // Throws cloud::Error(invalid-argument) for a message that cannot be sent as given (an address
  // with a line break, say) and cloud::Error(unavailable) when it could not be handed over.
  virtual void send(const MailMessage& message) = 0;

  // Where mail goes, for the start-up log. Never contains a password.
  virtual std::string describe() const = 0;
};

struct MailSettings {
  // smtp://user:password@host:port or smtps://...; empty: messages go to the outbox folder.
  std::string smtpUrl;
  // The sender address of messages that name none (--mail-from).
  std::string from = kDefaultFrom;
  // The server's data folder; the outbox is <dataDir>/outbox.
  std::filesystem::path dataDir;
};

// The SMTP mailer when an SMTP address is set, otherwise the outbox. Throws
// cloud::Error(invalid-argument) for an SMTP address that is not smtp:// or smtps://.
std::unique_ptr<Mailer> makeMailer(const MailSettings& settings);

}  // namespace kovrel::server::mail
