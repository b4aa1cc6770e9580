#pragma once

// The company's account records as the portal's account tables hold them: each record's data as
// read once, with its reference for the writes that follow.

#include <QString>
#include <QStringList>

#include <vector>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/database.h"
#include "kovrel/cloud/client/document_reference.h"
#include "kovrel/cloud/value.h"

namespace kovrel::app::portal {

struct AccountRecord {
  cloud::client::DocumentReference reference;
  cloud::Map data;

  QString id() const { return reference.id(); }
  // The text under `key`; empty when it is missing, null or of another kind.
  QString text(const char* key) const;
  // The texts of `keys`, one per table column.
  QStringList texts(const std::vector<const char*>& keys) const;
};

// The texts of `keys` of every record, one row each: what an account table shows.
std::vector<QStringList> tableRows(const std::vector<AccountRecord>& accounts, const std::vector<const char*>& keys);

// Every record of the company of `email` ("<root>/users/uids"), in the database's order.
QCoro::Task<std::vector<AccountRecord>> fetchAccountRecords(cloud::client::Database& database, QString email);

}  // namespace kovrel::app::portal
