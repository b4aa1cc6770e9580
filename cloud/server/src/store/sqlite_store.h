#pragma once

// The embedded document store: one SQLite file in WAL mode, and a pipeline of three threads for
// commits: the writer applies the queued commits to one transaction while the previous one is
// being synced, and commits it timed to end as that sync does; the sync thread makes it durable
// (one sync for the batch); the answer thread calls back its commits (a lone commit the writer
// syncs and answers itself). Besides, a checkpoint thread copies the WAL into the database file
// away from the writer, and a small pool of read connections serves get and query, usable from
// any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/document_store.h"

namespace kovrel::server {

struct WalFile;  // store/wal_write_buffer.h

class SqliteStore : public DocumentStore {
 public:
  static constexpr const char* kFileName = "documents.db";
  // Most commits that one transaction (one fsync) carries.
  static constexpr std::size_t kMaxBatch = 512;

  // Opens <dataDir>/documents.db, creating the folder and the file when missing. Throws
  // std::runtime_error with the file's name and SQLite's reason when it cannot.
  explicit SqliteStore(std::string dataDir);
  // Drains the commits already queued (each is answered), then joins its threads.
  ~SqliteStore() override;

  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  std::optional<cloud::Document> get(const cloud::Path& path) override;
  std::vector<cloud::Document> query(const cloud::Query& query) override;
  void commit(std::vector<cloud::Write> writes, CommitCheck check, CommitCallback done) override;
  void addObserver(CommitObserver observer) override;
  std::int64_t currentVersion() override;
  // Exact: the version is read from the store's own record in the same read transaction.
  VersionedGet getVersioned(const cloud::Path& path) override;
  VersionedQuery queryVersioned(const cloud::Query& query) override;
  // Exact, like queryVersioned(); the fields of each document stay in their stored encoding.
  StoredQuery queryStored(const cloud::Query& query) override;
  std::int64_t scanAll(const std::function<void(const cloud::Document&)>& visit) override;

 private:
  class Connection;
  class WriterView;

  struct PendingCommit {
    std::vector<cloud::Write> writes;
    // Per write, the stored encoding of its fields when they are its document's fields after
    // it (a set without sentinels), made by commit() on the committer's thread; else empty.
    std::vector<std::vector<std::uint8_t>> encoded;
    CommitCheck check;
    CommitCallback done;
    // Filled by the writer: the refusal, or the result once the batch is durable.
    std::exception_ptr error;
    cloud::CommitResult result;
  };

  // A batch on its way from the writer to the sync thread.
  struct Batch {
    std::vector<PendingCommit> commits;
    std::shared_ptr<const std::vector<CommitObserver>> observers;
    std::int64_t lastVersion = 0;  // the newest version of the batch, when it was committed
    bool committed = false;        // its transaction was committed (its COMMIT returned)
  };

  void writerLoop();
  void syncLoop();
  void answerLoop();
  void checkpointLoop();
  // Writes the database file's dirty pages to the disk a slice at a time (checkpoint thread).
  void writeBackInSlices(bool paced);
  void afterWalCommit(int walFrames);
  bool takeMore(Batch& batch);
  void processBatch(Batch& batch);
  void finishCheckpoint();
  void makeDurable(std::deque<Batch>& batches);
  void answer(std::deque<Batch>& batches);
  // Returns once a read that ended before the call reflects only durable commits.
  void awaitDurable(std::int64_t version);
  void awaitVisibleDurable() { awaitDurable(_visibleVersion.load()); }
  void applyCommit(PendingCommit& commit);
  // The commit's changes, read and applied but not stored; `lastWriteOf` gets, per change, the
  // write that gave its `after` (the one whose encoding it stores).
  std::vector<cloud::DocumentChange> applyWrites(PendingCommit& commit, cloud::Timestamp time, std::int64_t version,
                                                 std::vector<std::size_t>& lastWriteOf);
  void persistChanges(const PendingCommit& commit, const std::vector<cloud::DocumentChange>& changes,
                      const std::vector<std::size_t>& lastWriteOf);
  std::unique_ptr<Connection> acquireReader();
  void releaseReader(std::unique_ptr<Connection> reader);
  // Runs `read` on a reader within one snapshot and returns that snapshot's version, once it is
  // durable.
  template <class Read>
  std::int64_t readAtVersion(Read read);

  std::string _file;
  // A descriptor of the database file for the checkpoint thread's write-back; declared before
  // the connections so that it closes after them (closing a descriptor of the file drops the
  // process's POSIX locks on it, SQLite's included).
  struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
  };
  Descriptor _database;
  std::unique_ptr<Connection> _writer;  // used by the writer thread only (and the constructor)

  // The writer thread's view of the sequence: the newest version and commit time handed out,
  // including those of the batch in progress.
  std::int64_t _lastVersion = 0;
  cloud::Timestamp _lastCommitTime;
  bool _finishCheckpoint = false;  // set by afterWalCommit() for processBatch()
  WalFile* _wal = nullptr;         // the writer's WAL when its syncs are left to the sync thread
  // The running mean of a batch's COMMIT (writer thread only), for takeMore().
  std::chrono::steady_clock::duration _commitTime{0};

  // What readers may see and what is durable. A batch's versions become visible to reads inside
  // its COMMIT (the writer raises _visibleVersion just before) and durable once the sync thread
  // has synced it; reads wait for the second when they may have seen the first (awaitDurable()).
  std::atomic<std::int64_t> _visibleVersion{0};
  std::atomic<std::int64_t> _durableVersion{0};
  std::atomic<bool> _syncFailed{false};  // a deferred sync failed: nothing is durable any more
  std::mutex _durableMutex;
  std::condition_variable _durableChanged;

  // The hand-over from one thread of the pipeline to the next, in FIFO order.
  class BatchQueue {
   public:
    void push(Batch batch);
    void push(std::deque<Batch>& batches);  // moves them all
    // Every batch queued, once there is one; empty once close() was called and all are taken.
    // With `spin`, it first watches the queue for so long before it sleeps.
    std::deque<Batch> takeAll(std::chrono::microseconds spin = {});
    void close();  // the thread before is done

   private:
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Batch> _batches;
    std::atomic<bool> _filled{false};  // _batches is not empty, or close() was called
    bool _closed = false;
  };
  BatchQueue _unsynced;    // committed by the writer, waiting for the sync thread
  BatchQueue _unanswered;  // made durable (or refused), waiting for the answer thread

  std::mutex _readersMutex;
  std::vector<std::unique_ptr<Connection>> _idleReaders;

  std::mutex _queueMutex;
  std::condition_variable _wake;
  std::deque<PendingCommit> _queue;
  bool _stopping = false;
  std::size_t _wakeWriterAt = 1;  // queue length at which a commit wakes the waiting writer
  std::shared_ptr<const std::vector<CommitObserver>> _observers;
  // Batches the writer handed to the sync thread, those that thread has synced and those the
  // answer thread has answered: while the first two differ the sync thread is busy, and the
  // writer's open batch takes more commits.
  std::uint64_t _handedBatches = 0;  // the writer's own
  std::uint64_t _syncingBatches = 0;  // taken by the sync thread, synced or in its current sync
  std::uint64_t _syncedBatches = 0;
  std::uint64_t _answeredBatches = 0;
  // When the sync thread began its latest sync, and the running mean of a sync's duration.
  std::chrono::steady_clock::time_point _syncStarted;
  std::chrono::steady_clock::duration _syncTime{0};

  std::atomic<int> _walSyncing{0};  // syncs of the WAL in flight (makeDurable())
  std::atomic<std::uint64_t> _walSyncsEnded{0};
  std::unique_ptr<Connection> _checkpointer;  // used by the checkpoint thread only
  std::mutex _checkpointMutex;
  std::condition_variable _checkpointWake;
  bool _checkpointWanted = false;
  bool _checkpointRunning = false;
  bool _checkpointCopied = false;  // it copied the WAL; the writer finishes the checkpoint
  bool _checkpointStopping = false;

  std::thread _checkpointThread;
  std::thread _answerThread;
  std::thread _syncThread;
  std::thread _writerThread;
};

}  // namespace kovrel::server
