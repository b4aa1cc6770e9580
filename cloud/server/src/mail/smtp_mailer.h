#pragma once

#include <chrono>
#include <string>

#include "mail/mailer.h"

namespace kovrel::server::mail {

struct SmtpTimeouts {
  std::chrono::seconds connect{10};
  std::chrono::seconds total{60};
};

// Sends each message through an SMTP server with libcurl, one connection per message (mail is
// rare next to document traffic, and separate handles keep send() thread-safe without a lock).
//
// The URL's password never leaves this class: describe() and every error message show the URL
// without its credentials.
class SmtpMailer : public Mailer {
 public:
  // `url` is smtp://[user[:password]@]host[:port] (STARTTLS when the server offers it) or
  // smtps://... (TLS from the start). Throws cloud::Error(invalid-argument) for anything else.
  SmtpMailer(std::string url, std::string defaultFrom = kDefaultFrom, SmtpTimeouts timeouts = {});

  void send(const MailMessage& message) override;
  std::string describe() const override;

  // The URL without user name and password.
  const std::string& redactedUrl() const { return _redactedUrl; }

 private:
  std::string scrub(std::string text) const;

  std::string _url;
  std::string _redactedUrl;
  std::string _password;  // kept only to scrub it out of error texts
  std::string _defaultFrom;
  SmtpTimeouts _timeouts;
};

}  // namespace kovrel::server::mail
