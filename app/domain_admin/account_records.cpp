#include "domain_admin/account_records.h"

#include "kovrel/cloud/client/collection_reference.h"
#include "kovrel/cloud/client/database.h"
#include "records/fields.h"
#include "records/paths.h"

namespace kovrel::app::portal {

QString AccountRecord::text(const char* key) const { return records::fields::textOf(data, key).value_or(QString()); }

QStringList AccountRecord::texts(const std::vector<const char*>& keys) const {
  QStringList row;
  row.reserve(qsizetype(keys.size()));
  for (const char* key : keys) row << text(key);
  return row;
}

std::vector<QStringList> tableRows(const std::vector<AccountRecord>& accounts, const std::vector<const char*>& keys) {
  std::vector<QStringList> rows;
  rows.reserve(accounts.size());
  for (const auto& account : accounts) rows.push_back(account.texts(keys));
  return rows;
}

QCoro::Task<std::vector<AccountRecord>> fetchAccountRecords(cloud::client::Database& database, QString email) {
  const cloud::client::QuerySnapshot snapshot = co_await database.collection(records::userRecordsPath(email)).get();
  std::vector<AccountRecord> accounts;
  accounts.reserve(snapshot.size());
  for (const auto& document : snapshot.docs()) accounts.push_back({document.reference(), document.data()});
  co_return accounts;
}

}  // namespace kovrel::app::portal
