#pragma once

// The document store: every document of the deployment, with commits that are atomic, durable
// when acknowledged and strictly ordered by their version.
//
// Implementations: SqliteStore (embedded, the default). A PostgreSQL store follows later behind the
// same interface.

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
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

  // Visits every stored document once, all from one snapshot, and answers the version that
  // snapshot reflects: for accounting that starts from the whole store and then follows the
  // commits after that version. The default visits nothing and answers currentVersion().
  virtual std::int64_t scanAll(const std::function<void(const cloud::Document&)>& visit) {
    (void)visit;
    return currentVersion();
  }

  // A read together with the version it reflects, taken as one: the result is the state after
  // exactly the commits up to `version`, none later. Live subscriptions start from these so that
  // their first change follows on without a gap or a repeat. The defaults bracket the read with
  // currentVersion() (retrying a few times while commits land) and answer the version from before
  // the read: exact only for a store whose commits become visible no earlier than
  // currentVersion() counts them, a lower bound otherwise, which the live hub tolerates (it skips
  // changes older than the documents it holds). A store whose reads can see a commit before
  // currentVersion() does (a batch between its COMMIT and the version's update) overrides both,
  // reading its own version record inside the read's transaction.
  //
  // `exact` says which of the two a read is: true for an override that reads its version inside
  // the read's own snapshot, false for the defaults.
  struct VersionedGet {
    std::optional<cloud::Document> document;
    std::int64_t version = 0;
    bool exact = true;
  };
  struct VersionedQuery {
    std::vector<cloud::Document> documents;
    std::int64_t version = 0;
    bool exact = true;
  };
  // A query's documents as read: each with its fields still in the store's encoding where the
  // store keeps one (store/stored_fields.h), beside those the query filters and orders by, so
  // that a reader who writes them out as text need not build them. A store without an encoding
  // of its own answers whole documents (the default, from queryVersioned()).
  struct StoredDocument {
    // Whole when `encoded` is empty; else its `fields` hold only the query's filter and order
    // fields, and `encoded` all of them.
    cloud::Document document;
    std::span<const std::uint8_t> encoded;
  };
  // Where the encoded fields of a read lie: copies of them in blocks, which never move; each block
  // twice the one before, from 16 KiB (a short read takes little) to 1 MiB.
  class StoredBytes {
   public:
    std::span<const std::uint8_t> keep(std::span<const std::uint8_t> bytes) {
      if (_blocks.empty() || _blocks.back().capacity() - _blocks.back().size() < bytes.size()) {
        const std::size_t block = kFirstBlock << std::min<std::size_t>(_blocks.size(), kDoublings);
        _blocks.emplace_back().reserve(std::max(block, bytes.size()));
      }
      auto& block = _blocks.back();
      const auto at = block.size();
      block.insert(block.end(), bytes.begin(), bytes.end());
      return std::span<const std::uint8_t>(block).subspan(at, bytes.size());
    }

   private:
    static constexpr std::size_t kFirstBlock = 16 << 10;
    static constexpr std::size_t kDoublings = 6;
    std::vector<std::vector<std::uint8_t>> _blocks;
  };
  struct StoredQuery {
    std::vector<StoredDocument> documents;  // in the query's result order
    StoredBytes bytes;                      // where the documents' `encoded` lie
    std::int64_t version = 0;
    bool exact = true;
  };
  virtual StoredQuery queryStored(const cloud::Query& query) {
    auto read = queryVersioned(query);
    StoredQuery result;
    result.documents.reserve(read.documents.size());
    for (auto& doc : read.documents) result.documents.push_back({std::move(doc), {}});
    result.version = read.version;
    result.exact = read.exact;
    return result;
  }

  virtual VersionedGet getVersioned(const cloud::Path& path) {
    return bracketed<VersionedGet>([&] { return get(path); });
  }
  virtual VersionedQuery queryVersioned(const cloud::Query& query) {
    return bracketed<VersionedQuery>([&] { return this->query(query); });
  }

 private:
  template <class Result, class Read>
  Result bracketed(Read read) {
    constexpr int kTries = 4;
    for (int attempt = 1;; ++attempt) {
      const std::int64_t before = currentVersion();
      auto value = read();
      if (currentVersion() == before || attempt == kTries) return Result{std::move(value), before, false};
    }
  }
};

// Awaits a commit from a coroutine and resumes on `executor`; a refusal is rethrown.
boost::asio::awaitable<cloud::CommitResult> commitAsync(DocumentStore& store, std::vector<cloud::Write> writes,
                                                        CommitCheck check = {});

}  // namespace kovrel::server
