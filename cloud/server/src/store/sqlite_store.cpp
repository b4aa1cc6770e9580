// The embedded document store.
//
// Invariants (the writer thread is the only code that modifies the file):
//
//  1. The file holds exactly the effects of the commits acknowledged as durable, applied in
//     version order. processBatch() wraps a batch in one transaction and applyCommit() runs each
//     commit inside its own savepoint, rolling a refused commit back to it alone; no `done`
//     callback or observer runs before the batch's COMMIT has returned (writerLoop()).
//  2. Successful commits carry consecutive versions 1, 2, 3, ... across restarts; a refused commit
//     takes none, and a batch whose COMMIT fails gives its versions back. meta.version is the
//     newest version in the file: processBatch() writes it in the batch's own transaction.
//  3. Commit times strictly increase with versions, across restarts too (meta.commit_time keeps
//     the newest, so a clock stepping back cannot repeat a time): nextCommitTime().
//  4. Every commit's `done` is called exactly once; callbacks and observers run on the writer
//     thread in version order: writerLoop(), or commit() itself for a commit refused before it
//     was queued. The destructor returns only after every queued commit was answered.
//  5. No connection keeps a statement (and so a read transaction) open between calls: every
//     Statement is reset when it goes out of scope. So a read that starts after a commit was
//     acknowledged sees that commit.
//  6. A row's `parent`, `doc_id` and `collection_id` are the parts of its document's path
//     (persist()), so (parent, doc_id) finds one document, `parent` exactly the documents of a
//     collection and `collection_id` exactly those of a collection group.

#include "store/sqlite_store.h"

#include <pthread.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"
#include "store/wal_write_buffer.h"

namespace kovrel::server {

namespace {

using cloud::Document;
using cloud::DocumentChange;
using cloud::Error;
using cloud::Path;
using cloud::Timestamp;

// Every statement the store runs, prepared once per connection. None is ever built from values.
enum class Sql : std::size_t {
  Begin,
  BeginRead,
  Commit,
  Rollback,
  Savepoint,
  ReleaseSavepoint,
  RollbackToSavepoint,
  GetDocument,
  ListByParent,
  ListByCollectionId,
  UpsertDocument,
  DeleteDocument,
  GetMeta,
  SetMeta,
  Count,
};

constexpr std::array<const char*, static_cast<std::size_t>(Sql::Count)> kSql = {
    "BEGIN IMMEDIATE",
    "BEGIN DEFERRED",
    "COMMIT",
    "ROLLBACK",
    "SAVEPOINT one_commit",
    "RELEASE one_commit",
    "ROLLBACK TO one_commit",
    "SELECT parent, doc_id, data, create_time, update_time, version FROM documents"
    " WHERE parent = ?1 AND doc_id = ?2",
    "SELECT parent, doc_id, data, create_time, update_time, version FROM documents WHERE parent = ?1",
    "SELECT parent, doc_id, data, create_time, update_time, version FROM documents WHERE collection_id = ?1",
    "INSERT INTO documents(parent, doc_id, collection_id, data, create_time, update_time, version)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"
    " ON CONFLICT(parent, doc_id) DO UPDATE SET data = excluded.data, create_time = excluded.create_time,"
    " update_time = excluded.update_time, version = excluded.version",
    "DELETE FROM documents WHERE parent = ?1 AND doc_id = ?2",
    "SELECT value FROM meta WHERE key = ?1",
    "INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
};

// A document is found by (parent, doc_id): one index serves both the lookup of a path and the
// listing of a collection. Rows get increasing rowids, so a new document appends to the table
// and to the collection-group index, and a commit dirties few pages (fewer bytes per fsync).
static_assert(kSql.back() != nullptr, "every Sql has its statement");

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS documents("
    " row INTEGER PRIMARY KEY,"
    " parent TEXT NOT NULL,"          // the path of the document's collection
    " doc_id TEXT NOT NULL,"          // the last segment of the document's path
    " collection_id TEXT NOT NULL,"   // the last segment of `parent`, for collection-group queries
    " data BLOB NOT NULL,"            // MessagePack of the wire encoding of the fields
    " create_time INTEGER NOT NULL,"  // microseconds since the epoch
    " update_time INTEGER NOT NULL,"
    " version INTEGER NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS documents_by_path ON documents(parent, doc_id)",
    "CREATE INDEX IF NOT EXISTS documents_by_collection_id ON documents(collection_id)",
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID",
};

constexpr const char* kMetaVersion = "version";
constexpr const char* kMetaCommitTime = "commit_time";

// WAL lengths (in frames of about 4 KiB): from the first, the checkpoint thread copies frames
// into the database file; from the second, the writer finishes the checkpoint between two
// batches; from the third, it does so even while that thread is still busy.
constexpr int kCheckpointFrames = 1000;
constexpr int kFinishCheckpointFrames = 4000;
constexpr int kForcedCheckpointFrames = 20000;

// Longest a batch waits for committers that are about to come back (see writerLoop()).
constexpr std::chrono::microseconds kMaxCommitDelay{1000};

// Idle read connections kept for reuse; more may be open while many threads read at once.
constexpr std::size_t kMaxIdleReaders = 32;

// SQLITE_TRANSIENT without the old-style cast of its macro: SQLite copies the bound bytes.
const sqlite3_destructor_type kTransient = reinterpret_cast<sqlite3_destructor_type>(static_cast<std::intptr_t>(-1));

[[noreturn]] void failSql(sqlite3* db, std::string_view what) {
  std::string message = "Document store: " + std::string(what) + ": " + sqlite3_errmsg(db);
  if (int error = sqlite3_system_errno(db)) message += " (errno " + std::to_string(error) + ")";
  throw Error(cloud::code::kInternal, message);
}

// A prepared statement in use; it is reset and its bindings cleared when the guard goes, which
// ends any read transaction it held.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : _db(db), _stmt(stmt) {}
  ~Statement() {
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, std::string_view text) {
    check(sqlite3_bind_text64(_stmt, index, text.data(), text.size(), kTransient, SQLITE_UTF8), "bind");
  }
  void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(_stmt, index, value), "bind"); }
  void bind(int index, std::span<const std::uint8_t> bytes) {
    check(sqlite3_bind_blob64(_stmt, index, bytes.data(), bytes.size(), kTransient), "bind");
  }

  // True when a row is ready, false when the statement is done.
  bool step() {
    int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    failSql(_db, sqlite3_sql(_stmt));
  }
  void run() {
    while (step()) {
    }
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(_stmt, column); }
  std::string_view text(int column) const {
    const auto* data = sqlite3_column_text(_stmt, column);
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(_stmt, column));
    return data ? std::string_view(reinterpret_cast<const char*>(data), size) : std::string_view();
  }
  std::span<const std::uint8_t> blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(_stmt, column));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(_stmt, column));
    return data ? std::span<const std::uint8_t>(data, size) : std::span<const std::uint8_t>();
  }

 private:
  void check(int rc, std::string_view what) const {
    if (rc != SQLITE_OK) failSql(_db, what);
  }

  sqlite3* _db;
  sqlite3_stmt* _stmt;
};

std::vector<std::uint8_t> encodeFields(const cloud::Map& fields) {
  // The wire codec first: it is what keeps integers, doubles and the tagged kinds distinct.
  return nlohmann::json::to_msgpack(cloud::wire::encodeFields(fields));
}

cloud::Map decodeFields(std::span<const std::uint8_t> bytes, std::string_view path) {
  try {
    return cloud::wire::decodeFields(nlohmann::json::from_msgpack(bytes.begin(), bytes.end()));
  } catch (const std::exception& e) {
    throw Error(cloud::code::kInternal,
                "Document store: the stored fields of " + std::string(path) + " cannot be read: " + e.what());
  }
}

// Columns: parent, doc_id, data, create_time, update_time, version.
Document readDocument(const Statement& row) {
  Document doc;
  std::string path(row.text(0));
  path += '/';
  path += row.text(1);
  doc.path = Path::parse(path);
  doc.fields = decodeFields(row.blob(2), path);
  doc.createTime = Timestamp{row.integer(3)};
  doc.updateTime = Timestamp{row.integer(4)};
  doc.version = row.integer(5);
  return doc;
}

Timestamp nextCommitTime(Timestamp last) {
  auto now = Timestamp::now();
  return now > last ? now : Timestamp{last.micros + 1};
}

Error asCommitError(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const Error& e) {
    return e;
  } catch (const std::exception& e) {
    return Error(cloud::code::kInternal, std::string("The commit failed: ") + e.what());
  } catch (...) {
    return Error(cloud::code::kInternal, "The commit failed.");
  }
}

}  // namespace

// One SQLite connection with its statement cache. A connection is used by one thread at a time.
class SqliteStore::Connection {
 public:
  enum class Role { Writer, Reader };

  Connection(const std::string& file, Role role) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (role == Role::Writer ? SQLITE_OPEN_CREATE : 0);
    // Only the writer writes the WAL, so only it needs the buffering VFS.
    const char* vfs = role == Role::Writer ? walWriteBufferVfs() : nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &_db, flags, vfs);
    if (rc != SQLITE_OK) {
      std::string reason = _db ? sqlite3_errmsg(_db) : sqlite3_errstr(rc);
      sqlite3_close(_db);
      throw std::runtime_error("cannot open the document store " + file + ": " + reason);
    }
    sqlite3_extended_result_codes(_db, 1);
    // Readers wait out the short moments when WAL recovery or a checkpoint holds a lock.
    sqlite3_busy_timeout(_db, 5000);
  }

  ~Connection() {
    for (auto* stmt : _cache) sqlite3_finalize(stmt);
    sqlite3_close(_db);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return _db; }

  Statement statement(Sql which) {
    auto& slot = _cache[static_cast<std::size_t>(which)];
    if (!slot) {
      const char* sql = kSql[static_cast<std::size_t>(which)];
      if (sqlite3_prepare_v3(_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
        slot = nullptr;
        failSql(_db, sql);
      }
    }
    return Statement(_db, slot);
  }

  void run(Sql which) { statement(which).run(); }

  // Runs a fixed statement once (set-up pragmas and schema); returns its first text column.
  std::string runOnce(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(_db, sql, -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      failSql(_db, sql);
    }
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owner(raw, &sqlite3_finalize);
    Statement stmt(_db, raw);  // reset before `owner` finalizes it
    std::string first;
    if (stmt.step()) {
      first = stmt.text(0);
      stmt.run();
    }
    return first;
  }

  bool inTransaction() const { return sqlite3_get_autocommit(_db) == 0; }

  // Runs `read` inside one read transaction, so that everything it reads is one snapshot.
  template <class Read>
  void inSnapshot(Read read) {
    run(Sql::BeginRead);
    try {
      read();
      run(Sql::Commit);
    } catch (...) {
      if (inTransaction()) {
        try {
          run(Sql::Rollback);
        } catch (const std::exception&) {
          // The read failed already; that is the error to report.
        }
      }
      throw;
    }
  }

  std::optional<Document> get(const Path& path) {
    auto parent = path.parent();
    auto stmt = statement(Sql::GetDocument);
    stmt.bind(1, parent.str());
    stmt.bind(2, path.id());
    if (!stmt.step()) return std::nullopt;
    return readDocument(stmt);
  }

  std::vector<Document> query(const cloud::Query& query) {
    auto stmt = statement(query.collectionGroup ? Sql::ListByCollectionId : Sql::ListByParent);
    stmt.bind(1, query.collectionGroup ? std::string_view(*query.collectionGroup) : query.collection.str());
    std::vector<Document> docs;
    while (stmt.step()) docs.push_back(readDocument(stmt));
    return query.apply(std::move(docs));
  }

  std::int64_t meta(const char* key) {
    auto stmt = statement(Sql::GetMeta);
    stmt.bind(1, key);
    return stmt.step() ? stmt.integer(0) : 0;
  }

  void setMeta(const char* key, std::int64_t value) {
    auto stmt = statement(Sql::SetMeta);
    stmt.bind(1, key);
    stmt.bind(2, value);
    stmt.run();
  }

  // Writes a document's new state (or its absence) into the open transaction.
  void persist(const DocumentChange& change) {
    if (change.after) {
      const auto& doc = *change.after;
      auto data = encodeFields(doc.fields);
      auto parent = change.path.parent();
      auto stmt = statement(Sql::UpsertDocument);
      stmt.bind(1, parent.str());
      stmt.bind(2, change.path.id());
      stmt.bind(3, change.path.collectionId());
      stmt.bind(4, std::span<const std::uint8_t>(data));
      stmt.bind(5, doc.createTime.micros);
      stmt.bind(6, doc.updateTime.micros);
      stmt.bind(7, doc.version);
      stmt.run();
    } else if (change.before) {
      auto parent = change.path.parent();
      auto stmt = statement(Sql::DeleteDocument);
      stmt.bind(1, parent.str());
      stmt.bind(2, change.path.id());
      stmt.run();
    }
  }

 private:
  sqlite3* _db = nullptr;
  std::array<sqlite3_stmt*, static_cast<std::size_t>(Sql::Count)> _cache{};
};

// What a commit check reads: the writer's open transaction, the commit's own writes included.
class SqliteStore::WriterView : public ReadView {
 public:
  explicit WriterView(Connection& writer) : _writer(writer) {}

  std::optional<Document> get(const Path& path) override {
    if (!path.isDocument()) return std::nullopt;
    return _writer.get(path);
  }
  std::vector<Document> query(const cloud::Query& query) override { return _writer.query(query); }

 private:
  Connection& _writer;
};

SqliteStore::SqliteStore(std::string dataDir)
    : _file((std::filesystem::path(dataDir) / kFileName).string()),
      _observers(std::make_shared<const std::vector<CommitObserver>>()) {
  try {
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    if (ec) throw std::runtime_error("cannot create the folder " + dataDir + ": " + ec.message());

    _writer = std::make_unique<Connection>(_file, Connection::Role::Writer);
    auto mode = _writer->runOnce("PRAGMA journal_mode=WAL");
    if (mode != "wal") throw std::runtime_error("the file system does not allow WAL mode (journal mode " + mode + ")");
    // Every acknowledged commit must survive a power cut: the WAL is synced at each COMMIT.
    _writer->runOnce("PRAGMA synchronous=FULL");
    _writer->runOnce("PRAGMA cache_size=-32768");
    // Checkpoints run on their own thread, so that copying pages into the database file does not
    // stall commits; the writer only finishes what that thread has done (afterWalCommit()).
    sqlite3_wal_hook(
        _writer->db(),
        [](void* self, sqlite3*, const char*, int walFrames) {
          static_cast<SqliteStore*>(self)->afterWalCommit(walFrames);
          return SQLITE_OK;
        },
        this);
    for (const char* sql : kSchema) _writer->runOnce(sql);

    _lastVersion = _writer->meta(kMetaVersion);
    _lastCommitTime = Timestamp{_writer->meta(kMetaCommitTime)};
    _durableVersion = _lastVersion;

    releaseReader(acquireReader());  // fail now, not at the first read, when readers cannot open
    _checkpointer = std::make_unique<Connection>(_file, Connection::Role::Reader);
  } catch (const std::runtime_error& e) {
    std::string message = e.what();
    if (message.starts_with("cannot open the document store")) throw;
    throw std::runtime_error("cannot open the document store " + _file + ": " + message);
  }
  _checkpointThread = std::thread([this] { checkpointLoop(); });
  _writerThread = std::thread([this] { writerLoop(); });
}

SqliteStore::~SqliteStore() {
  {
    std::lock_guard lock(_queueMutex);
    _stopping = true;
  }
  _wake.notify_all();
  if (_writerThread.joinable()) _writerThread.join();
  {
    std::lock_guard lock(_checkpointMutex);
    _checkpointStopping = true;
  }
  _checkpointWake.notify_all();
  if (_checkpointThread.joinable()) _checkpointThread.join();
}

std::unique_ptr<SqliteStore::Connection> SqliteStore::acquireReader() {
  {
    std::lock_guard lock(_readersMutex);
    if (!_idleReaders.empty()) {
      auto reader = std::move(_idleReaders.back());
      _idleReaders.pop_back();
      return reader;
    }
  }
  auto reader = std::make_unique<Connection>(_file, Connection::Role::Reader);
  reader->runOnce("PRAGMA query_only=1");
  return reader;
}

void SqliteStore::releaseReader(std::unique_ptr<Connection> reader) {
  std::lock_guard lock(_readersMutex);
  if (_idleReaders.size() < kMaxIdleReaders) _idleReaders.push_back(std::move(reader));
}

std::optional<Document> SqliteStore::get(const Path& path) {
  if (!path.isDocument()) throw Error(cloud::code::kInvalidArgument, "'" + path.str() + "' is not a document path.");
  auto reader = acquireReader();
  auto doc = reader->get(path);
  releaseReader(std::move(reader));
  return doc;
}

std::vector<Document> SqliteStore::query(const cloud::Query& query) {
  query.validate();
  auto reader = acquireReader();
  auto docs = reader->query(query);
  releaseReader(std::move(reader));
  return docs;
}

DocumentStore::VersionedGet SqliteStore::getVersioned(const Path& path) {
  if (!path.isDocument()) throw Error(cloud::code::kInvalidArgument, "'" + path.str() + "' is not a document path.");
  auto reader = acquireReader();
  VersionedGet result;
  reader->inSnapshot([&] {
    result.version = reader->meta(kMetaVersion);
    result.document = reader->get(path);
  });
  releaseReader(std::move(reader));
  return result;
}

DocumentStore::VersionedQuery SqliteStore::queryVersioned(const cloud::Query& query) {
  query.validate();
  auto reader = acquireReader();
  VersionedQuery result;
  reader->inSnapshot([&] {
    result.version = reader->meta(kMetaVersion);
    result.documents = reader->query(query);
  });
  releaseReader(std::move(reader));
  return result;
}

void SqliteStore::commit(std::vector<cloud::Write> writes, CommitCheck check, CommitCallback done) {
  std::exception_ptr refusal;
  try {
    cloud::validateWrites(writes);
  } catch (...) {
    refusal = std::current_exception();
  }
  if (!refusal) {
    std::unique_lock lock(_queueMutex);
    if (!_stopping) {
      _queue.push_back(PendingCommit{std::move(writes), std::move(check), std::move(done), nullptr, {}});
      bool wake = _queue.size() >= _wakeWriterAt;
      lock.unlock();
      if (wake) _wake.notify_one();
      return;
    }
    refusal = std::make_exception_ptr(Error(cloud::code::kUnavailable, "The document store is closing."));
  }
  if (done) done(refusal, {});
}

void SqliteStore::addObserver(CommitObserver observer) {
  std::lock_guard lock(_queueMutex);
  auto observers = std::make_shared<std::vector<CommitObserver>>(*_observers);
  observers->push_back(std::move(observer));
  _observers = std::move(observers);
}

std::int64_t SqliteStore::currentVersion() { return _durableVersion.load(); }

void SqliteStore::writerLoop() {
  pthread_setname_np(pthread_self(), "store-writer");
  std::vector<PendingCommit> batch;
  batch.reserve(kMaxBatch);
  // Commits that were in or behind the last batch: the committers likely to come back.
  std::size_t expected = 0;
  for (;;) {
    std::shared_ptr<const std::vector<CommitObserver>> observers;
    {
      std::unique_lock lock(_queueMutex);
      _wakeWriterAt = 1;
      _wake.wait(lock, [this] { return !_queue.empty() || _stopping; });
      if (_queue.empty()) break;  // stopping, and every queued commit is done
      // Committers that commit again as soon as they are answered would otherwise split into two
      // halves that alternate, each paying a whole sync; waiting a little for those just answered
      // keeps them in one batch. The wait is at most about one sync, and none after a batch of
      // one (a lone committer).
      if (expected > 1 && _queue.size() < expected && !_stopping) {
        _wakeWriterAt = std::min(expected, kMaxBatch);
        _wake.wait_for(lock, std::min(_lastSyncDuration, kMaxCommitDelay),
                       [this] { return _queue.size() >= _wakeWriterAt || _stopping; });
      }
      _wakeWriterAt = std::numeric_limits<std::size_t>::max();  // busy: nobody needs to wake it
      while (!_queue.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(_queue.front()));
        _queue.pop_front();
      }
      observers = _observers;
    }

    processBatch(batch);
    {
      std::lock_guard lock(_queueMutex);
      expected = batch.size() + _queue.size();
    }

    for (auto& commit : batch) {
      if (!commit.error) {
        for (const auto& observer : *observers) {
          try {
            observer(commit.result);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "document store: a commit observer failed: %s\n", e.what());
          } catch (...) {
            std::fprintf(stderr, "document store: a commit observer failed\n");
          }
        }
      }
      if (!commit.done) continue;
      try {
        commit.done(commit.error, commit.error ? cloud::CommitResult{} : std::move(commit.result));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "document store: a commit callback failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "document store: a commit callback failed\n");
      }
    }
    batch.clear();
  }
}

// Called by SQLite on the writer thread after each COMMIT with the WAL's length in frames.
void SqliteStore::afterWalCommit(int walFrames) {
  if (walFrames < kCheckpointFrames) return;
  bool finishHere;
  {
    std::lock_guard lock(_checkpointMutex);
    // The checkpoint thread copies frames while commits go on, but it can never catch up with
    // them; only a checkpoint between two transactions lets the next one start the WAL over.
    // The writer does that once the WAL is long, copying just what that thread has not yet.
    finishHere = walFrames >= kForcedCheckpointFrames || (walFrames >= kFinishCheckpointFrames && !_checkpointRunning);
    if (!finishHere && !_checkpointRunning) _checkpointWanted = true;
  }
  if (finishHere) {
    sqlite3_wal_checkpoint_v2(_writer->db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else {
    _checkpointWake.notify_one();
  }
}

void SqliteStore::checkpointLoop() {
  pthread_setname_np(pthread_self(), "store-checkpoint");
  for (;;) {
    {
      std::unique_lock lock(_checkpointMutex);
      _checkpointWake.wait(lock, [this] { return _checkpointWanted || _checkpointStopping; });
      if (_checkpointStopping) return;
      _checkpointWanted = false;
      _checkpointRunning = true;
    }
    int rc = sqlite3_wal_checkpoint_v2(_checkpointer->db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      std::fprintf(stderr, "document store: checkpoint failed: %s\n", sqlite3_errmsg(_checkpointer->db()));
    }
    std::lock_guard lock(_checkpointMutex);
    _checkpointRunning = false;
  }
}

void SqliteStore::processBatch(std::vector<PendingCommit>& batch) {
  const auto firstVersion = _lastVersion;
  const auto firstTime = _lastCommitTime;
  try {
    _writer->run(Sql::Begin);
    for (auto& commit : batch) applyCommit(commit);
    if (_lastVersion != firstVersion) {
      _writer->setMeta(kMetaVersion, _lastVersion);
      _writer->setMeta(kMetaCommitTime, _lastCommitTime.micros);
    }
    const auto syncStart = std::chrono::steady_clock::now();
    _writer->run(Sql::Commit);  // the batch's one sync
    _lastSyncDuration =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - syncStart);
    _durableVersion = _lastVersion;
  } catch (const std::exception& e) {
    // The transaction as a whole is lost (I/O error, full disk): nothing of the batch is durable.
    if (_writer->inTransaction()) {
      try {
        _writer->run(Sql::Rollback);
      } catch (const std::exception&) {
        // The connection rolls back by itself when the statement cannot; nothing more to do here.
      }
    }
    std::fprintf(stderr, "document store: a batch of %zu commits failed: %s\n", batch.size(), e.what());
    auto lost = std::make_exception_ptr(
        Error(cloud::code::kUnavailable, std::string("The commit could not be made durable: ") + e.what()));
    for (auto& commit : batch) {
      if (!commit.error) commit.error = lost;
    }
    _lastVersion = firstVersion;
    _lastCommitTime = firstTime;
  }
}

// Applies one commit inside its own savepoint; a refusal rolls back this commit alone.
void SqliteStore::applyCommit(PendingCommit& commit) {
  const auto version = _lastVersion + 1;
  const auto time = nextCommitTime(_lastCommitTime);
  _writer->run(Sql::Savepoint);
  try {
    auto changes = applyWrites(commit.writes, time, version);
    if (commit.check) {
      WriterView view(*_writer);
      commit.check(changes, view);
    }
    _writer->run(Sql::ReleaseSavepoint);
    _lastVersion = version;
    _lastCommitTime = time;
    commit.result = cloud::CommitResult{version, time, std::move(changes)};
  } catch (...) {
    commit.error = std::make_exception_ptr(asCommitError(std::current_exception()));
    // Some SQLite failures end the whole transaction; then the batch cannot go on.
    if (!_writer->inTransaction()) throw std::runtime_error("the transaction was rolled back by SQLite");
    _writer->run(Sql::RollbackToSavepoint);
    _writer->run(Sql::ReleaseSavepoint);
  }
}

std::vector<DocumentChange> SqliteStore::applyWrites(const std::vector<cloud::Write>& writes, Timestamp time,
                                                     std::int64_t version) {
  std::vector<DocumentChange> changes;
  changes.reserve(writes.size());
  // A path written twice in one commit yields one change: before the commit, after its last write.
  // Most commits hold a write or two, where a scan is cheaper than a map.
  constexpr std::size_t kScanLimit = 16;
  std::unordered_map<std::string_view, std::size_t> changeOf;
  auto earlierChange = [&](const Path& path) -> DocumentChange* {
    if (writes.size() <= kScanLimit) {
      for (auto& change : changes) {
        if (change.path == path) return &change;
      }
      return nullptr;
    }
    auto it = changeOf.find(path.str());
    return it == changeOf.end() ? nullptr : &changes[it->second];
  };
  for (const auto& write : writes) {
    if (auto* change = earlierChange(write.path)) {
      change->after = cloud::applyWrite(write, change->after, time, version);
      continue;
    }
    auto before = _writer->get(write.path);
    auto after = cloud::applyWrite(write, before, time, version);
    if (writes.size() > kScanLimit) changeOf.emplace(write.path.str(), changes.size());
    changes.push_back(DocumentChange{write.path, std::move(before), std::move(after)});
  }
  for (const auto& change : changes) _writer->persist(change);
  return changes;
}

}  // namespace kovrel::server
