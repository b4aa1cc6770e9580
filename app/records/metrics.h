#pragma once

// The usage figures the functions answer with: DomainMetrics (getMetricsForDomain, one company)
// and PlatformMetrics (getMetrics, the whole deployment). Counts are JSON integers; usage values
// are texts holding decimal numbers, in megabytes of 2^20 bytes (and gigabytes of 1024 MB).
//
// Reading is strict and whole: a key that is missing or of another kind (a count of 5.0 or "5", a
// usage value sent as a number, a text that holds no finite number) fails the whole answer with
// std::invalid_argument naming the key, so no reader ever takes half an answer. Other keys are
// ignored.

#include <QString>

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace kovrel::app::records {

inline constexpr const char* kUserCount = "userCount";
inline constexpr const char* kDomainCount = "domainCount";
inline constexpr const char* kDatabaseUsageMB = "totalDatabaseStorageUsageMB";
inline constexpr const char* kDatabaseUsageGB = "totalDatabaseStorageUsageGB";
inline constexpr const char* kFileUsageMB = "totalFileStorageUsageMB";
inline constexpr const char* kFileUsageGB = "totalFileStorageUsageGB";
inline constexpr const char* kTotalUsageMB = "totalStorageUsageMB";
inline constexpr const char* kTotalUsageGB = "totalStorageUsageGB";

struct DomainMetrics {
  std::int64_t userCount = 0;
  double databaseUsageMB = 0;
  double fileUsageMB = 0;

  // The count alone, as the portal and the create-user form read it.
  static std::int64_t userCountOf(const nlohmann::json& body);
  static DomainMetrics fromJson(const nlohmann::json& body);
};

struct PlatformMetrics {
  std::int64_t userCount = 0;
  std::int64_t domainCount = 0;
  double databaseUsageMB = 0;
  double databaseUsageGB = 0;
  double fileUsageMB = 0;
  double fileUsageGB = 0;
  double totalUsageMB = 0;
  double totalUsageGB = 0;

  static PlatformMetrics fromJson(const nlohmann::json& body);
};

// A usage figure as the pages show it: "1536.50 MB (1.50 GB)", or "12.00 MB" without gigabytes.
QString storageText(double megabytes, double gigabytes);
QString storageText(double megabytes);

}  // namespace kovrel::app::records
