/*
 * Turns an account record into the row that the domain list shows and the rules editor receives. A
 * caller first asks whether the record is to be listed, then builds the row, which may be refused,
 * and then reads texts or cells from it. The row owns a full copy of the record, so changing its
 * keys leaves the source untouched.
 */
#include "master_admin/domain_admin_row.h"

#include "records/describe.h"
#include "records/domain_settings.h"
#include "records/fields.h"
#include "records/paths.h"
#include "records/user_record.h"

namespace kovrel::app {

namespace {

// The header's domain() reads this key by its literal text, so the two must stay equal.
constexpr const char* kDomain = "domain";

// The keys that read "N/A" when the record holds nothing for them.
constexpr const char* kDefaulted[] = {records::kFirstName,        records::kMiddleName,         records::kLastName,
                                      records::kMobile,           records::kCountry,            records::kMaxUserCreation,
                                      records::kInactiveTimeSetting, records::kBlockAccount};

}  // namespace

bool DomainAdminRow::isListed(const cloud::Map& record) { return records::fields::flagOf(record, records::kIsAdmin); }

std::optional<DomainAdminRow> DomainAdminRow::fromRecord(const QString& documentId, const cloud::Map& record) {
  const std::optional<QString> email = records::fields::textOf(record, records::kEmail);
  if (!email || !email->contains(QLatin1Char('@'))) return std::nullopt;
  DomainAdminRow row{record};
  // Replaces any uid the record itself holds, so the row is identified by its document.
  row.fields[records::kUid] = documentId.toStdString();
  row.fields[kDomain] = records::companyRoot(*email).toStdString();
  for (const char* key : kDefaulted) {
    const cloud::Value* value = records::fields::find(row.fields, key);
    // Only null or absent values are replaced: an empty mobile stays empty, a null one becomes
    // "N/A".
    if (!value || value->isNull()) row.fields[key] = kNotAvailable;
  }
  return row;
}

QString DomainAdminRow::text(const char* key) const {
  const cloud::Value* value = records::fields::find(fields, key);
  if (!value || value->isNull()) return QString::fromLatin1(kNotAvailable);
  if (value->isText()) return QString::fromStdString(value->asText());
  return records::describe(*value);
}

QStringList DomainAdminRow::cells() const {
  // The order must match DomainControlPage::headings(), nine entries in both. "Yes" is fixed
  // because the page drops records that fail isListed before it builds rows.
  return {QStringLiteral("Yes"),           text(kDomain),           text(records::kFirstName), text(records::kMiddleName),
          text(records::kLastName),        text(records::kEmail),   text(records::kMobile),    text(records::kCountry),
          text(records::kUid)};
}

}  // namespace kovrel::app
