/*
 * Decides whether an address belongs to a restricted domain and words the refusal. The check and
 * the message are separate: showing the refusal does not test the address, so callers ask
 * isRestrictedEmail first.
 */
#include "components/restricted_account.h"

#include <QStringList>

#include "deployment_settings.h"
#include "kovrel/toolkit/theme.h"

namespace kovrel::app {

namespace look = toolkit::theme;

bool isRestrictedEmail(const QString& email) {
  for (std::string_view domain : deployment::kRestrictedDomains) {
    const QString suffix = QLatin1Char('@') + QString::fromUtf8(domain.data(), static_cast<qsizetype>(domain.size()));
    if (email.endsWith(suffix, Qt::CaseInsensitive)) return true;
  }
  return false;
}

QString extractDomain(const QString& email) {
  const QStringList pieces = email.split(QLatin1Char('@'));
  return pieces.size() < 2 ? QString() : pieces.last();
}

QString restrictedAccountMessage(const QString& email) {
  // The first arg() fills %1 with the colour and leaves %2, which each later arg() fills with a
  // piece of text.
  const QString plain = QStringLiteral("<span style=\"color:%1\">%2</span>").arg(look::form::kMessageText.name());
  const QString emphasis = QStringLiteral("<b style=\"color:%1\">%2</b>").arg(look::form::kMessageEmphasis.name());
  // The domain comes from the address given, so it is escaped to keep it from acting as markup.
  return plain.arg(QStringLiteral("Domain ")) + emphasis.arg(extractDomain(email).toHtmlEscaped()) +
         plain.arg(QStringLiteral(" are not allowed for registration! ")) +
         emphasis.arg(QStringLiteral("Please use work email to register"));
}

void showRestrictedAccountMessage(const QString& email, const ShowSnackBar& showSnackBar) {
  if (showSnackBar) showSnackBar(restrictedAccountMessage(email), kRestrictedMessageDuration);
}

}  // namespace kovrel::app
