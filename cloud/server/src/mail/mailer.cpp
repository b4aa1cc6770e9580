#include "mail/mailer.h"

#include "mail/outbox_mailer.h"
#include "mail/smtp_mailer.h"

namespace kovrel::server::mail {

std::unique_ptr<Mailer> makeMailer(const MailSettings& settings) {
  if (!settings.smtpUrl.empty()) return std::make_unique<SmtpMailer>(settings.smtpUrl, settings.from);
  return std::make_unique<OutboxMailer>(settings.dataDir / "outbox", settings.from);
}

}  // namespace kovrel::server::mail
