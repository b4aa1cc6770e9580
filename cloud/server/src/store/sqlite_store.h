#pragma once

// The embedded document store: one SQLite file in WAL mode; one writer thread that group-commits
// the queued commits in one transaction (one sync for the batch); a checkpoint thread that copies
// the WAL into the database file away from the writer; and a small pool of read connections for
// get and query, usable from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/document_store.h"

namespace kovrel::server {

class SqliteStore : public DocumentStore {
 public:
  static constexpr const char* kFileName = "documents.db";
  // Most commits that one transaction (one fsync) carries.
  static constexpr std::size_t kMaxBatch = 512;

  // Opens <dataDir>/documents.db, creating the folder and the file when missing. Throws
  // std::runtime_error with the file's name and SQLite's reason when it cannot.
  explicit SqliteStore(std::string dataDir);
  // Drains the commits already queued, then joins the writer.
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

 private:
  class Connection;
  class WriterView;

  struct PendingCommit {
    std::vector<cloud::Write> writes;
    CommitCheck check;
    CommitCallback done;
    // Filled by the writer: the refusal, or the result once the batch is durable.
    std::exception_ptr error;
    cloud::CommitResult result;
  };

  void writerLoop();
  void checkpointLoop();
  void afterWalCommit(int walFrames);
  void processBatch(std::vector<PendingCommit>& batch);
  void applyCommit(PendingCommit& commit);
  std::vector<cloud::DocumentChange> applyWrites(const std::vector<cloud::Write>& writes, cloud::Timestamp time,
                                                 std::int64_t version);
  std::unique_ptr<Connection> acquireReader();
  void releaseReader(std::unique_ptr<Connection> reader);

  std::string _file;
  std::unique_ptr<Connection> _writer;  // used by the writer thread only (and the constructor)

  // The writer thread's view of the sequence: the newest version and commit time handed out,
  // including those of the batch in progress.
  std::int64_t _lastVersion = 0;
  cloud::Timestamp _lastCommitTime;
  std::atomic<std::int64_t> _durableVersion{0};
  std::chrono::microseconds _lastSyncDuration{0};  // of the last batch's COMMIT

  std::mutex _readersMutex;
  std::vector<std::unique_ptr<Connection>> _idleReaders;

  std::mutex _queueMutex;
  std::condition_variable _wake;
  std::deque<PendingCommit> _queue;
  bool _stopping = false;
  std::size_t _wakeWriterAt = 1;  // queue length at which a commit wakes the waiting writer
  std::shared_ptr<const std::vector<CommitObserver>> _observers;

  std::unique_ptr<Connection> _checkpointer;  // used by the checkpoint thread only
  std::mutex _checkpointMutex;
  std::condition_variable _checkpointWake;
  bool _checkpointWanted = false;
  bool _checkpointRunning = false;
  bool _checkpointStopping = false;

  std::thread _checkpointThread;
  std::thread _writerThread;
};

}  // namespace kovrel::server
