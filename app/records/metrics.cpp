/*
 * Turns a JSON answer into usage figures and formats those figures for display. Every key goes
 * through member, which finds it or throws, and then through countOf or usageOf, which check kind
 * and range. The first failure leaves fromJson by exception, so the half-filled struct is dropped.
 */
#include "records/metrics.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kovrel::app::records {

namespace {

[[noreturn]] void refuse(const char* key, const char* what) {
  throw std::invalid_argument(std::string("the answer's ") + key + " is " + what);
}

// The returned reference points into `body`, which must outlive it.
const nlohmann::json& member(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) throw std::invalid_argument("the answer is not a JSON object");
  const auto it = body.find(key);
  if (it == body.end()) refuse(key, "missing");
  return *it;
}

std::int64_t countOf(const nlohmann::json& body, const char* key) {
  const nlohmann::json& value = member(body, key);
  // Unsigned numbers are handled first because nlohmann's is_number_integer is true for them too,
  // and reading a larger one as signed would wrap. 9223372036854775807 passes; one more is
  // refused.
  if (value.is_number_unsigned()) {
    const auto count = value.get<std::uint64_t>();
    if (count > std::uint64_t(INT64_MAX)) refuse(key, "out of range");
    return std::int64_t(count);
  }
  if (!value.is_number_integer()) refuse(key, "not an integer");
  // Negative counts arrive here and are returned unchanged.
  return value.get<std::int64_t>();
}

double usageOf(const nlohmann::json& body, const char* key) {
  const nlohmann::json& value = member(body, key);
  if (!value.is_string()) refuse(key, "not a text");
  bool ok = false;
  const double number = QString::fromStdString(value.get<std::string>()).toDouble(&ok);
  if (!ok || !std::isfinite(number)) refuse(key, "not a decimal number");
  return number;
}

QString fixed(double value) { return QString::number(value, 'f', 2); }

}  // namespace

// Checks just this key, so it succeeds even when the storage figures are missing or malformed.
std::int64_t DomainMetrics::userCountOf(const nlohmann::json& body) { return countOf(body, kUserCount); }

DomainMetrics DomainMetrics::fromJson(const nlohmann::json& body) {
  DomainMetrics metrics;
  metrics.userCount = countOf(body, kUserCount);
  metrics.databaseUsageMB = usageOf(body, kDatabaseUsageMB);
  metrics.fileUsageMB = usageOf(body, kFileUsageMB);
  return metrics;
}

// Totals and gigabytes are taken from the answer as sent, not computed or compared with the other
// figures.
PlatformMetrics PlatformMetrics::fromJson(const nlohmann::json& body) {
  PlatformMetrics metrics;
  metrics.userCount = countOf(body, kUserCount);
  metrics.domainCount = countOf(body, kDomainCount);
  metrics.databaseUsageMB = usageOf(body, kDatabaseUsageMB);
  metrics.databaseUsageGB = usageOf(body, kDatabaseUsageGB);
  metrics.fileUsageMB = usageOf(body, kFileUsageMB);
  metrics.fileUsageGB = usageOf(body, kFileUsageGB);
  metrics.totalUsageMB = usageOf(body, kTotalUsageMB);
  metrics.totalUsageGB = usageOf(body, kTotalUsageGB);
  return metrics;
}

QString storageText(double megabytes, double gigabytes) {
  return fixed(megabytes) + QStringLiteral(" MB (") + fixed(gigabytes) + QStringLiteral(" GB)");
}

QString storageText(double megabytes) { return fixed(megabytes) + QStringLiteral(" MB"); }

}  // namespace kovrel::app::records
