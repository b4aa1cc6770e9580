#pragma once

// DomainSettings: the three rule figures the master administrator sets for a company,
// "domains/<domain>" (the company root: its lower-cased e-mail domain). Written by a set with
// merge of the three integers, so the document's other keys stay; nothing in the program reads it
// (the rules in force are the company's DomainRules).

#include <QString>

#include <cstdint>

#include "kovrel/cloud/value.h"

namespace kovrel::app::records {

inline constexpr const char* kMaxUserCreation = "maxUserCreation";
inline constexpr const char* kInactiveTimeSetting = "inactiveTime";
inline constexpr const char* kBlockAccount = "blockAccount";

// "domains/<domain>".
QString domainSettingsPath(const QString& domain);

struct DomainSettings {
  std::int64_t maxUserCreation = 0;
  std::int64_t inactiveTime = 0;
  std::int64_t blockAccount = 0;

  // The three inputs' texts, each a decimal integer with an optional sign (no range check: 0 and
  // negative figures are taken as typed). Throws std::invalid_argument naming the first input
  // that holds none ("N/A", an empty text).
  static DomainSettings parse(const QString& maxUserCreation, const QString& inactiveTime, const QString& blockAccount);
  cloud::Map toMap() const;
};

}  // namespace kovrel::app::records
