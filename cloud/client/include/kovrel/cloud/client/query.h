#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/client/query_snapshot.h"
#include "kovrel/cloud/query.h"
#include "kovrel/cloud/value.h"

namespace kovrel::cloud::client {

class Database;

// A query over one collection or a collection group. Each step returns a new query and refuses
// (Exception "invalid-argument") a form the server does not support: equality on up to two
// fields, a range (">=", "<=") on one field, one "array-contains" (the field is a list holding
// the value), one "array-lacks" (the field is missing, not a list, or a list without the value),
// one order (by the range's field when there is a range), a positive limit.
class Query {
 public:
  Query() = default;
  Query(QPointer<Database> database, cloud::Query query);

  // `op` is "==", ">=", "<=", "array-contains" or "array-lacks".
  Query where(const QString& field, const QString& op, Value value) const;
  Query orderBy(const QString& field, bool descending = false) const;
  Query limit(std::int64_t count) const;

  QCoro::Task<QuerySnapshot> get() const;
  // A live query: `onSnapshot` gets the full result first, then one snapshot per change of it
  // (the caller's own writes included); `onError` once if the server ends the subscription.
  ListenerRegistration listen(std::function<void(const QuerySnapshot&)> onSnapshot,
                              std::function<void(const Exception&)> onError = {}) const;

  const cloud::Query& cloudQuery() const { return _query; }

 protected:
  Database& database() const;

  QPointer<Database> _database;
  cloud::Query _query;
};

}  // namespace kovrel::cloud::client
