/*
 * Builds the settings document's path, parses the three typed figures and lays them out as a map.
 * Parsing stops at the first text that fails, so no partly filled settings reach the caller.
 */
#include "records/domain_settings.h"

#include <stdexcept>
#include <string>

namespace kovrel::app::records {

namespace {

std::int64_t integerOf(const QString& text, const char* label) {
  bool ok = false;
  // Base 10 is fixed, so "010" gives 10. Spaces around the number are dropped, and a figure too
  // large for 64 bits fails like any other bad text.
  const qlonglong value = text.trimmed().toLongLong(&ok, 10);
  if (!ok) throw std::invalid_argument(std::string(label) + " is not a whole number: \"" + text.toStdString() + '"');
  return value;
}

}  // namespace

QString domainSettingsPath(const QString& domain) { return QStringLiteral("domains/") + domain; }

DomainSettings DomainSettings::parse(const QString& maxUserCreation, const QString& inactiveTime,
                                     const QString& blockAccount) {
  DomainSettings settings;
  settings.maxUserCreation = integerOf(maxUserCreation, "Max User Creation Allowed");
  settings.inactiveTime = integerOf(inactiveTime, "Inactive Time (minutes)");
  settings.blockAccount = integerOf(blockAccount, "Block Account (days)");
  return settings;
}

cloud::Map DomainSettings::toMap() const {
  return {{kMaxUserCreation, maxUserCreation}, {kInactiveTimeSetting, inactiveTime}, {kBlockAccount, blockAccount}};
}

}  // namespace kovrel::app::records
