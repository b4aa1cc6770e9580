#pragma once

// The live-subscription hub: the server side of `GET /v1/listen` (PROTOCOL.md, "Live
// subscriptions"). One hub serves every WebSocket connection of the process; each connection
// listens to documents and queries, gets a full snapshot first and then one snapshot of changes
// per commit that changes its result, in commit order.
//
// Subscriptions to the same target that show the same answer share one result, which keeps only
// what orders and dates each document (result.h); the documents a snapshot sends come from the
// commits and from reads of the store.
//
// Threads: connections call in on their transport strands; a few read threads read the store
// for new subscriptions and again for those that fell behind; the store's writer thread only
// queues each commit; one hub thread matches commits against the subscriptions and sends the
// snapshots. See hub.cpp for the invariants.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/caller.h"
#include "http/router.h"
#include "http/session_binding.h"
#include "http/websocket.h"
#include "kovrel/cloud/path.h"
#include "kovrel/cloud/query.h"
#include "rules/rules.h"
#include "store/document_store.h"

namespace kovrel::server::live {

// Who may listen to what, and how it is shown. The server takes it from its Rules; each check
// throws cloud::Error(permission-denied) to refuse.
struct ListenAccess {
  std::function<void(const Caller&, const cloud::Path&)> checkDocument;
  std::function<void(const Caller&, const cloud::Query&)> checkQuery;
  // Which documents the caller is shown in their public form, whether a query's result may hold
  // any, and that form (Rules::showsPublicForm, mayShowPublicForms, publicForm). Left empty,
  // every document is shown whole.
  std::function<bool(const Caller&, const cloud::Path&)> showsPublicForm = {};
  std::function<bool(const Caller&, const cloud::Query&)> mayShowPublicForms = {};
  std::function<cloud::Document(cloud::Document)> publicForm = {};

  static ListenAccess of(const Rules& rules) {
    return ListenAccess{
        [&rules](const Caller& caller, const cloud::Path& path) { rules.checkGet(caller, path); },
        [&rules](const Caller& caller, const cloud::Query& query) { rules.checkQuery(caller, query); },
        [&rules](const Caller& caller, const cloud::Path& path) { return rules.showsPublicForm(caller, path); },
        [&rules](const Caller& caller, const cloud::Query& query) { return rules.mayShowPublicForms(caller, query); },
        [](cloud::Document document) { return Rules::publicForm(std::move(document)); }};
  }
};

struct LiveOptions {
  // Open subscriptions one connection may hold; one more is refused with resource-exhausted.
  std::size_t maxSubscriptionsPerConnection = 1000;
  // A connection whose Outbox holds more than this of changes (full snapshots not counted) is
  // behind: its subscriptions stop getting changes until the queue drains, then each gets a full
  // snapshot of its current result.
  std::size_t lagBytes = 4 << 20;
  // A full snapshot is queued while the Outbox holds at most this much; otherwise its
  // subscription waits for the queue to drain and is read again then. So a socket that opens
  // many long results at once gets them one after the other, and the queue of one that reads
  // too slowly holds at most about this much and lagBytes, and one snapshot more.
  std::size_t snapshotBytes = 64 << 20;
  // A limited query keeps this many documents beyond its limit in memory (at least as many as
  // the limit when unset), so that documents leaving the result are replaced without a read.
  std::optional<std::int64_t> windowSlack;
  // Threads that read the store for new subscriptions and again for those that fell behind; 0
  // picks a few from the hardware's count.
  unsigned readThreads = 0;
  // Checks the token of an {"type": "auth"} message; without one such messages are accepted and
  // ignored (the connection keeps the caller its upgrade proved).
  http::Authenticator authenticator;
  // Binds each connection to its session; when the session ends, every subscription of the
  // connection gets an `unauthenticated` error and the connection closes. Without one, a
  // connection lasts as long as its socket.
  http::SessionBinder bindSession;
  // Serves each connection's commit messages; without it they are refused as of an unknown type.
  // A commit that arrives once the session has ended is refused with `unauthenticated`.
  http::CommitChannelFactory commits;
};

// What the hub holds, for tests and benchmarks.
struct LiveStats {
  std::size_t results = 0;        // shared results that subscriptions show
  std::size_t members = 0;        // subscriptions that show one
  std::size_t documents = 0;      // documents the results keep (their keys, see result.h)
};

class LiveHub {
 public:
  // Registers the hub as a commit observer of `store` (so it must be made before the server
  // serves) and starts the hub thread. `store` outlives the hub and every connection it accepted.
  LiveHub(DocumentStore& store, const Rules& rules, LiveOptions options = {})
      : LiveHub(store, ListenAccess::of(rules), std::move(options)) {}
  LiveHub(DocumentStore& store, ListenAccess access, LiveOptions options = {});
  // Stops the hub thread; connections still open get no more snapshots and their listens are
  // refused with unavailable.
  ~LiveHub();

  LiveHub(const LiveHub&) = delete;
  LiveHub& operator=(const LiveHub&) = delete;

  // What the transport calls for every upgraded connection.
  http::SocketAcceptor acceptor();

  // Waits until the hub has handled everything queued before the call (commits observed, listens
  // and their reads, drains): tests and the benchmark use it to know the snapshots are out.
  void sync();
  // Waits until the commit with `version` (or a later one) has been matched; false on time-out.
  bool waitForVersion(std::int64_t version, std::chrono::milliseconds timeout);
  // Counted on the hub thread, between two commits.
  LiveStats stats();

  class Core;

 private:
  std::shared_ptr<Core> _core;
};

}  // namespace kovrel::server::live
