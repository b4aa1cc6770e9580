/*
 * Carries out document reads, writes and live subscriptions for a Database and for its batches and
 * transactions. One-time reads go over HTTP and are decoded into snapshots, while subscriptions go
 * to the live connection, whose results a sink wraps in the public snapshot types. Writes from
 * batches and transactions end in Database::commit, which checks them, waits for their turn and
 * sends them over the live connection or else over HTTP. Code that needs the database after a wait
 * checks a QPointer first, because the app may have closed meanwhile.
 */
#include "kovrel/cloud/client/database.h"

#include <QPointer>
#include <QRandomGenerator>

#include <QCoroTimer>

#include "commit_order.h"
#include "errors.h"
#include "kovrel/cloud/client/auth.h"
#include "kovrel/cloud/wire.h"
#include "listen_connection.h"
#include "transport.h"

namespace kovrel::cloud::client {

namespace {

using detail::Api;
using detail::checked;
using detail::Json;

// Takes the records by value so that their documents can be moved out; their order and indexes
// stay as they are.
std::vector<DocumentChange> publicChanges(const QPointer<Database>& database, std::vector<detail::ChangeRecord> records) {
  std::vector<DocumentChange> changes;
  changes.reserve(records.size());
  for (auto& record : records) {
    changes.push_back({record.type, DocumentSnapshot(database, std::move(record.document)), record.oldIndex, record.newIndex});
  }
  return changes;
}

// Sets no precondition; for a transaction, Transaction::writes() adds it later.
Write makeWrite(Write::Kind kind, const DocumentReference& document, Map fields) {
  Write write;
  write.kind = kind;
  write.path = document.cloudPath();
  write.fields = std::move(fields);
  return write;
}

}  // namespace

Database::Database(Api& api, Auth& auth, QObject* parent)
    : QObject(parent),
      _api(api),
      _live(std::make_unique<detail::ListenConnection>(api.transport(), auth)),
      _commitOrder(std::make_shared<detail::CommitOrder>()) {
  connect(_live.get(), &detail::ListenConnection::openChanged, this, &Database::connectedChanged);
}

Database::~Database() {
  // Closed first, so that commits still waiting for a turn wake and fail with "unavailable". They
  // share ownership of the order, which therefore outlives this object until the last of them is
  // done.
  _commitOrder->close();
  _live->shutDown();
}

DocumentReference Database::doc(const QString& path) {
  return DocumentReference(this, checked([&] { return Path::parse(path.toStdString()); }));
}

CollectionReference Database::collection(const QString& path) {
  return CollectionReference(this, checked([&] { return Path::parse(path.toStdString()); }));
}

Query Database::collectionGroup(const QString& collectionId) {
  const std::string id = collectionId.toStdString();
  // A group is named by a single path segment, not by a whole path.
  checked([&] { Path::validateSegment(id); });
  return Query(this, cloud::Query::group(id));
}

WriteBatch Database::batch() { return WriteBatch(this); }

bool Database::isConnected() const { return _live->isOpen(); }
std::size_t Database::listenerCount() const { return _live->subscriptionCount(); }
void Database::disableNetwork() { _live->setEnabled(false); }
void Database::enableNetwork() { _live->setEnabled(true); }

QCoro::Task<DocumentSnapshot> Database::getDocument(Path path) {
  QPointer<Database> self(this);
  // GCC 12 miscompiles braced initialisers inside co_await expressions: bodies are built first.
  Json body = {{"path", path.str()}};
  const Json answer = co_await _api.call("POST", QStringLiteral("/v1/documents:get"), std::move(body), Api::Access::Session);
  // An answer without a "document" and one where it is null mean the same: there is no such
  // document. The snapshot then carries the path alone.
  const Json& document = answer.contains("document") ? answer.at("document") : Json();
  if (document.is_null()) co_return DocumentSnapshot(self, std::move(path));
  co_return DocumentSnapshot(self, std::make_shared<const Document>(checked([&] { return wire::decodeDocument(document); })));
}

QCoro::Task<QuerySnapshot> Database::runQuery(cloud::Query query) {
  QPointer<Database> self(this);
  // Encoded before the query is moved into the view below.
  Json body = {{"query", wire::encode(query)}};
  const Json answer = co_await _api.call("POST", QStringLiteral("/v1/documents:query"), std::move(body), Api::Access::Session);
  std::vector<detail::DocumentPtr> documents;
  // An answer without a list gives an empty result, not an error.
  if (auto list = answer.find("documents"); list != answer.end() && list->is_array()) {
    documents.reserve(list->size());
    for (const auto& document : *list) {
      documents.push_back(std::make_shared<const Document>(checked([&] { return wire::decodeDocument(document); })));
    }
  }
  // The one-time result goes through the same kind of view as a live one, so its snapshot also has
  // a shared document set and a list of changes.
  detail::LiveView view(std::move(query));
  auto changes = view.applyFull(std::move(documents));
  co_return QuerySnapshot(self, view.documents().root(), publicChanges(self, std::move(changes)));
}

QCoro::Task<Database::CommitResult> Database::commit(std::vector<Write> writes) {
  // Checked before a place is taken, so invalid writes never hold up other commits.
  checked([&] { validateWrites(writes); });
  Json list = Json::array();
  for (const auto& write : writes) list.push_back(wire::encode(write));
  QPointer<Database> self(this);
  // The place is taken as soon as wait() is called, and nothing is awaited before it, so places
  // follow the order of the calls to commit(). The optional lets the turn end early below; on an
  // exception or a return its destructor ends it.
  std::optional<detail::CommitOrder::Turn> turn(co_await detail::CommitOrder::wait(_commitOrder));
  if (!self) throw Exception(code::kUnavailable, "The app was closed.");
  // Over the live connection the next commit need not wait for this one's answer: the server
  // applies a connection's commits in the order they were written to it.
  auto pending = co_await _live->sendCommit(list);
  if (!self) throw Exception(code::kUnavailable, "The app was closed.");
  Json answer;
  // No pending commit means that the live connection did not take the writes, and they go over
  // HTTP instead.
  if (pending) {
    turn.reset();
    answer = co_await pending->result();
  } else {
    // Commits sent earlier over the live connection gave up their turns before they were answered.
    // This one travels on another connection and could overtake them, so it waits for their
    // answers first.
    co_await _live->commitsAnswered();
    if (!self) throw Exception(code::kUnavailable, "The app was closed.");
    // sendCommit() was given the list without a move because it may still be needed here. The turn
    // is held until the HTTP answer is in.
    Json body = {{"writes", std::move(list)}};
    answer = co_await _api.call("POST", QStringLiteral("/v1/documents:commit"), std::move(body), Api::Access::Session);
  }
  CommitResult result;
  if (auto version = answer.find("version"); version != answer.end() && version->is_number_integer()) {
    result.version = version->get<std::int64_t>();
  }
  if (auto results = answer.find("results"); results != answer.end() && results->is_array()) {
    for (const auto& entry : *results) {
      auto version = entry.find("version");
      // A result without a whole-number version is entered as 0 and not skipped, so that the
      // versions keep the same indexes as the answer's results.
      result.versions.push_back(version != entry.end() && version->is_number_integer() ? version->get<std::int64_t>() : 0);
    }
  }
  co_return result;
}

ListenerRegistration Database::listenDocument(Path path, std::function<void(const DocumentSnapshot&)> onSnapshot,
                                              std::function<void(const Exception&)> onError) {
  QPointer<Database> self(this);
  // The sink keeps its own copy of the path, because the original is moved into subscribe() below
  // and a missing document still needs a path for its snapshot.
  auto sink = [self, path, onSnapshot = std::move(onSnapshot)](const detail::DocumentSet& documents,
                                                               std::vector<detail::ChangeRecord>) {
    // The set holds the one document or nothing; empty means that the document does not exist.
    if (documents.empty()) {
      onSnapshot(DocumentSnapshot(self, path));
    } else {
      onSnapshot(DocumentSnapshot(self, documents.at(0)));
    }
  };
  // A subscription names either a path or a query; the other one stays empty.
  const auto id = _live->subscribe(std::move(path), std::nullopt, std::move(sink), std::move(onError));
  return ListenerRegistration(this, id);
}

ListenerRegistration Database::listenQuery(cloud::Query query, std::function<void(const QuerySnapshot&)> onSnapshot,
                                           std::function<void(const Exception&)> onError) {
  QPointer<Database> self(this);
  auto sink = [self, onSnapshot = std::move(onSnapshot)](const detail::DocumentSet& documents,
                                                         std::vector<detail::ChangeRecord> changes) {
    // Passing the root shares the document set with the snapshot instead of copying the documents.
    onSnapshot(QuerySnapshot(self, documents.root(), publicChanges(self, std::move(changes))));
  };
  const auto id = _live->subscribe(std::nullopt, std::move(query), std::move(sink), std::move(onError));
  return ListenerRegistration(this, id);
}

void Database::unlisten(std::int64_t id) { _live->unsubscribe(id); }

// The function may run several times, each time with a new Transaction, so whatever it does
// outside the transaction is repeated as well.
QCoro::Task<void> Database::runTransaction(TransactionFunction function) {
  QPointer<Database> self(this);
  for (int attempt = 1;; ++attempt) {
    Transaction transaction(self);
    // Outside the try block: an exception from the function itself goes to the caller and is not a
    // reason to run it again.
    co_await function(transaction);
    if (!self) throw Exception(code::kUnavailable, "The app was closed.");
    std::vector<Write> writes = transaction.writes();
    // Without writes nothing is sent, so the versions that were read are not compared either.
    if (writes.empty()) co_return;

    bool conflict = false;
    try {
      co_await self->commit(std::move(writes));
      co_return;
    } catch (const Exception& error) {
      // Only a failed precondition is worth a rerun. Other errors, and the conflict of the last
      // permitted attempt, go to the caller.
      if (error.code() != code::kFailedPrecondition || attempt >= kTransactionAttempts) throw;
      // C++ allows no co_await inside a catch block, so the wait happens after it.
      conflict = true;
    }
    if (conflict) {
      // Another commit changed what this one read. Waiting a random while before the rerun keeps
      // two clients that keep colliding from colliding again in step.
      const auto ceiling = 10 << attempt;
      // The bound itself is excluded: after the first attempt the wait is 0 to 19 ms, after the
      // second 0 to 39, doubling each time.
      co_await QCoro::sleepFor(std::chrono::milliseconds(QRandomGenerator::global()->bounded(ceiling)));
      if (!self) throw Exception(code::kUnavailable, "The app was closed.");
    }
  }
}

WriteBatch& WriteBatch::set(const DocumentReference& document, Map fields, bool merge) {
  _writes.push_back(makeWrite(merge ? Write::Kind::Merge : Write::Kind::Set, document, std::move(fields)));
  return *this;
}

WriteBatch& WriteBatch::update(const DocumentReference& document, Map fields) {
  _writes.push_back(makeWrite(Write::Kind::Update, document, std::move(fields)));
  return *this;
}

WriteBatch& WriteBatch::remove(const DocumentReference& document) {
  _writes.push_back(makeWrite(Write::Kind::Delete, document, {}));
  return *this;
}

QCoro::Task<void> WriteBatch::commit() {
  if (_committed) throw Exception(code::kFailedPrecondition, "This batch was committed already.");
  if (!_database) throw Exception(code::kUnavailable, "The app of this batch is closed.");
  // Set before the first wait, so a second call is refused while the first is still under way. It
  // stays set when the commit fails, so another try needs a new batch.
  _committed = true;
  if (_writes.empty()) co_return;
  // Passed as a copy; writes() still lists them afterwards.
  co_await _database->commit(_writes);
}

QCoro::Task<DocumentSnapshot> Transaction::get(const DocumentReference& document) {
  if (!_writes.empty()) throw Exception(code::kInvalidArgument, "A transaction reads every document before it writes.");
  if (!_database) throw Exception(code::kUnavailable, "The app of this transaction is closed.");
  // A missing document is noted as well, with version 0, so the commit also fails if someone
  // creates it in between.
  DocumentSnapshot snapshot = co_await _database->getDocument(document.cloudPath());
  // A document read twice keeps its first version: the commit must see the state first read.
  _readVersions.emplace(snapshot.cloudPath().str(), snapshot.version());
  co_return snapshot;
}

// Only collected here; nothing reaches the server until runTransaction() commits what writes()
// returns.
Transaction& Transaction::set(const DocumentReference& document, Map fields, bool merge) {
  _writes.push_back(makeWrite(merge ? Write::Kind::Merge : Write::Kind::Set, document, std::move(fields)));
  return *this;
}

Transaction& Transaction::update(const DocumentReference& document, Map fields) {
  _writes.push_back(makeWrite(Write::Kind::Update, document, std::move(fields)));
  return *this;
}

Transaction& Transaction::remove(const DocumentReference& document) {
  _writes.push_back(makeWrite(Write::Kind::Delete, document, {}));
  return *this;
}

// Works on a copy, so the collected writes stay without preconditions. A document read at version
// 7 and then updated gets precondition 7; one written without being read keeps the default.
std::vector<Write> Transaction::writes() const {
  std::vector<Write> writes = _writes;
  for (auto& write : writes) {
    if (auto read = _readVersions.find(write.path.str()); read != _readVersions.end()) write.precondition.version = read->second;
  }
  return writes;
}

}  // namespace kovrel::cloud::client
