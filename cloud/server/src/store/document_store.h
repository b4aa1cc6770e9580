#pragma once

// The document store: every document of the deployment, with commits that are atomic, durable
// when acknowledged and strictly ordered by their version.
//
// Implementations: SqliteStore (embedded, the default). A PostgreSQL store follows later behind the
// same interface.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "kovrel/cloud/document.h"
#include "kovrel/cloud/query.h"
#include "kovrel/cloud/write.h"

namespace kovrel::server {

// What a commit check may read: the state inside the commit's transaction, with the commit's
// earlier writes already applied.
class ReadView {
 public:
  virtual ~ReadView() = default;
  virtual std::optional<cloud::Document> get(const cloud::Path& path) = 0;
  virtual std::vector<cloud::Document> query(const cloud::Query& query) = 0;
};

// Runs inside the commit's transaction after the writes are applied and before anything is made
// durable; throwing cloud::Error refuses the whole commit (nothing of it is written). This is
// where rules that depend on stored state are decided atomically.
using CommitCheck = std::function<void(const std::vector<cloud::DocumentChange>& changes, ReadView& view)>;

using CommitCallback = std::function<void(std::exception_ptr error, cloud::CommitResult result)>;

// Called after every commit, in commit order, once it is durable.
using CommitObserver = std::function<void(const cloud::CommitResult& result)>;

class DocumentStore {
 public:
  virtual ~DocumentStore() = default;

  // Reads see every commit acknowledged before they start. Thread-safe.
  virtual std::optional<cloud::Document> get(const cloud::Path& path) = 0;
  virtual std::vector<cloud::Document> query(const cloud::Query& query) = 0;

  // Queues a commit. `done` is called exactly once, on a store thread, after the commit is
  // durable or refused (with a cloud::Error). Thread-safe.
  virtual void commit(std::vector<cloud::Write> writes, CommitCheck check, CommitCallback done) = 0;

  // Observers are registered before the server starts serving.
  virtual void addObserver(CommitObserver observer) = 0;

  // The version of the newest durable commit.
  virtual std::int64_t currentVersion() = 0;
};

// Awaits a commit from a coroutine and resumes on `executor`; a refusal is rethrown.
boost::asio::awaitable<cloud::CommitResult> commitAsync(DocumentStore& store, std::vector<cloud::Write> writes,
                                                        CommitCheck check = {});

}  // namespace kovrel::server
