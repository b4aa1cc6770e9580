#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "kovrel/cloud/client/collection_reference.h"
#include "kovrel/cloud/client/document_reference.h"
#include "kovrel/cloud/client/document_snapshot.h"
#include "kovrel/cloud/client/exception.h"
#include "kovrel/cloud/client/listener_registration.h"
#include "kovrel/cloud/client/query.h"
#include "kovrel/cloud/client/query_snapshot.h"
#include "kovrel/cloud/client/transaction.h"
#include "kovrel/cloud/client/write_batch.h"
#include "kovrel/cloud/query.h"
#include "kovrel/cloud/write.h"

namespace kovrel::cloud::client {

class Auth;

namespace detail {
class Api;
class CommitOrder;
class ListenConnection;
}  // namespace detail

// The document database of an App. References and queries are made here from "/"-joined paths;
// an invalid path is refused at once with Exception("invalid-argument"), before anything is
// sent. Every live subscription of the App shares one connection to the server. Commits reach the
// server one at a time, in the order they were made.
class Database : public QObject {
  Q_OBJECT

 public:
  static constexpr int kTransactionAttempts = 5;

  Database(detail::Api& api, Auth& auth, QObject* parent = nullptr);
  ~Database() override;

  DocumentReference doc(const QString& path);
  CollectionReference collection(const QString& path);
  // Every collection with this id, wherever it is.
  Query collectionGroup(const QString& collectionId);
  WriteBatch batch();

  // Runs `function` and commits its writes; when another commit changed a document it read, runs
  // it again (up to kTransactionAttempts times in all) and otherwise rethrows. An exception of
  // `function` ends the transaction without a commit.
  using TransactionFunction = std::function<QCoro::Task<void>(Transaction&)>;
  QCoro::Task<void> runTransaction(TransactionFunction function);

  // The live connection: whether it is open, and a way to take it down and back (subscriptions
  // stay and catch up when it comes back). Commits go over it while it is open (or
  // opening) for the subscriptions, else over HTTP; either way in the order they were made. A
  // commit whose connection breaks before its answer fails with "unavailable": it may or may not
  // have been applied, and it is not sent again.
  bool isConnected() const;
  void disableNetwork();
  void enableNetwork();
  // Live subscriptions held now (the server allows each connection a bounded number).
  std::size_t listenerCount() const;

  // What a commit answered.
  struct CommitResult {
    std::int64_t version = 0;
    std::vector<std::int64_t> versions;  // per write; 0 for a deleted document
  };

  // The operations behind references, queries, batches and transactions.
  QCoro::Task<DocumentSnapshot> getDocument(Path path);
  QCoro::Task<QuerySnapshot> runQuery(cloud::Query query);
  QCoro::Task<CommitResult> commit(std::vector<Write> writes);
  ListenerRegistration listenDocument(Path path, std::function<void(const DocumentSnapshot&)> onSnapshot,
                                      std::function<void(const Exception&)> onError);
  ListenerRegistration listenQuery(cloud::Query query, std::function<void(const QuerySnapshot&)> onSnapshot,
                                   std::function<void(const Exception&)> onError);
  void unlisten(std::int64_t id);

 Q_SIGNALS:
  void connectedChanged(bool connected);

 private:
  detail::Api& _api;
  std::unique_ptr<detail::ListenConnection> _live;
  std::shared_ptr<detail::CommitOrder> _commitOrder;  // shared with the commits under way
};

}  // namespace kovrel::cloud::client
