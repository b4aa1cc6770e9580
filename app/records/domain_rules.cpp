/*
 * Reads a company's rules from a map, supplies the figures for a new company and turns rules back
 * into a map. Reading doesn't throw on a bad minutes value: fromMap leaves the field absent and
 * keeps a message in minutesProblem. Code that depends on the minutes calls requireValidMinutes
 * before using them, while other readers can go on with the remaining fields.
 */
#include "records/domain_rules.h"

#include <limits>
#include <stdexcept>

#include "kovrel/cloud/client/document_snapshot.h"
#include "records/describe.h"
#include "records/fields.h"

namespace kovrel::app::records {

namespace {

cloud::Value integerOrNull(const std::optional<std::int64_t>& value) {
  return value ? cloud::Value(*value) : cloud::Value(nullptr);
}

// A minutes key: absent when missing or null; a problem when it holds anything but a whole number
// that fits in an int.
std::optional<int> minutes(const cloud::Map& data, const char* key, std::optional<std::string>& problem) {
  const cloud::Value* value = fields::find(data, key);
  if (!value || value->isNull()) return std::nullopt;
  // The kind is tested first, so asInteger runs only on an integer. The range test must come
  // before the cast to int below: 2147483647 passes, while 2147483648 and -1 are reported.
  if (!value->isInteger() || value->asInteger() < 0 || value->asInteger() > std::numeric_limits<int>::max()) {
    // Only the first problem is kept. With away_time -1 and inactive_time "x", the message names
    // away_time, since fromMap reads that key first, and both fields stay absent.
    if (!problem) problem = std::string(key) + " is not a whole number of minutes: " + describe(*value).toStdString();
    return std::nullopt;
  }
  return static_cast<int>(value->asInteger());
}

}  // namespace

std::optional<DomainRules> DomainRules::fromSnapshot(const cloud::client::DocumentSnapshot& snapshot) {
  if (!snapshot.exists()) return std::nullopt;
  return fromMap(snapshot.data());
}

DomainRules DomainRules::fromMap(const cloud::Map& data) {
  DomainRules rules;
  rules.maxUserAllowed = fields::integerOf(data, kMaxUserAllowed);
  rules.awayTime = minutes(data, kAwayTime, rules.minutesProblem);
  rules.inactiveTime = minutes(data, kInactiveTime, rules.minutesProblem);
  rules.dataStorageAllowed = fields::integerOf(data, kDataStorageAllowed);
  rules.crossDomainMessaging = fields::flagOf(data, kCrossDomainMessaging);
  return rules;
}

DomainRules DomainRules::registrationDefaults() {
  DomainRules rules;
  rules.maxUserAllowed = 10;
  rules.inactiveTime = 30;
  rules.awayTime = 30;
  rules.dataStorageAllowed = 1000;
  rules.crossDomainMessaging = true;
  return rules;
}

void DomainRules::requireValidMinutes() const {
  if (minutesProblem) throw std::invalid_argument(*minutesProblem);
}

// Writes null for an absent value instead of dropping its key; minutes() and integerOf read that
// null back as absent. minutesProblem is not written.
cloud::Map DomainRules::toMap() const {
  const auto asInteger = [](const std::optional<int>& value) {
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
  };
  return {
      {kMaxUserAllowed, integerOrNull(maxUserAllowed)},
      {kInactiveTime, integerOrNull(asInteger(inactiveTime))},
      {kAwayTime, integerOrNull(asInteger(awayTime))},
      {kBlockAccountDate, nullptr},
      {kDataStorageAllowed, integerOrNull(dataStorageAllowed)},
      {kCrossDomainMessaging, crossDomainMessaging},
  };
}

}  // namespace kovrel::app::records
