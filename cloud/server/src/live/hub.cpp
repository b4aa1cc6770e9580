// The live-subscription hub.
//
// Invariants (what always holds, and the function that keeps it):
//
//  1. Commit order. The store's writer thread only queues each commit (Core::observe()); the hub
//     thread matches them one at a time in that order (Core::run()), and every snapshot is made
//     and sent on the hub thread. So each subscription's snapshots leave in commit order.
//
//  2. No gap and no repeat between a listen's first read and its first change. A subscription
//     is put in the index (Core::index()) before its first read starts (Connection::listen()).
//     Every commit the hub thread matches from then on reaches it: while the read is in flight
//     the subscription is pending and the commit goes to its backlog (Core::processCommit()).
//     The read comes with the version it reflects (DocumentStore::getVersioned/queryVersioned);
//     Core::activate() folds the backlog's commits above that version into the result, and from
//     then on the subscription takes only commits above its `version` (processCommit()). A commit
//     matched before the subscription was indexed was durable before the read began, so the read
//     reflects it. A store whose version is only a lower bound makes the hub see some commits
//     twice: the results skip a change older than the document they hold, or one that restates
//     it (DocumentResult::apply(), QueryResult::apply()).
//
//  3. A subscription's result is its target's result at its `version`: a query keeps the first
//     documents of its ordered result (the window, see result.h), refilled from the store when
//     it runs short (Core::applyCommit(), which moves `version` to the read's).
//
//  4. The changes of a snapshot, applied in order, turn the previous result into the new one:
//     each change is emitted as the result applies it, with indexes in the list as it stands
//     then (QueryResult::apply(), diffInto()).
//
//  5. The index lock is held only to add or remove a subscription (listen, unlisten, close) and
//     to find those a commit touches (processCommit()); never while reading the store, building a
//     text or sending. Sends go through the connection's Outbox, which queues; the transport
//     hands over the sends of one pass of the hub thread together, one post per io thread, in
//     the order they were made (GatheredPosts in Core::run()).
//
//  6. Nothing is sent for a subscription after its unlisten or its error: cancelling and the
//     last look before a send both happen under the connection's send lock (Connection::send(),
//     Connection::end(), Connection::fail()). That orders what reaches the Outbox; on the wire,
//     an error that the connection's own strand sends (Connection::receive(), say for a listen id
//     already in use) may overtake a snapshot of that id still held for the hub's pass (see 5),
//     which the client drops, since the error ended the id for it.
//
//  7. Falling behind loses nothing. A connection whose Outbox holds more than lagBytes is
//     lagging; each of its subscriptions that changes meanwhile becomes stale, keeps its result
//     current and sends nothing (Core::deliver()); the first drain after that sends every stale
//     one a full snapshot of its result (Connection::drained() -> Core::resync()). A drain that
//     came before the flag was raised is caught by Connection::markLagging() looking at the
//     queue once more.
//
//  8. A connection owns its subscriptions; the index holds weak references and the hub thread
//     strong ones only while it works on them. Unlisten, error and close take a subscription out
//     of the index (Connection::end(), Connection::closed()).

#include "live/hub.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/gathered_posts.h"
#include "kovrel/cloud/error.h"
#include "kovrel/cloud/wire.h"
#include "live/messages.h"
#include "live/result.h"

namespace kovrel::server::live {

namespace {

using cloud::Error;
using Json = cloud::wire::Json;
namespace code = cloud::code;

constexpr const char* kTypeListen = "listen";
constexpr const char* kTypeUnlisten = "unlisten";
constexpr const char* kTypeAuth = "auth";

// A commit as the hub thread holds it, with each change's new state made into an Entry once
// and shared by every subscription it reaches.
class CommitEvent {
 public:
  explicit CommitEvent(const cloud::CommitResult& result) : _result(result), _entries(result.changes.size()) {}

  std::int64_t version() const { return _result.version; }
  const std::vector<cloud::DocumentChange>& changes() const { return _result.changes; }

  // Hub thread only.
  EntryPtr after(std::size_t index) {
    auto& change = _result.changes[index];
    if (!_entries[index] && change.after) _entries[index] = std::make_shared<const Entry>(std::move(*change.after));
    return _entries[index];
  }

 private:
  cloud::CommitResult _result;
  std::vector<EntryPtr> _entries;
};

struct BacklogItem {
  std::shared_ptr<CommitEvent> commit;
  std::vector<std::uint32_t> changes;  // the commit's changes that touch the subscription
};

// What a read of a subscription's target found, and the version it reflects.
struct Read {
  std::int64_t version = 0;
  EntryPtr document;
  std::vector<EntryPtr> window;
};

std::string parentKey(const std::string& documentPath) { return documentPath.substr(0, documentPath.rfind('/')); }

// How a listen's documents are shown to `caller`: null when every one of them is shown whole.
std::shared_ptr<const Showing> showingFor(const ListenAccess& access, const Caller& caller,
                                          const std::optional<cloud::Path>& document,
                                          const std::optional<cloud::Query>& query) {
  if (!access.publicForm || !access.showsPublicForm) return nullptr;
  const bool some = document ? access.showsPublicForm(caller, *document)
                             : access.mayShowPublicForms && access.mayShowPublicForms(caller, *query);
  if (!some) return nullptr;
  return std::make_shared<const Showing>(Showing{
      [isPublic = access.showsPublicForm, caller](const cloud::Path& path) { return isPublic(caller, path); },
      access.publicForm});
}

}  // namespace

class Connection;

// One listen of one connection. Its id and target never change; the fields below "hub thread
// only" are touched by the hub thread alone, from the moment the subscription is indexed.
struct Subscription {
  Subscription(std::int64_t listenId, std::weak_ptr<Connection> owner, std::optional<cloud::Path> path,
               std::optional<cloud::Query> listenQuery, std::int64_t slack)
      : id(listenId), connection(std::move(owner)), document(std::move(path)) {
    if (listenQuery) queryResult.emplace(std::move(*listenQuery), slack);
  }

  const std::int64_t id;
  const std::weak_ptr<Connection> connection;
  const std::optional<cloud::Path> document;  // set for a live document, else queryResult is
  std::atomic<bool> cancelled{false};         // changed under the connection's send lock
  // How the caller is shown the documents (null: whole); set before the subscription is indexed.
  std::shared_ptr<const Showing> showing;

  // Hub thread only (queryResult's query and windowQuery() are fixed and read anywhere).
  bool active = false;  // the first read is in and folded
  bool stale = false;   // changed while its connection was behind; owes a full snapshot
  std::int64_t version = 0;
  std::vector<BacklogItem> backlog;
  DocumentResult documentResult;
  std::optional<QueryResult> queryResult;

  std::vector<EntryPtr> visible() const { return document ? documentResult.visible() : queryResult->visible(); }
};

class LiveHub::Core {
 public:
  Core(DocumentStore& store, ListenAccess access, LiveOptions options)
      : _store(store), _access(std::move(access)), _options(std::move(options)) {}
  ~Core() { stop(); }

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  void start() {
    _thread = std::thread([this] { run(); });
  }

  void stop() {
    {
      std::lock_guard lock(_queueMutex);
      if (_stopping) return;
      _stopping = true;
    }
    _wake.notify_all();
    _progress.notify_all();
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
    // Let every sync() waiting on a barrier return.
    std::deque<QueueItem> left;
    {
      std::lock_guard lock(_queueMutex);
      left.swap(_commits);
      _control.clear();
    }
    for (auto& item : left) {
      if (item.barrier) item.barrier();
    }
  }

  bool stopped() const {
    std::lock_guard lock(_queueMutex);
    return _stopping;
  }

  // The store's writer thread: queue and go.
  void observe(const cloud::CommitResult& result) {
    auto event = std::make_shared<CommitEvent>(result);
    bool wake = false;
    {
      std::lock_guard lock(_queueMutex);
      if (_stopping) return;
      _commits.push_back(QueueItem{std::move(event), {}});
      wake = _sleeping;
    }
    // Waking the hub thread is a system call; it is made only when the thread waits.
    if (wake) _wake.notify_one();
  }

  // Runs `task` on the hub thread before the next commit is matched.
  void post(std::function<void()> task) {
    bool wake = false;
    {
      std::lock_guard lock(_queueMutex);
      if (_stopping) return;
      _control.push_back(std::move(task));
      _controlPending.store(true);
      wake = _sleeping;
    }
    if (wake) _wake.notify_one();
  }

  void sync() {
    std::promise<void> done;
    auto finished = done.get_future();
    bool wake = false;
    {
      std::lock_guard lock(_queueMutex);
      if (_stopping) return;
      _commits.push_back(QueueItem{nullptr, [&done] { done.set_value(); }});
      wake = _sleeping;
    }
    if (wake) _wake.notify_one();
    finished.wait();
  }

  bool waitForVersion(std::int64_t version, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(_queueMutex);
    while (_matchedPublished.load() < version && !_stopping) {
      // Every waiter woken re-registers the version it still waits for, then looks once more:
      // the hub thread may have passed it before it could see the registration.
      if (version < _wakeAt.load()) _wakeAt.store(version);
      if (_matchedPublished.load() >= version) break;
      if (_progress.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    return _matchedPublished.load() >= version;
  }

  void index(const std::shared_ptr<Subscription>& sub) {
    std::lock_guard lock(_indexMutex);
    auto [map, key] = bucketOf(*sub);
    map[key].push_back(sub);
  }

  void unindex(const std::shared_ptr<Subscription>& sub) {
    std::lock_guard lock(_indexMutex);
    auto [map, key] = bucketOf(*sub);
    const auto found = map.find(key);
    if (found == map.end()) return;
    std::erase_if(found->second, [&](const std::weak_ptr<Subscription>& weak) {
      return weak.expired() || (!weak.owner_before(sub) && !sub.owner_before(weak));
    });
    if (found->second.empty()) map.erase(found);
  }

  // Reads a subscription's target with the version the read reflects. Any thread.
  Read read(const Subscription& sub) {
    if (sub.document) {
      auto got = _store.getVersioned(*sub.document);
      return Read{got.version, got.document ? std::make_shared<const Entry>(std::move(*got.document)) : nullptr, {}};
    }
    auto got = _store.queryVersioned(sub.queryResult->windowQuery());
    return Read{got.version, nullptr, toEntries(std::move(got.documents))};
  }

  // Hub thread: the first read of `sub` is in.
  void activate(const std::shared_ptr<Subscription>& sub, Read first);
  // Hub thread: a connection that was behind has drained.
  void resync(const std::shared_ptr<Connection>& connection);

  const ListenAccess& access() const { return _access; }
  const LiveOptions& options() const { return _options; }

 private:
  struct QueueItem {
    std::shared_ptr<CommitEvent> commit;
    std::function<void()> barrier;  // set instead of `commit` by sync()
  };
  using Index = std::unordered_map<std::string, std::vector<std::weak_ptr<Subscription>>>;

  std::pair<Index&, std::string> bucketOf(const Subscription& sub) {
    if (sub.document) return {_byDocument, sub.document->str()};
    const auto& query = sub.queryResult->query();
    if (query.collectionGroup) return {_byGroup, *query.collectionGroup};
    return {_byCollection, query.collection.str()};
  }

  void run();
  void processCommit(const std::shared_ptr<CommitEvent>& event);
  void applyCommit(Subscription& sub, CommitEvent& event, const std::vector<std::uint32_t>& changes,
                   std::vector<Change>& out);
  template <class MakeText>
  void deliver(Subscription& sub, MakeText makeText);
  void fail(const std::shared_ptr<Subscription>& sub, const std::exception& error);

  DocumentStore& _store;
  const ListenAccess _access;
  const LiveOptions _options;

  std::mutex _indexMutex;
  Index _byDocument;    // document path -> live documents
  Index _byCollection;  // collection path -> queries of that collection
  Index _byGroup;       // collection id -> collection-group queries

  mutable std::mutex _queueMutex;
  std::condition_variable _wake;
  std::condition_variable _progress;
  std::deque<QueueItem> _commits;
  std::deque<std::function<void()>> _control;
  bool _stopping = false;
  bool _sleeping = false;                          // the hub thread waits on _wake
  std::atomic<bool> _controlPending{false};        // _control is not empty: look between commits
  std::atomic<std::int64_t> _matchedPublished{0};  // _matched, for waitForVersion()
  // The least version a waitForVersion() waits for; the hub thread wakes the waiters only then.
  std::atomic<std::int64_t> _wakeAt{std::numeric_limits<std::int64_t>::max()};

  std::int64_t _matched = 0;  // hub thread: the newest commit matched
  std::thread _thread;
};

// One WebSocket connection: parses what the client sends, owns its subscriptions, and sends
// through the transport's Outbox.
class Connection final : public http::SocketHandler, public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<LiveHub::Core> core, Caller caller, std::shared_ptr<http::Outbox> outbox)
      : _core(std::move(core)), _caller(std::move(caller)), _outbox(std::move(outbox)) {}
  ~Connection() override { closed(); }

  void receive(std::string_view text) override;
  void drained() override;
  void closed() override;

  // Hub thread.
  void send(const Subscription& sub, std::string text);
  // True when the connection is behind (and marks it so when its queue has just grown too long).
  bool behind();
  void clearLagging() { _lagging.store(false); }
  void resyncHandled() { _resyncPosted.store(false); }
  // Ends `sub` with an error, unless it has ended already.
  void fail(const std::shared_ptr<Subscription>& sub, const std::string& errorCode, const std::string& message);
  std::vector<std::shared_ptr<Subscription>> subscriptions();

 private:
  void listen(const Json& message, std::int64_t id);
  void authenticate(const Json& message);
  // Ends the subscription `id` (if any) and sends nothing more for it.
  void end(std::int64_t id);
  void sendError(std::optional<std::int64_t> id, const std::string& errorCode, const std::string& message);
  void markLagging();
  void requestResync();

  const std::shared_ptr<LiveHub::Core> _core;
  Caller _caller;  // the connection's strand only

  std::mutex _mutex;  // guards _subscriptions
  std::unordered_map<std::int64_t, std::shared_ptr<Subscription>> _subscriptions;

  std::mutex _sendMutex;  // guards _outbox and orders cancelling against sending
  std::shared_ptr<http::Outbox> _outbox;

  std::atomic<bool> _lagging{false};
  std::atomic<bool> _resyncPosted{false};
};

// ---- The hub thread ----

void LiveHub::Core::run() {
  const auto guarded = [](auto&& work) {
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "live hub: %s\n", e.what());
    }
  };
  const auto runControl = [&] {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(_queueMutex);
      tasks.swap(_control);
      _controlPending.store(false);
    }
    for (auto& task : tasks) guarded(task);
  };

  std::deque<QueueItem> items;
  for (;;) {
    {
      std::unique_lock lock(_queueMutex);
      _sleeping = true;
      _wake.wait(lock, [this] { return _stopping || !_control.empty() || !_commits.empty(); });
      _sleeping = false;
      if (_stopping) return;
      // Everything queued is taken at once; the lock is not taken again per commit.
      items.swap(_commits);
    }
    {
      // Their sends leave with one post per io thread, not one per snapshot.
      GatheredPosts gathered;
      runControl();
      for (auto& item : items) {
        if (item.commit) {
          guarded([&] { processCommit(item.commit); });
        } else {
          guarded(item.barrier);
        }
        if (_controlPending.load()) runControl();
      }
    }
    items.clear();
  }
}

template <class MakeText>
void LiveHub::Core::deliver(Subscription& sub, MakeText makeText) {
  if (sub.stale) return;  // its full snapshot follows the drain
  const auto connection = sub.connection.lock();
  if (!connection) return;
  if (connection->behind()) {
    sub.stale = true;
    return;
  }
  connection->send(sub, makeText());
}

void LiveHub::Core::processCommit(const std::shared_ptr<CommitEvent>& event) {
  const auto& changes = event->changes();
  std::vector<std::pair<std::shared_ptr<Subscription>, std::vector<std::uint32_t>>> hits;
  {
    std::unordered_map<const Subscription*, std::size_t> slots;
    std::lock_guard lock(_indexMutex);
    const auto collect = [&](const Index& index, const std::string& key, std::uint32_t change) {
      const auto found = index.find(key);
      if (found == index.end()) return;
      for (const auto& weak : found->second) {
        auto sub = weak.lock();
        if (!sub) continue;
        const auto [slot, added] = slots.try_emplace(sub.get(), hits.size());
        if (added) hits.emplace_back(std::move(sub), std::vector<std::uint32_t>{});
        hits[slot->second].second.push_back(change);
      }
    };
    for (std::uint32_t k = 0; k < changes.size(); ++k) {
      const auto& path = changes[k].path;
      if (!path.isDocument()) continue;
      if (!_byDocument.empty()) collect(_byDocument, path.str(), k);
      if (!_byCollection.empty()) collect(_byCollection, parentKey(path.str()), k);
      if (!_byGroup.empty()) collect(_byGroup, path.collectionId(), k);
    }
  }

  for (auto& [sub, touched] : hits) {
    if (sub->cancelled.load()) continue;
    if (!sub->active) {
      sub->backlog.push_back(BacklogItem{event, std::move(touched)});
      continue;
    }
    if (event->version() <= sub->version) continue;  // the first read already reflects it
    try {
      std::vector<Change> out;
      sub->version = event->version();
      applyCommit(*sub, *event, touched, out);
      if (!out.empty()) {
        deliver(*sub, [&] { return changesSnapshotText(sub->id, sub->version, out, sub->showing.get()); });
      }
    } catch (const std::exception& e) {
      fail(sub, e);
    }
  }

  _matched = event->version();
  _matchedPublished.store(_matched);
  if (_matched >= _wakeAt.load()) {
    {
      // Under the lock, so that no waiter is between its check and its wait.
      std::lock_guard lock(_queueMutex);
      _wakeAt.store(std::numeric_limits<std::int64_t>::max());
    }
    _progress.notify_all();
  }
}

void LiveHub::Core::applyCommit(Subscription& sub, CommitEvent& event, const std::vector<std::uint32_t>& changes,
                                std::vector<Change>& out) {
  if (sub.document) {
    for (const auto k : changes) {
      const auto after = event.after(k);
      sub.documentResult.apply(after, event.version(), out);
    }
    return;
  }
  auto& result = *sub.queryResult;
  // What the client holds, kept only when this commit could empty the window below the limit:
  // then a refill's changes are told from it, as one move instead of a removal and an addition.
  const bool mayRefill = result.mayRunShort(changes.size());
  const auto before = mayRefill ? result.visible() : std::vector<EntryPtr>();
  for (const auto k : changes) {
    const auto after = event.after(k);
    result.apply(event.changes()[k].path, after, event.version(), out);
  }
  if (!result.needsRefill()) return;

  // Rare (removals outran the slack): a read on the hub thread is simpler than parking the
  // subscription, and the store answers a limited query from its index.
  auto fresh = read(sub);
  if (mayRefill) {
    out.clear();
    result.refill(std::move(fresh.window), before, out);
  } else {
    result.refill(std::move(fresh.window), result.visible(), out);
  }
  // The read may reflect later commits than this one; those are now in the result, so the
  // snapshot carries the read's version and the subscription skips them when they come.
  sub.version = std::max(sub.version, fresh.version);
}

void LiveHub::Core::activate(const std::shared_ptr<Subscription>& sub, Read first) {
  if (sub->cancelled.load()) return;
  try {
    sub->version = first.version;
    if (sub->document) {
      sub->documentResult.reset(std::move(first.document));
    } else {
      sub->queryResult->reset(std::move(first.window));
    }
    std::vector<Change> unsent;  // the client gets the folded result as its first snapshot
    for (auto& item : sub->backlog) {
      if (item.commit->version() <= sub->version) continue;
      sub->version = item.commit->version();
      applyCommit(*sub, *item.commit, item.changes, unsent);
      unsent.clear();
    }
    sub->backlog.clear();
    sub->backlog.shrink_to_fit();
    sub->active = true;
    // Commits matched since the read that did not touch the target leave the result as it is.
    sub->version = std::max(sub->version, _matched);
    deliver(*sub, [&] { return fullSnapshotText(sub->id, sub->version, sub->visible(), sub->showing.get()); });
  } catch (const std::exception& e) {
    fail(sub, e);
  }
}

void LiveHub::Core::resync(const std::shared_ptr<Connection>& connection) {
  connection->resyncHandled();
  connection->clearLagging();
  for (const auto& sub : connection->subscriptions()) {
    if (!sub->active || !sub->stale || sub->cancelled.load()) continue;
    // Behind again before every stale one is sent: the rest wait for the next drain.
    if (connection->behind()) return;
    sub->stale = false;
    // Every commit matched so far is in the result, so it shows the newest version.
    sub->version = std::max(sub->version, _matched);
    connection->send(*sub, fullSnapshotText(sub->id, sub->version, sub->visible(), sub->showing.get()));
  }
}

void LiveHub::Core::fail(const std::shared_ptr<Subscription>& sub, const std::exception& error) {
  const auto connection = sub->connection.lock();
  if (!connection) return;
  if (const auto* refusal = dynamic_cast<const Error*>(&error)) {
    connection->fail(sub, refusal->code(), refusal->what());
  } else {
    std::fprintf(stderr, "live hub: subscription %lld failed: %s\n", static_cast<long long>(sub->id), error.what());
    connection->fail(sub, code::kInternal, "The subscription failed on the server.");
  }
}

// ---- Connection ----

void Connection::receive(std::string_view text) {
  Json message;
  try {
    message = cloud::wire::parse(text);
  } catch (const Error& e) {
    sendError(std::nullopt, e.code(), e.what());
    return;
  }
  if (!message.is_object()) {
    sendError(std::nullopt, code::kInvalidArgument, "A message is a JSON object.");
    return;
  }

  std::optional<std::int64_t> id;
  if (const auto found = message.find("id"); found != message.end() && found->is_number_integer()) {
    if (!found->is_number_unsigned() || found->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
      id = found->get<std::int64_t>();
    }
  }

  const auto type = message.find("type");
  const std::string kind = type != message.end() && type->is_string() ? type->get<std::string>() : std::string();
  if (kind == kTypeAuth) {
    try {
      authenticate(message);
    } catch (const Error& e) {
      sendError(std::nullopt, e.code(), e.what());
    }
    return;
  }

  try {
    if (kind.empty()) throw Error(code::kInvalidArgument, "A message needs a text field 'type'.");
    if (kind != kTypeListen && kind != kTypeUnlisten) {
      throw Error(code::kInvalidArgument, "Unknown message type '" + kind + "'.");
    }
    if (!id) throw Error(code::kInvalidArgument, "A " + kind + " message needs an integer 'id'.");
    if (kind == kTypeListen) {
      listen(message, *id);
    } else {
      end(*id);
    }
  } catch (const std::exception& e) {
    // An error ends the subscription it names, so the client and the hub agree on what is open.
    if (id) end(*id);
    if (const auto* refusal = dynamic_cast<const Error*>(&e)) {
      sendError(id, refusal->code(), refusal->what());
    } else {
      std::fprintf(stderr, "live hub: a listen failed: %s\n", e.what());
      sendError(id, code::kInternal, "The server could not handle the message.");
    }
  }
}

void Connection::listen(const Json& message, std::int64_t id) {
  if (_core->stopped()) throw Error(code::kUnavailable, "The server is stopping.");
  const auto document = message.find("document");
  const auto query = message.find("query");
  if ((document == message.end()) == (query == message.end())) {
    throw Error(code::kInvalidArgument, "A listen names either a 'document' or a 'query'.");
  }

  std::optional<cloud::Path> path;
  std::optional<cloud::Query> listenQuery;
  if (document != message.end()) {
    if (!document->is_string()) throw Error(code::kInvalidArgument, "'document' is a document path.");
    path = cloud::Path::parse(document->get<std::string>());
    if (!path->isDocument()) throw Error(code::kInvalidArgument, "'" + path->str() + "' is not a document path.");
    _core->access().checkDocument(_caller, *path);
  } else {
    listenQuery = cloud::wire::decodeQuery(*query);
    listenQuery->validate();
    _core->access().checkQuery(_caller, *listenQuery);
  }
  auto showing = showingFor(_core->access(), _caller, path, listenQuery);

  const auto& options = _core->options();
  auto sub = std::make_shared<Subscription>(id, weak_from_this(), std::move(path), std::move(listenQuery),
                                            options.windowSlack.value_or(-1));
  sub->showing = std::move(showing);
  {
    std::lock_guard lock(_mutex);
    if (_subscriptions.contains(id)) {
      throw Error(code::kInvalidArgument,
                  "Listen id " + std::to_string(id) + " is already in use; that subscription has ended.");
    }
    if (_subscriptions.size() >= options.maxSubscriptionsPerConnection) {
      throw Error(
          code::kResourceExhausted,
          "A connection holds at most " + std::to_string(options.maxSubscriptionsPerConnection) + " subscriptions.");
    }
    _subscriptions.emplace(id, sub);
  }
  // Indexed before the read, so that every commit the read misses reaches the backlog.
  _core->index(sub);
  auto first = _core->read(*sub);
  // Encode the visible documents here rather than on the hub thread.
  const std::size_t shown =
      sub->queryResult && sub->queryResult->query().limit
          ? std::min(first.window.size(), static_cast<std::size_t>(*sub->queryResult->query().limit))
          : first.window.size();
  for (std::size_t i = 0; i < shown; ++i) entryText(*first.window[i], sub->showing.get());
  if (first.document) entryText(*first.document, sub->showing.get());

  // The task lives in the hub's own queue, so the hub outlives it.
  _core->post([core = _core.get(), sub, first = std::move(first)]() mutable { core->activate(sub, std::move(first)); });
}

void Connection::authenticate(const Json& message) {
  const auto token = message.find("token");
  if (token == message.end() || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    throw Error(code::kInvalidArgument, "An auth message needs a text field 'token'.");
  }
  const auto& authenticator = _core->options().authenticator;
  if (!authenticator) return;  // the upgrade's session stands
  auto caller = authenticator(token->get<std::string>());
  if (!caller) throw Error(code::kInvalidToken, "The token is not valid or has expired.");
  if (caller->uid != _caller.uid) throw Error(code::kPermissionDenied, "The token belongs to another account.");
  _caller = std::move(*caller);
}

void Connection::end(std::int64_t id) {
  std::shared_ptr<Subscription> sub;
  {
    std::lock_guard lock(_mutex);
    const auto found = _subscriptions.find(id);
    if (found == _subscriptions.end()) return;
    sub = std::move(found->second);
    _subscriptions.erase(found);
  }
  {
    std::lock_guard lock(_sendMutex);
    sub->cancelled.store(true);
  }
  _core->unindex(sub);
}

void Connection::fail(const std::shared_ptr<Subscription>& sub, const std::string& errorCode,
                      const std::string& message) {
  {
    std::lock_guard lock(_mutex);
    const auto found = _subscriptions.find(sub->id);
    if (found != _subscriptions.end() && found->second == sub) _subscriptions.erase(found);
  }
  {
    std::lock_guard lock(_sendMutex);
    if (sub->cancelled.exchange(true)) return;
    if (_outbox) _outbox->send(errorText(sub->id, errorCode, message));
  }
  _core->unindex(sub);
}

void Connection::closed() {
  std::unordered_map<std::int64_t, std::shared_ptr<Subscription>> all;
  {
    std::lock_guard lock(_mutex);
    all.swap(_subscriptions);
  }
  {
    std::lock_guard lock(_sendMutex);
    for (auto& [id, sub] : all) sub->cancelled.store(true);
    _outbox.reset();
  }
  for (auto& [id, sub] : all) _core->unindex(sub);
}

void Connection::drained() {
  if (_lagging.load()) requestResync();
}

void Connection::send(const Subscription& sub, std::string text) {
  std::lock_guard lock(_sendMutex);
  if (sub.cancelled.load() || !_outbox) return;
  _outbox->send(std::move(text));
}

void Connection::sendError(std::optional<std::int64_t> id, const std::string& errorCode, const std::string& message) {
  std::lock_guard lock(_sendMutex);
  if (_outbox) _outbox->send(errorText(id, errorCode, message));
}

bool Connection::behind() {
  if (_lagging.load()) return true;
  std::size_t queued = 0;
  {
    std::lock_guard lock(_sendMutex);
    if (_outbox) queued = _outbox->queuedBytes();
  }
  if (queued <= _core->options().lagBytes) return false;
  markLagging();
  return true;
}

void Connection::markLagging() {
  _lagging.store(true);
  // drained() may have run between reading the queue and raising the flag, and then it saw no
  // flag; an empty queue now means that drain is the one to answer.
  std::size_t queued = 1;
  {
    std::lock_guard lock(_sendMutex);
    if (_outbox) queued = _outbox->queuedBytes();
  }
  if (queued == 0) requestResync();
}

void Connection::requestResync() {
  if (_resyncPosted.exchange(true)) return;
  _core->post([core = _core.get(), weak = weak_from_this()] {
    if (auto self = weak.lock()) core->resync(self);
  });
}

std::vector<std::shared_ptr<Subscription>> Connection::subscriptions() {
  std::lock_guard lock(_mutex);
  std::vector<std::shared_ptr<Subscription>> all;
  all.reserve(_subscriptions.size());
  for (const auto& [id, sub] : _subscriptions) all.push_back(sub);
  return all;
}

// ---- LiveHub ----

LiveHub::LiveHub(DocumentStore& store, ListenAccess access, LiveOptions options)
    : _core(std::make_shared<Core>(store, std::move(access), std::move(options))) {
  store.addObserver([weak = std::weak_ptr<Core>(_core)](const cloud::CommitResult& result) {
    if (auto core = weak.lock()) core->observe(result);
  });
  _core->start();
}

LiveHub::~LiveHub() { _core->stop(); }

http::SocketAcceptor LiveHub::acceptor() {
  return [core = _core](const Caller& caller,
                        std::shared_ptr<http::Outbox> outbox) -> std::shared_ptr<http::SocketHandler> {
    return std::make_shared<Connection>(core, caller, std::move(outbox));
  };
}

void LiveHub::sync() { _core->sync(); }

bool LiveHub::waitForVersion(std::int64_t version, std::chrono::milliseconds timeout) {
  return _core->waitForVersion(version, timeout);
}

}  // namespace kovrel::server::live
