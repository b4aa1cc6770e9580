// The embedded document store.
//
// Invariants (the writer thread is the only code that modifies the file):
//
//  1. The file holds exactly the effects of the commits acknowledged as durable, applied in
//     version order, plus those of the batches still on their way to their sync. processBatch()
//     wraps a batch in one transaction; applyCommit() stores nothing of a commit its writes
//     refuse, and runs one with a check inside its own savepoint, rolling it back to that alone
//     when the check refuses (a failure while storing one without fails the whole batch,
//     processBatch() rolling the transaction back); no `done` callback or observer runs
//     before the batch is durable: the sync thread passes a batch on to the answer thread only
//     after its COMMIT has returned and, when the writer's WAL syncs are put off, after its own
//     syncWal() returned (syncLoop()).
//  2. Successful commits carry consecutive versions 1, 2, 3, ... across restarts; a refused commit
//     takes none, and a batch whose COMMIT fails gives its versions back. meta.version is the
//     newest version in the file: processBatch() writes it in the batch's own transaction.
//  3. Commit times strictly increase with versions, across restarts too (meta.commit_time keeps
//     the newest, so a clock stepping back cannot repeat a time): nextCommitTime().
//  4. Every commit's `done` is called exactly once; callbacks and observers run in version order
//     on the answer thread (batches pass writer, sync and answer thread in FIFO queues), or on
//     the writer for a batch that finds the pipeline empty (writerLoop()): answer(), or commit()
//     itself for a commit refused before it was queued. The destructor returns only after every
//     queued commit was answered.
//  5. No connection keeps a statement (and so a read transaction) open between calls: every use
//     of a statement is an sqlite::Run, which resets it when it goes out of scope. So a read
//     that starts after a commit was acknowledged sees that commit.
//  6. A row's `parent`, `doc_id` and `collection_id` are the parts of its document's path
//     (persist()), so (collection_id, parent, doc_id) finds one document, (collection_id,
//     parent) exactly the documents of a collection and `collection_id` exactly those of a
//     collection group.
//  7. No read returns what is not durable. The writer's transactions become visible to reads
//     inside COMMIT, possibly before their sync: _visibleVersion is raised before the COMMIT
//     (processBatch()), _durableVersion after the sync (syncLoop()), and every read, once done,
//     waits until what it may have seen is durable (awaitDurable()). A failed sync leaves
//     everything after it undurable for good: reads that would wait and all later commits are
//     refused (fail-stop, as the file's state beyond the last good sync is unknown).

#include "store/sqlite_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/gathered_posts.h"
#include "common/sqlite.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"
#include "store/stored_fields.h"
#include "store/wal_write_buffer.h"

namespace kovrel::server {

namespace {

using cloud::Document;
using cloud::DocumentChange;
using cloud::Error;
using cloud::Path;
using cloud::Timestamp;
using StoredDocument = DocumentStore::StoredDocument;
using StoredBytes = DocumentStore::StoredBytes;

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
  ListAll,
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
    " WHERE collection_id = ?1 AND parent = ?2 AND doc_id = ?3",
    "SELECT parent, doc_id, data, create_time, update_time, version FROM documents"
    " WHERE row IN (SELECT row FROM documents WHERE collection_id = ?1 AND parent = ?2)",
    "SELECT parent, doc_id, data, create_time, update_time, version FROM documents"
    " WHERE row IN (SELECT row FROM documents WHERE collection_id = ?1)",
    "INSERT INTO documents(collection_id, parent, doc_id, data, create_time, update_time, version)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"
    " ON CONFLICT(collection_id, parent, doc_id) DO UPDATE SET data = excluded.data,"
    " create_time = excluded.create_time, update_time = excluded.update_time, version = excluded.version",
    "DELETE FROM documents WHERE collection_id = ?1 AND parent = ?2 AND doc_id = ?3",
    "SELECT parent, doc_id, data, create_time, update_time, version FROM documents",
    "SELECT value FROM meta WHERE key = ?1",
    "INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
};

// One index, (collection_id, parent, doc_id), serves the lookup of a path, the listing of a
// collection and that of a collection group (its prefixes); `collection_id` is a function of
// `parent`, so the index is unique on a path. Rows get increasing rowids, so a new document
// appends to the table and dirties one index page besides: a second index would dirty a
// second page per commit, and every dirty page is written to the WAL and synced once more.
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
    "CREATE UNIQUE INDEX IF NOT EXISTS documents_by_key ON documents(collection_id, parent, doc_id)",
    // The two indexes of earlier files, which documents_by_key replaces.
    "DROP INDEX IF EXISTS documents_by_path",
    "DROP INDEX IF EXISTS documents_by_collection_id",
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID",
};

constexpr const char* kMetaVersion = "version";
constexpr const char* kMetaCommitTime = "commit_time";

// Pages of the database file, smaller than SQLite's default of 4 KiB: a chat message dirties an
// index leaf of its room besides the table's last page, and every dirty page goes to the WAL and
// through its sync. A page size applies to new files only; older ones keep theirs.
constexpr const char* kPageSizePragma = "PRAGMA page_size=2048";

// WAL lengths in frames (pages): from the first, the checkpoint thread copies the WAL into the
// database file, and the writer then finishes the checkpoint between two batches; from the
// second, the writer does so even while that thread is still busy. The writer's part takes 4 to
// 9 ms on a virtual disk however little it copies, most of it the sync of the database file
// that ends it, and commits wait meanwhile. 128,000 frames (256 MiB at 2 KiB pages) make that
// about once in four seconds at 10,000 chat messages a second, rare enough to stay out of the
// 99th percentile of a commit's latency (32,000 put it there, once a second), and a page that
// many commits change, such as a room's newest index leaf, goes to the database file once per
// checkpoint. A reader that misses its page cache probes the WAL's index once per 4,096 frames
// not yet copied, so a long WAL costs reads little.
constexpr int kCheckpointFrames = 128000;
constexpr int kForcedCheckpointFrames = 5 * kCheckpointFrames;
// The checkpoint thread's passes over the WAL: at most so many, and none more once a pass had no
// more than so many frames to copy.
constexpr int kCheckpointPasses = 4;
constexpr int kCheckpointCaughtUpFrames = 256;

// The checkpoint thread writes the database file's dirty pages back this much at a time, each
// slice started once no sync of the WAL is in flight (after the first pass of a checkpoint, once
// one has ended since the slice before), or after waiting so long for that (at full speed the
// syncs follow each other closely, and the checkpoint must keep up; while commits pause, the
// slices go on at this pace). The thread looks again after each poll.
constexpr off_t kWriteBackSlice = 256 << 10;
constexpr auto kWriteBackPatience = std::chrono::microseconds(1500);
constexpr auto kWriteBackPoll = std::chrono::microseconds(20);
// A slice that takes no longer than this found nothing to write.
constexpr auto kCleanSlice = std::chrono::microseconds(50);

// The running means of a sync's and a COMMIT's durations weigh the newest by 1/kDurationWeight.
constexpr int kDurationWeight = 8;

// How long the sync thread watches for the writer's next batch before it sleeps. The writer
// times its COMMIT to end as the sync before ends, so the next batch mostly comes within a
// COMMIT's length; waking a sleeping thread takes 20 to 300 microseconds on a busy machine,
// during which the disk would idle.
constexpr auto kSyncHandOverSpin = std::chrono::microseconds(300);

// Idle read connections kept for reuse; more may be open while many threads read at once.
constexpr std::size_t kMaxIdleReaders = 32;

using sqlite::Run;

std::vector<std::uint8_t> encodeFields(const cloud::Map& fields) {
  // The wire codec first: it is what keeps integers, doubles and the tagged kinds distinct.
  return nlohmann::json::to_msgpack(cloud::wire::encodeFields(fields));
}

// What persist() would store for a write's document when its fields are the write's: a set
// without sentinels. Empty otherwise (an encoding never is).
std::vector<std::uint8_t> encodeAhead(const cloud::Write& write) {
  return cloud::writesFieldsVerbatim(write) ? encodeFields(write.fields) : std::vector<std::uint8_t>();
}

// Columns: parent, doc_id, data, create_time, update_time, version.
Document readDocument(const Run& row) {
  Document doc;
  std::string path(row.text(0));
  path += '/';
  path += row.text(1);
  doc.path = Path::parse(path);
  doc.fields = decodeStoredFields(row.blob(2), path);
  doc.createTime = Timestamp{row.integer(3)};
  doc.updateTime = Timestamp{row.integer(4)};
  doc.version = row.integer(5);
  return doc;
}

// The top-level fields a query reads (its filters' and its order's), once each.
std::vector<std::string> fieldsReadBy(const cloud::Query& query) {
  std::vector<std::string> names;
  const auto add = [&](const std::string& fieldPath) {
    auto name = cloud::splitFieldPath(fieldPath).front();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };
  for (const auto& filter : query.filters) add(filter.field);
  if (query.orderBy) add(query.orderBy->field);
  return names;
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

  // Only the writer writes the WAL, so only it needs the buffering VFS. Readers wait out the short
  // moments when WAL recovery or a checkpoint holds a lock (the busy timeout).
  Connection(const std::string& file, Role role)
      : _db(file, sqlite::Options{.name = "Document store",
                                  .create = role == Role::Writer,
                                  .vfs = role == Role::Writer ? walWriteBufferVfs() : nullptr}) {}

  sqlite3* db() const { return _db.handle(); }
  sqlite::Database& database() { return _db; }

  Run statement(Sql which) {
    auto& slot = _cache[static_cast<std::size_t>(which)];
    if (!slot.prepared()) slot = sqlite::Statement(_db, kSql[static_cast<std::size_t>(which)]);
    return Run(slot);
  }

  void run(Sql which) { statement(which).execute(); }

  // Runs a fixed statement once (set-up pragmas and schema); returns its first text column.
  std::string runOnce(const char* sql) { return _db.firstText(sql); }

  bool inTransaction() const { return _db.inTransaction(); }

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
    auto stmt = statement(Sql::GetDocument);
    stmt.bind(1, path.collectionId());
    stmt.bind(2, path.parentText());
    stmt.bind(3, path.id());
    if (!stmt.next()) return std::nullopt;
    return readDocument(stmt);
  }

  // The rows of a query's collection, or of its collection group: the statement, then its binding.
  static Sql listingOf(const cloud::Query& query) {
    return query.collectionGroup ? Sql::ListByCollectionId : Sql::ListByParent;
  }
  static void bindListing(Run& stmt, const cloud::Query& query) {
    if (query.collectionGroup) {
      stmt.bind(1, std::string_view(*query.collectionGroup));
    } else {
      stmt.bind(1, query.collection.id());
      stmt.bind(2, query.collection.str());
    }
  }

  std::vector<Document> query(const cloud::Query& query) {
    auto stmt = statement(listingOf(query));
    bindListing(stmt, query);
    std::vector<Document> docs;
    while (stmt.next()) docs.push_back(readDocument(stmt));
    return query.apply(std::move(docs));
  }

  // query() with the fields left encoded (DocumentStore::queryStored()), kept in `bytes`.
  std::vector<StoredDocument> queryStored(const cloud::Query& query, StoredBytes& bytes) {
    const auto names = fieldsReadBy(query);
    auto stmt = statement(listingOf(query));
    bindListing(stmt, query);
    // A deque: rows stay where they are read (a document is not small to move).
    std::deque<StoredDocument> read;
    std::string path;
    while (stmt.next()) {
      StoredDocument& row = read.emplace_back();
      Document& doc = row.document;
      if (query.collectionGroup) {
        path.assign(stmt.text(0));
        path += '/';
        path += stmt.text(1);
        doc.path = Path::parse(path);
      } else {
        doc.path = query.collection.child(stmt.text(1));  // the row's parent is the collection
      }
      const auto blob = stmt.blob(2);
      if (auto fields = readStoredFields(blob, names)) {
        doc.fields = std::move(*fields);
        row.encoded = bytes.keep(blob);
      } else {
        doc.fields = decodeStoredFields(blob, doc.path.str());  // the long way, or its error
      }
      doc.createTime = Timestamp{stmt.integer(3)};
      doc.updateTime = Timestamp{stmt.integer(4)};
      doc.version = stmt.integer(5);
    }
    std::vector<const Document*> docs;
    docs.reserve(read.size());
    for (const auto& row : read) docs.push_back(&row.document);
    const auto kept = query.select(docs);
    std::vector<StoredDocument> out;
    out.reserve(kept.size());
    for (const auto i : kept) out.push_back(std::move(read[i]));
    return out;
  }

  void scanAll(const std::function<void(const Document&)>& visit) {
    auto stmt = statement(Sql::ListAll);
    while (stmt.next()) visit(readDocument(stmt));
  }

  std::int64_t meta(const char* key) {
    auto stmt = statement(Sql::GetMeta);
    stmt.bind(1, key);
    return stmt.next() ? stmt.integer(0) : 0;
  }

  void setMeta(const char* key, std::int64_t value) {
    auto stmt = statement(Sql::SetMeta);
    stmt.bind(1, key);
    stmt.bind(2, value);
    stmt.execute();
  }

  // Writes a document's new state (or its absence) into the open transaction. `encoded`, when not
  // empty, is the encoding of the new state's fields.
  void persist(const DocumentChange& change, std::span<const std::uint8_t> encoded = {}) {
    if (change.after) {
      const auto& doc = *change.after;
      std::vector<std::uint8_t> data;
      if (encoded.empty()) {
        data = encodeFields(doc.fields);
        encoded = data;
      }
      auto stmt = statement(Sql::UpsertDocument);
      stmt.bind(1, change.path.collectionId());
      stmt.bind(2, change.path.parentText());
      stmt.bind(3, change.path.id());
      stmt.bind(4, encoded);
      stmt.bind(5, doc.createTime.micros);
      stmt.bind(6, doc.updateTime.micros);
      stmt.bind(7, doc.version);
      stmt.execute();
    } else if (change.before) {
      auto stmt = statement(Sql::DeleteDocument);
      stmt.bind(1, change.path.collectionId());
      stmt.bind(2, change.path.parentText());
      stmt.bind(3, change.path.id());
      stmt.execute();
    }
  }

 private:
  sqlite::Database _db;
  // Prepared on first use; declared after _db, so finalised before the connection closes.
  std::array<sqlite::Statement, static_cast<std::size_t>(Sql::Count)> _cache;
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
    _writer->runOnce(kPageSizePragma);  // before WAL mode, which fixes it
    // Every acknowledged commit must survive a power cut: the WAL is synced at each COMMIT.
    _writer->database().useDurableWal();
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
    _visibleVersion = _lastVersion;
    _durableVersion = _lastVersion;
    // The WAL is open now. Without a handle to sync it from the sync thread, COMMIT syncs it.
    _wal = walFileOf(_writer->db());

    _database.fd = ::open(_file.c_str(), O_RDONLY | O_CLOEXEC);  // without one, a checkpoint syncs all at once
    releaseReader(acquireReader());  // fail now, not at the first read, when readers cannot open
    _checkpointer = std::make_unique<Connection>(_file, Connection::Role::Reader);
    // A checkpoint syncs the WAL before it copies frames into the database file, which makes the
    // frames whose sync the writer put off durable first (wal_write_buffer.h).
    _checkpointer->runOnce("PRAGMA synchronous=FULL");
  } catch (const std::runtime_error& e) {
    // Whichever step failed, the message names the file.
    std::string message = e.what();
    if (message.find(_file) != std::string::npos) throw;
    throw std::runtime_error("cannot open the document store " + _file + ": " + message);
  }
  _checkpointThread = std::thread([this] { checkpointLoop(); });
  _answerThread = std::thread([this] { answerLoop(); });
  _syncThread = std::thread([this] { syncLoop(); });
  _writerThread = std::thread([this] { writerLoop(); });
}

SqliteStore::Descriptor::~Descriptor() {
  if (fd >= 0) ::close(fd);
}

SqliteStore::~SqliteStore() {
  {
    std::lock_guard lock(_queueMutex);
    _stopping = true;
  }
  _wake.notify_all();
  if (_writerThread.joinable()) _writerThread.join();
  // Each thread of the pipeline ends once the one before it has, having passed everything on.
  if (_syncThread.joinable()) _syncThread.join();
  if (_answerThread.joinable()) _answerThread.join();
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
  reader->runOnce("PRAGMA cache_size=-64");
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
  awaitVisibleDurable();
  return doc;
}

std::vector<Document> SqliteStore::query(const cloud::Query& query) {
  query.validate();
  auto reader = acquireReader();
  auto docs = reader->query(query);
  releaseReader(std::move(reader));
  awaitVisibleDurable();
  return docs;
}

template <class Read>
std::int64_t SqliteStore::readAtVersion(Read read) {
  auto reader = acquireReader();
  std::int64_t version = 0;
  reader->inSnapshot([&] {
    version = reader->meta(kMetaVersion);
    read(*reader);
  });
  releaseReader(std::move(reader));
  awaitDurable(version);
  return version;
}

DocumentStore::VersionedGet SqliteStore::getVersioned(const Path& path) {
  if (!path.isDocument()) throw Error(cloud::code::kInvalidArgument, "'" + path.str() + "' is not a document path.");
  VersionedGet result;
  result.version = readAtVersion([&](Connection& reader) { result.document = reader.get(path); });
  return result;
}

std::int64_t SqliteStore::scanAll(const std::function<void(const Document&)>& visit) {
  return readAtVersion([&](Connection& reader) { reader.scanAll(visit); });
}

DocumentStore::VersionedQuery SqliteStore::queryVersioned(const cloud::Query& query) {
  query.validate();
  VersionedQuery result;
  result.version = readAtVersion([&](Connection& reader) { result.documents = reader.query(query); });
  return result;
}

DocumentStore::StoredQuery SqliteStore::queryStored(const cloud::Query& query) {
  query.validate();
  StoredQuery result;
  result.version =
      readAtVersion([&](Connection& reader) { result.documents = reader.queryStored(query, result.bytes); });
  return result;
}

void SqliteStore::commit(std::vector<cloud::Write> writes, CommitCheck check, CommitCallback done) {
  std::exception_ptr refusal;
  try {
    cloud::validateWrites(writes);
  } catch (...) {
    refusal = std::current_exception();
  }
  // Encoding on the committer's thread takes that work off the writer's.
  std::vector<std::vector<std::uint8_t>> encoded;
  if (!refusal) {
    try {
      encoded.reserve(writes.size());
      for (const auto& write : writes) encoded.push_back(encodeAhead(write));
    } catch (...) {
      refusal = std::current_exception();
    }
  }
  if (!refusal) {
    std::unique_lock lock(_queueMutex);
    if (!_stopping) {
      _queue.push_back(
          PendingCommit{std::move(writes), std::move(encoded), std::move(check), std::move(done), nullptr, {}});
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

void SqliteStore::awaitDurable(std::int64_t version) {
  if (_durableVersion.load() >= version) return;
  std::unique_lock lock(_durableMutex);
  // A version that is no longer visible belongs to a batch whose COMMIT failed: nothing of it
  // was ever readable.
  _durableChanged.wait(lock, [&] {
    return _durableVersion.load() >= version || _visibleVersion.load() < version || _syncFailed.load();
  });
  if (_durableVersion.load() < version && _visibleVersion.load() >= version) {
    throw Error(cloud::code::kUnavailable, "The document store cannot make its commits durable.");
  }
}

void SqliteStore::writerLoop() {
  pthread_setname_np(pthread_self(), "store-writer");
  // takeMore() times COMMITs to the microsecond; the default slack lets a timed wait end up to
  // 50 microseconds late.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(_queueMutex);
      _wakeWriterAt = 1;
      _wake.wait(lock, [this] { return !_queue.empty() || _stopping; });
      if (_queue.empty()) break;  // stopping, and every queued commit is done
      _wakeWriterAt = std::numeric_limits<std::size_t>::max();  // busy: nobody needs to wake it
      while (!_queue.empty() && batch.commits.size() < kMaxBatch) {
        batch.commits.push_back(std::move(_queue.front()));
        _queue.pop_front();
      }
      batch.observers = _observers;
    }

    processBatch(batch);
    bool alone;
    {
      std::lock_guard lock(_queueMutex);
      // One commit, nothing ahead in the pipeline and nothing behind: a lone committer, whose
      // latency the two hand-overs between threads would make. The writer syncs and answers it
      // itself, in order, since everything handed over before is answered. (Not a larger batch:
      // committers that all wait in it would keep the store from pipelining at all.)
      alone = batch.commits.size() == 1 && _queue.empty() && _syncedBatches == _handedBatches &&
              _answeredBatches == _handedBatches;
      if (!alone) ++_handedBatches;  // first, so that the sync thread never counts more synced than handed
    }
    if (alone) {
      std::deque<Batch> batches;
      batches.push_back(std::move(batch));
      makeDurable(batches);
      answer(batches);
    } else {
      _unsynced.push(std::move(batch));
    }
    finishCheckpoint();
  }
  _unsynced.close();
}

// Called by processBatch() between commits of its open transaction. While the sync thread is
// busy with the previous batch this one could not be synced anyway, so it waits for commits and
// takes them in; it returns true once the transaction should be committed: the sync thread is
// ready (then the batch takes what is queued and goes), its sync is about to end, or the store
// is stopping. "About to end" is judged from the durations so far, so that this COMMIT ends as
// that sync does and the next sync starts at once: committing only after the sync would leave
// the disk idle for the length of a COMMIT per batch. It applies only while no other batch waits
// for the sync thread.
bool SqliteStore::takeMore(Batch& batch) {
  std::unique_lock lock(_queueMutex);
  _wakeWriterAt = 1;
  // Due also while commits keep coming: the batch that waits for the sync thread is committed in
  // time for that sync's end even when its committers never let the queue run dry (a closed loop
  // of many), rather than only once that sync has ended.
  const auto dueAt = [this] { return _syncStarted + _syncTime - _commitTime; };
  bool due = _syncedBatches != _handedBatches && _syncingBatches == _handedBatches &&
             std::chrono::steady_clock::now() >= dueAt();
  while (_queue.empty() && _syncedBatches != _handedBatches && !_stopping && !due) {
    if (_syncingBatches == _handedBatches) {
      due = _wake.wait_until(lock, dueAt()) == std::cv_status::timeout;
    } else {
      _wake.wait(lock);
    }
  }
  _wakeWriterAt = std::numeric_limits<std::size_t>::max();
  while (!_queue.empty() && batch.commits.size() < kMaxBatch) {
    batch.commits.push_back(std::move(_queue.front()));
    _queue.pop_front();
  }
  return due || _syncedBatches == _handedBatches || _stopping;
}

void SqliteStore::syncLoop() {
  pthread_setname_np(pthread_self(), "store-sync");
  for (;;) {
    auto batches = _unsynced.takeAll(kSyncHandOverSpin);
    if (batches.empty()) break;  // the writer is done, and so is everything it committed
    const auto count = batches.size();
    const auto started = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(_queueMutex);
      _syncingBatches += count;
      _syncStarted = started;
    }
    _wake.notify_one();  // the writer may time its open batch's COMMIT by this sync now
    makeDurable(batches);
    const auto took = std::chrono::steady_clock::now() - started;
    _unanswered.push(batches);
    {
      std::lock_guard lock(_queueMutex);
      _syncedBatches += count;
      _syncTime += (took - _syncTime) / kDurationWeight;
    }
    _wake.notify_one();  // the writer may commit its open batch now
  }
  _unanswered.close();
}

// One sync for every batch committed meanwhile: it covers what they wrote.
void SqliteStore::makeDurable(std::deque<Batch>& batches) {
  std::optional<std::int64_t> newest;
  for (const auto& batch : batches) {
    if (batch.committed) newest = batch.lastVersion;
  }
  if (!newest) return;
  int error = 0;
  if (_wal && !_syncFailed) {
    _walSyncing.fetch_add(1);
    error = syncWal(_wal);
    _walSyncing.fetch_sub(1);
    _walSyncsEnded.fetch_add(1);
  }
  if (error || _syncFailed) {
    if (error) std::fprintf(stderr, "document store: syncing the WAL failed: %s\n", std::strerror(error));
    auto lost = std::make_exception_ptr(
        Error(cloud::code::kUnavailable,
              "The commit could not be made durable: " + std::string(std::strerror(error ? error : EIO))));
    for (auto& batch : batches) {
      for (auto& commit : batch.commits) {
        if (batch.committed && !commit.error) commit.error = lost;
      }
    }
    std::lock_guard lock(_durableMutex);
    _syncFailed = true;
  } else {
    std::lock_guard lock(_durableMutex);
    _durableVersion = *newest;
  }
  _durableChanged.notify_all();
}

void SqliteStore::answerLoop() {
  pthread_setname_np(pthread_self(), "store-answer");
  for (;;) {
    auto batches = _unanswered.takeAll();
    if (batches.empty()) break;
    answer(batches);
    std::lock_guard lock(_queueMutex);
    _answeredBatches += batches.size();
  }
}

void SqliteStore::BatchQueue::push(Batch batch) {
  {
    std::lock_guard lock(_mutex);
    _batches.push_back(std::move(batch));
    _filled.store(true, std::memory_order_release);
  }
  _wake.notify_one();
}

void SqliteStore::BatchQueue::push(std::deque<Batch>& batches) {
  {
    std::lock_guard lock(_mutex);
    for (auto& batch : batches) _batches.push_back(std::move(batch));
    _filled.store(true, std::memory_order_release);
  }
  _wake.notify_one();
}

std::deque<SqliteStore::Batch> SqliteStore::BatchQueue::takeAll(std::chrono::microseconds spin) {
  if (spin.count() > 0 && !_filled.load(std::memory_order_acquire)) {
    const auto until = std::chrono::steady_clock::now() + spin;
    while (!_filled.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
  std::unique_lock lock(_mutex);
  _wake.wait(lock, [this] { return !_batches.empty() || _closed; });
  _filled.store(_closed, std::memory_order_relaxed);
  return std::exchange(_batches, {});
}

void SqliteStore::BatchQueue::close() {
  {
    std::lock_guard lock(_mutex);
    _closed = true;
    _filled.store(true, std::memory_order_release);
  }
  _wake.notify_one();
}

// Observers first, then callbacks, each in commit order. Both wake other threads (the live hub,
// the committers' io threads): calls in a row let one wake-up serve many commits.
void SqliteStore::answer(std::deque<Batch>& batches) {
  for (auto& batch : batches) {
    for (auto& commit : batch.commits) {
      if (commit.error) continue;
      for (const auto& observer : *batch.observers) {
        try {
          observer(commit.result);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "document store: a commit observer failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "document store: a commit observer failed\n");
        }
      }
    }
  }
  GatheredPosts gathered;
  for (auto& batch : batches) {
    for (auto& commit : batch.commits) {
      if (!commit.done) continue;
      try {
        commit.done(commit.error, commit.error ? cloud::CommitResult{} : std::move(commit.result));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "document store: a commit callback failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "document store: a commit callback failed\n");
      }
    }
  }
}

// Called by SQLite on the writer thread after each COMMIT with the WAL's length in frames.
//
// The checkpoint thread copies frames while commits go on, but it can never catch up with them;
// only a checkpoint between two transactions lets the next one start the WAL over. So once the
// WAL is long, that thread copies it and syncs the database file, and the writer then copies
// what was committed meanwhile. The thread is not woken for every commit in between: its syncs
// slow down the WAL syncs that commits wait for.
void SqliteStore::afterWalCommit(int walFrames) {
  if (walFrames < kCheckpointFrames) return;
  bool finishHere = false;
  {
    std::lock_guard lock(_checkpointMutex);
    if (_checkpointRunning) {
      finishHere = walFrames >= kForcedCheckpointFrames;
    } else if (_checkpointCopied) {
      finishHere = true;
    } else {
      _checkpointWanted = true;
    }
    if (finishHere) _checkpointCopied = false;
  }
  if (finishHere) {
    _finishCheckpoint = true;  // after the COMMIT, with the WAL's syncs no longer put off
  } else {
    _checkpointWake.notify_one();
  }
}

// Writes the file's dirty pages to the disk a slice at a time, each waited for before the next.
// A checkpoint leaves megabytes of them, and one sync of the whole file keeps the disk busy for
// 10 ms or more, which the WAL's syncs, and so the commits, wait behind; a slice delays them by
// far less. The sync that follows then finds little left to write.
//
// The disk serves the WAL's sync first: the commits waiting on it are acknowledged sooner, and
// the slice follows within microseconds. Yet a WAL sync also flushes the disk's cache, and with
// it every slice written since the sync before: slices written back to back made each WAL sync
// of a checkpoint's first pass, which writes tens of megabytes, take 2.5 to 5 ms instead of 0.6.
// So that pass (`paced`) writes one slice per WAL sync. The later passes write little, and
// quickly: what is committed meanwhile is left for the writer, whose part holds commits up.
void SqliteStore::writeBackInSlices(bool paced) {
  const int fd = _database.fd;
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) return;
  constexpr unsigned kFlags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  bool wrote = true;  // the slice before had pages to write (or there was none)
  for (off_t at = 0; at < status.st_size; at += kWriteBackSlice) {
    // Most of a large file is clean, and its slices return at once: those wait for nothing.
    if (wrote) {
      const auto giveUp = std::chrono::steady_clock::now() + kWriteBackPatience;
      const auto syncsBefore = _walSyncsEnded.load();
      const auto logBusy = [&] { return _walSyncing.load() > 0 || (paced && _walSyncsEnded.load() == syncsBefore); };
      while (logBusy() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(kWriteBackPoll);
    }
    const auto began = std::chrono::steady_clock::now();
    if (::sync_file_range(fd, at, kWriteBackSlice, kFlags) != 0) return;  // the sync below does it all
    wrote = std::chrono::steady_clock::now() - began > kCleanSlice;
  }
}

void SqliteStore::checkpointLoop() {
  pthread_setname_np(pthread_self(), "store-checkpoint");
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // kWriteBackPoll is a few tens of microseconds
  for (;;) {
    {
      std::unique_lock lock(_checkpointMutex);
      _checkpointWake.wait(lock, [this] { return _checkpointWanted || _checkpointStopping; });
      if (_checkpointStopping) return;
      _checkpointWanted = false;
      _checkpointRunning = true;
    }
    // Each pass copies what was committed during the one before, less and less, so that the
    // writer's own pass between two batches is short.
    int copiedBefore = 0;
    for (int pass = 0; pass < kCheckpointPasses; ++pass) {
      int copied = 0;  // frames of the WAL in the database file after this pass
      int rc = sqlite3_wal_checkpoint_v2(_checkpointer->db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, &copied);
      if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        std::fprintf(stderr, "document store: checkpoint failed: %s\n", sqlite3_errmsg(_checkpointer->db()));
        break;
      }
      writeBackInSlices(pass == 0);
      if (rc == SQLITE_BUSY || copied - copiedBefore <= kCheckpointCaughtUpFrames) break;
      copiedBefore = copied;
    }
    // A checkpoint that leaves frames behind does not sync the database file: the writer's would
    // sync all these pages, while every commit waits. Synced here, it finds few left.
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(_checkpointer->db(), "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
        file->pMethods) {
      if (file->pMethods->xSync(file, SQLITE_SYNC_NORMAL) != SQLITE_OK) {
        std::fprintf(stderr, "document store: cannot sync the database file after a checkpoint\n");
      }
    }
    std::lock_guard lock(_checkpointMutex);
    _checkpointRunning = false;
    _checkpointCopied = true;
  }
}

void SqliteStore::processBatch(Batch& batch) {
  if (_syncFailed) {
    auto refusal = std::make_exception_ptr(
        Error(cloud::code::kUnavailable, "The document store cannot make its commits durable."));
    for (auto& commit : batch.commits) commit.error = refusal;
    return;
  }
  const auto firstVersion = _lastVersion;
  const auto firstTime = _lastCommitTime;
  try {
    _writer->run(Sql::Begin);
    // An operator's command (set-key) may have committed from its own process since the last
    // batch: go on from its version, so that versions keep growing and no two commits share one.
    if (const auto stored = _writer->meta(kMetaVersion); stored > _lastVersion) _lastVersion = stored;
    std::size_t applied = 0;
    for (bool last = false;;) {
      for (; applied < batch.commits.size(); ++applied) applyCommit(batch.commits[applied]);
      if (last || batch.commits.size() >= kMaxBatch) break;
      last = takeMore(batch);
    }
    if (_lastVersion != firstVersion) {
      _writer->setMeta(kMetaVersion, _lastVersion);
      _writer->setMeta(kMetaCommitTime, _lastCommitTime.micros);
    }
    _visibleVersion = _lastVersion;  // before the COMMIT makes it so (invariant 7)
    // The batch's one sync, or with a WAL handle only its writes: the sync thread syncs.
    if (_wal) deferWalSyncs(_wal, true);
    const auto committing = std::chrono::steady_clock::now();
    try {
      _writer->run(Sql::Commit);
    } catch (...) {
      if (_wal) deferWalSyncs(_wal, false);
      throw;
    }
    if (_wal) deferWalSyncs(_wal, false);
    _commitTime += (std::chrono::steady_clock::now() - committing - _commitTime) / kDurationWeight;
    batch.committed = true;
    batch.lastVersion = _lastVersion;
  } catch (const std::exception& e) {
    // The transaction as a whole is lost (I/O error, full disk): nothing of the batch is durable.
    if (_writer->inTransaction()) {
      try {
        _writer->run(Sql::Rollback);
      } catch (const std::exception&) {
        // The connection rolls back by itself when the statement cannot; nothing more to do here.
      }
    }
    std::fprintf(stderr, "document store: a batch of %zu commits failed: %s\n", batch.commits.size(), e.what());
    auto lost = std::make_exception_ptr(
        Error(cloud::code::kUnavailable, std::string("The commit could not be made durable: ") + e.what()));
    for (auto& commit : batch.commits) {
      if (!commit.error) commit.error = lost;
    }
    _lastVersion = firstVersion;
    _lastCommitTime = firstTime;
    {
      std::lock_guard lock(_durableMutex);
      _visibleVersion = firstVersion;
    }
    _durableChanged.notify_all();
  }
}

// Copies what the checkpoint thread left into the database file, when it is done, so that the
// next batch starts the WAL over. Called after the batch before went on to its sync, which
// therefore does not wait for this.
void SqliteStore::finishCheckpoint() {
  if (_finishCheckpoint) {
    _finishCheckpoint = false;
    sqlite3_wal_checkpoint_v2(_writer->db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
}

// Applies one commit; a refusal undoes this commit alone. Its writes refuse it before anything is
// stored (applyWrites() stores nothing), its check after: only a commit with a check needs a
// savepoint to roll back to. Without one, a failure while storing fails the whole batch.
void SqliteStore::applyCommit(PendingCommit& commit) {
  const auto version = _lastVersion + 1;
  const auto time = nextCommitTime(_lastCommitTime);
  const auto refuse = [&] {
    commit.error = std::make_exception_ptr(asCommitError(std::current_exception()));
    // Some SQLite failures end the whole transaction; then the batch cannot go on.
    if (!_writer->inTransaction()) throw std::runtime_error("the transaction was rolled back by SQLite");
  };
  std::vector<std::size_t> lastWriteOf;
  std::vector<DocumentChange> changes;
  try {
    changes = applyWrites(commit, time, version, lastWriteOf);
  } catch (...) {
    refuse();
    return;
  }
  if (commit.check) {
    _writer->run(Sql::Savepoint);
    try {
      persistChanges(commit, changes, lastWriteOf);
      WriterView view(*_writer);
      commit.check(changes, view);
      _writer->run(Sql::ReleaseSavepoint);
    } catch (...) {
      refuse();
      _writer->run(Sql::RollbackToSavepoint);
      _writer->run(Sql::ReleaseSavepoint);
      return;
    }
  } else {
    persistChanges(commit, changes, lastWriteOf);
  }
  _lastVersion = version;
  _lastCommitTime = time;
  commit.result = cloud::CommitResult{version, time, std::move(changes)};
}

std::vector<DocumentChange> SqliteStore::applyWrites(PendingCommit& commit, Timestamp time, std::int64_t version,
                                                     std::vector<std::size_t>& lastWriteOf) {
  // Each write is applied once, so the documents may take its fields.
  auto& writes = commit.writes;
  std::vector<DocumentChange> changes;
  changes.reserve(writes.size());
  lastWriteOf.reserve(writes.size());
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
  for (std::size_t i = 0; i < writes.size(); ++i) {
    auto& write = writes[i];
    if (auto* change = earlierChange(write.path)) {
      change->after = cloud::applyWrite(std::move(write), change->after, time, version);
      lastWriteOf[static_cast<std::size_t>(change - changes.data())] = i;
      continue;
    }
    if (writes.size() > kScanLimit) changeOf.emplace(write.path.str(), changes.size());
    lastWriteOf.push_back(i);
    auto& change = changes.emplace_back(DocumentChange{write.path, _writer->get(write.path), std::nullopt});
    change.after = cloud::applyWrite(std::move(write), change.before, time, version);
  }
  return changes;
}

void SqliteStore::persistChanges(const PendingCommit& commit, const std::vector<DocumentChange>& changes,
                                 const std::vector<std::size_t>& lastWriteOf) {
  for (std::size_t c = 0; c < changes.size(); ++c) _writer->persist(changes[c], commit.encoded[lastWriteOf[c]]);
}

}  // namespace kovrel::server
