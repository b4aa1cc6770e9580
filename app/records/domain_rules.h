#pragma once

// DomainRules: a company's rules, "master_admin_control/<root>" (paths.h). Registration writes the
// whole document with its defaults; the administrator's switch writes crossDomainMessaging alone.
// The keys are snake case, as the functions that read them expect, except crossDomainMessaging.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {
class DocumentSnapshot;
}

namespace kovrel::app::records {

inline constexpr const char* kMaxUserAllowed = "max_user_allowed";
inline constexpr const char* kInactiveTime = "inactive_time";
inline constexpr const char* kAwayTime = "away_time";
inline constexpr const char* kBlockAccountDate = "block_account_date";
inline constexpr const char* kDataStorageAllowed = "data_storage_allowed";
inline constexpr const char* kCrossDomainMessaging = "crossDomainMessaging";

struct DomainRules {
  std::optional<std::int64_t> maxUserAllowed;
  // Minutes: from "away" to "offline", and without a tap until "away". Absent when missing or null.
  std::optional<int> inactiveTime;
  std::optional<int> awayTime;
  std::optional<std::int64_t> dataStorageAllowed;
  // Whether the company's users may chat with other companies; false unless the key holds true.
  bool crossDomainMessaging = false;
  // What is wrong with a minutes key that holds anything but a whole number from 0 up (the first
  // of away_time and inactive_time); the minutes' readers refuse such rules, the others do not care.
  std::optional<std::string> minutesProblem;

  // nullopt when the company has no rules document.
  static std::optional<DomainRules> fromSnapshot(const cloud::client::DocumentSnapshot& snapshot);
  static DomainRules fromMap(const cloud::Map& data);
  // What registration writes (set without merge, replacing any earlier rules).
  static DomainRules registrationDefaults();

  // Throws std::invalid_argument with minutesProblem when there is one.
  void requireValidMinutes() const;
  // Every key; an absent value is written as null, block_account_date always is.
  cloud::Map toMap() const;
};

}  // namespace kovrel::app::records
