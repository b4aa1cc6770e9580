// The live-subscription hub.
//
// A subscription (one listen of one connection) is in one of three states, changed on the hub
// thread only: pending (its first read is on its way; commits that touch it collect in its read's
// backlog), active (it shows a shared Result) or dormant (its connection fell behind; it holds
// nothing until the connection drains). Subscriptions to the same target share one Result while
// they show the same answer; a Result keeps keys, not documents (result.h).
//
// Invariants (what always holds, and the function that keeps it):
//
//  1. Commit order. The store's writer thread only queues each commit (Core::observe()); the hub
//     thread matches them one at a time in that order (Core::run()), and every snapshot is made
//     and sent on the hub thread. So each subscription's snapshots leave in commit order.
//
//  2. No gap and no repeat between a read and the first change. A subscription is in the index
//     (Core::index()) before the read that starts it begins: a listen indexes it while holding
//     its read back (Connection::listen()), and one read again stays indexed, its read held back
//     until it is pending (Core::attach(), Core::release()). Every
//     commit the hub thread matches from the moment the subscription is pending reaches it, and
//     goes to its read's backlog (Core::processCommit()). The read comes with the version it
//     reflects (DocumentStore::getVersioned/queryVersioned); Core::activate() folds the backlog's
//     commits above that version into the new Result. A commit matched before the subscription
//     turned pending was durable before the read began, so the read reflects it. Several
//     subscriptions read again for the same target share a read that has not begun (each was
//     pending before it begins), and with it one backlog: the commits above the read's version
//     are the same for all of them.
//
//  3. A Result is its target's result at its `version`, or at the newest commit matched when that
//     is later (a commit that does not touch it leaves it as it is). A query keeps the first
//     documents of its ordered result (the window, see result.h), refilled from the store when
//     it runs short (Core::applyCommit(), which moves `version` to the read's).
//
//  4. Sharing. A Result's `members` counts the subscriptions that show it, and only a Result with
//     members is in the registry that new subscriptions join (both under the index lock). Its
//     members are indexed, so every commit that touches its target reaches it; it is applied once
//     per commit, cancelled members included, and its changes go to each member whose first
//     snapshot did not already reflect the commit (`skipUntil`). A subscription joins a Result
//     whose state is not ahead of its own first snapshot (Core::activate()): the Result then
//     reaches that state by commits the subscription skips, and the changes after are its own.
//
//  5. The changes of a snapshot, applied in order, turn the previous result into the new one:
//     each change is emitted as the result applies it, with indexes in the list as it stands
//     then (QueryResult::apply(), diffInto()).
//
//  6. The index lock is held only to add or remove a subscription (listen, unlisten, close), to
//     find those a commit touches (processCommit()) and to join or leave a Result; never while
//     reading the store, building a text or sending. Sends go through the connection's Outbox,
//     which queues; the transport hands over the sends of one pass of the hub thread together,
//     one post per io thread, in the order they were made (GatheredPosts in Core::run()).
//
//  7. Nothing is sent for a subscription after its unlisten or its error: cancelling and the
//     last look before a send both happen under the connection's send lock (Connection::send(),
//     Connection::end(), Connection::fail()). That orders what reaches the Outbox; on the wire,
//     an error that the connection's own strand sends (Connection::receive(), say for a listen id
//     already in use) may overtake a snapshot of that id still held for the hub's pass (see 6),
//     which the client drops, since the error ended the id for it.
//
//  8. Falling behind loses nothing. A connection whose Outbox holds more than lagBytes of
//     changes (full snapshots queued do not count) is lagging; each of its subscriptions that has
//     changes to send meanwhile turns dormant and leaves its Result (Core::deliver()); so does a
//     subscription whose full snapshot finds more than snapshotBytes queued. The first drain
//     after that reads every dormant one again, which sends it a full snapshot
//     (Connection::drained() -> Core::resync()). A drain that came before the flag was raised is
//     caught by Connection::awaitDrain() looking at the queue once more.
//
//  9. A connection owns its subscriptions; the index holds weak references, the hub thread and
//     the reads strong ones only while they work on them, and subscriptions own their Result.
//     Unlisten, error and close take a subscription out of the index and its Result
//     (Connection::end(), Connection::closed() -> Core::unindex()).
//
// 10. A connection lives no longer than its session. Once the session binding says it ended
//     (Connection::sessionEnded(), from the binder's thread), every open subscription gets an
//     `unauthenticated` error, the connection closes, and a listen that arrives meanwhile is
//     refused the same way: listen() asks the binding before it indexes anything, and commit()
//     before it hands a commit message on (LiveOptions::commits serves those).

#include "live/hub.h"

#include <pthread.h>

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
constexpr const char* kTypeCommit = "commit";
constexpr const char* kSessionOver = "The session has ended. Sign in again.";

// What a snapshot holds: a subscription's whole result (its first, or after it fell behind), or
// the changes of one commit.
enum class Snapshot { Full, Changes };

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
  std::vector<std::uint32_t> changes;  // the commit's changes that touch the target
};

// What a subscription follows, and the text that names it: subscriptions with equal keys follow
// the same result.
struct Target {
  std::optional<cloud::Path> document;  // set for a live document, else `query` is
  std::optional<cloud::Query> query;
  // How the documents are shown (null: whole); the key names the caller when it is set.
  std::shared_ptr<const Showing> showing;
  std::string key;
};

std::string parentKey(const std::string& documentPath) { return documentPath.substr(0, documentPath.rfind('/')); }

unsigned readThreadsFor(unsigned configured) {
  if (configured > 0) return configured;
  return std::clamp(std::thread::hardware_concurrency() / 4, 2u, 4u);
}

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
struct Subscription;

// What the subscriptions to one target show while their answers agree. Owned by its
// subscriptions; the registry of the hub points to it while it has members.
struct Result : std::enable_shared_from_this<Result> {
  Result(const Target& target, std::int64_t slack)
      : key(target.key), isDocument(target.document.has_value()), showing(target.showing) {
    if (target.query) query.emplace(*target.query, slack);
  }

  // The first full snapshot of a member, while the result holds its documents: `last` for the
  // last member to get one.
  std::string fullSnapshotText(std::int64_t id, std::int64_t at, bool last) {
    if (isDocument) return live::fullSnapshotText(id, at, document.visible(), showing.get());
    return query->fullSnapshotText(id, at, last, showing.get());
  }
  void releaseBodies() {
    if (isDocument) {
      document.releaseBodies();
    } else {
      query->releaseBodies();
    }
  }

  // Only a result read at an exact version can be shared: one read ahead of its version would
  // send its members the changes of commits their first snapshots already hold.
  bool exact() const { return readExact && (isDocument || query->exact()); }

  const std::string key;
  const bool isDocument;
  const std::shared_ptr<const Showing> showing;
  bool readExact = true;
  DocumentResult document;
  std::optional<QueryResult> query;

  // Hub thread only.
  std::int64_t version = 0;
  std::exception_ptr failure;  // a commit could not be applied: its members end with this
  std::int64_t matchedAt = -1;  // the commit that `changes` and `changeList` belong to
  std::vector<Change> changes;
  std::string changeList;  // the changes' text, made once for all members

  // Under the index lock.
  std::size_t members = 0;
  bool registered = false;
};

// A read of one target for the subscriptions that wait for it.
struct ReadJob {
  explicit ReadJob(Target readTarget) : target(std::move(readTarget)) {}

  const Target target;
  // Under the read lock until the read begins; then the read thread's and the hub thread's.
  std::vector<std::shared_ptr<Subscription>> subscriptions;
  int holds = 0;  // listens that are indexing their subscription: the read must not begin yet
  bool queued = false;
  bool started = false;

  // The reading thread's, until it hands the job to the hub thread: the new result, made from the
  // read, or why there is none.
  std::shared_ptr<Result> result;
  std::exception_ptr error;

  // Hub thread only.
  std::vector<BacklogItem> backlog;
};

// One listen of one connection. Its id and target never change; the fields marked "hub thread"
// are touched by the hub thread alone, from the moment the subscription is indexed.
struct Subscription {
  enum class State { Pending, Active, Dormant };

  Subscription(std::int64_t listenId, std::weak_ptr<Connection> owner, Target listenTarget)
      : id(listenId), connection(std::move(owner)), target(std::move(listenTarget)) {}

  const std::int64_t id;
  const std::weak_ptr<Connection> connection;
  const Target target;
  std::atomic<bool> cancelled{false};  // changed under the connection's send lock

  // Hub thread (and the listen that makes the subscription, before it is indexed).
  State state = State::Pending;
  std::shared_ptr<ReadJob> job;  // while pending
  std::int64_t skipUntil = 0;    // commits up to this one are in its first snapshot

  // Written by the hub thread under the index lock; read by others only under it.
  std::shared_ptr<Result> result;
  bool joined = false;  // counted in result->members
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
    const unsigned readers = readThreadsFor(_options.readThreads);
    for (unsigned i = 0; i < readers; ++i) _readers.emplace_back([this] { readLoop(); });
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
    {
      std::lock_guard lock(_readMutex);
      _readsStopping = true;
    }
    _readWake.notify_all();
    _readsIdle.notify_all();
    for (auto& reader : _readers) {
      if (reader.joinable() && reader.get_id() != std::this_thread::get_id()) reader.join();
    }
    // Let every sync() waiting on a barrier return, and break the jobs' references to their
    // subscriptions.
    std::deque<QueueItem> left;
    std::unordered_map<std::string, std::shared_ptr<ReadJob>> open;
    std::deque<std::shared_ptr<ReadJob>> queued;
    {
      std::lock_guard lock(_queueMutex);
      left.swap(_commits);
      _control.clear();
    }
    {
      std::lock_guard lock(_readMutex);
      open.swap(_openReads);
      queued.swap(_readQueue);
    }
    for (auto& [key, job] : open) job->subscriptions.clear();
    for (auto& job : queued) job->subscriptions.clear();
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

  // Runs `task` on the hub thread before the next commit is matched; false when the hub stops.
  bool post(std::function<void()> task) {
    bool wake = false;
    {
      std::lock_guard lock(_queueMutex);
      if (_stopping) return false;
      _control.push_back(std::move(task));
      _controlPending.store(true);
      wake = _sleeping;
    }
    if (wake) _wake.notify_one();
    return true;
  }

  // Until neither the hub thread nor the reads have anything queued from before: a read that
  // ends queues its activation, and an activation or a drain may queue reads.
  void sync() {
    for (;;) {
      const auto requested = readsRequested();
      barrier();
      drainReads();
      barrier();
      if (readsRequested() == requested || stopped()) return;
    }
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
    auto [map, key] = bucketOf(sub->target);
    map[key].push_back(sub);
  }

  void unindex(const std::shared_ptr<Subscription>& sub) {
    std::lock_guard lock(_indexMutex);
    auto [map, key] = bucketOf(sub->target);
    const auto found = map.find(key);
    if (found != map.end()) {
      std::erase_if(found->second, [&](const std::weak_ptr<Subscription>& weak) {
        return weak.expired() || (!weak.owner_before(sub) && !sub.owner_before(weak));
      });
      if (found->second.empty()) map.erase(found);
    }
    leaveLocked(*sub);
  }

  // Reads `job`'s target (on the calling thread) and hands the read to the hub thread.
  void runRead(const std::shared_ptr<ReadJob>& job);

  // For a read on the read threads: puts `sub` (pending) on the read of its target that has not
  // begun, or on a new one, and holds that read back until release(), so that a caller can index
  // the subscription in between.
  std::shared_ptr<ReadJob> attach(const std::shared_ptr<Subscription>& sub) {
    std::lock_guard lock(_readMutex);
    auto& job = _openReads[sub->target.key];
    if (!job) job = std::make_shared<ReadJob>(sub->target);
    job->subscriptions.push_back(sub);
    ++job->holds;
    sub->job = job;
    return job;
  }

  void release(const std::shared_ptr<ReadJob>& job) {
    {
      std::lock_guard lock(_readMutex);
      if (--job->holds > 0 || job->queued || job->started || _readsStopping) return;
      job->queued = true;
      _readQueue.push_back(job);
      ++_readsRequested;
    }
    _readWake.notify_one();
  }

  // Hub thread: a connection that was behind has drained.
  void resync(const std::shared_ptr<Connection>& connection);

  LiveStats stats() {
    std::promise<LiveStats> counted;
    auto answer = counted.get_future();
    const bool queued = post([this, &counted] {
      LiveStats stats;
      std::lock_guard lock(_indexMutex);
      for (const auto& [key, results] : _results) {
        for (const Result* result : results) {
          ++stats.results;
          stats.members += result->members;
          stats.documents += result->isDocument ? 1 : result->query->size();
        }
      }
      counted.set_value(stats);
    });
    // A hub that stops drops the task unrun.
    return queued ? answer.get() : LiveStats{};
  }

  const ListenAccess& access() const { return _access; }
  const LiveOptions& options() const { return _options; }
  std::int64_t slack() const { return _options.windowSlack.value_or(-1); }

 private:
  struct QueueItem {
    std::shared_ptr<CommitEvent> commit;
    std::function<void()> barrier;  // set instead of `commit` by barrier()
  };
  using Index = std::unordered_map<std::string, std::vector<std::weak_ptr<Subscription>>>;

  std::pair<Index&, std::string> bucketOf(const Target& target) {
    if (target.document) return {_byDocument, target.document->str()};
    const auto& query = *target.query;
    if (query.collectionGroup) return {_byGroup, *query.collectionGroup};
    return {_byCollection, query.collection.str()};
  }

  // Waits until the hub thread has handled everything queued before the call.
  void barrier() {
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

  std::uint64_t readsRequested() {
    std::lock_guard lock(_readMutex);
    return _readsRequested;
  }

  void drainReads() {
    std::unique_lock lock(_readMutex);
    _readsIdle.wait(lock, [this] { return _readsStopping || (_readQueue.empty() && _readsRunning == 0); });
  }

  void run();
  void readLoop();
  void processCommit(const std::shared_ptr<CommitEvent>& event);
  void applyCommit(Result& result, CommitEvent& event, const std::vector<std::uint32_t>& changes,
                   std::vector<Change>& out);
  // Hub thread: the read of `job` is in.
  void activate(const std::shared_ptr<ReadJob>& job);
  // Sends `sub` the text that makeText() makes, unless its connection has no room for it: then
  // `sub` turns dormant until the connection drains (invariant 8).
  template <class MakeText>
  void deliver(const std::shared_ptr<Subscription>& sub, Snapshot kind, MakeText makeText);
  // Hub thread: `sub` turns dormant and lets go of its Result.
  void sleep(const std::shared_ptr<Subscription>& sub);
  // Hub thread: `sub` lets go of its Result and is read again, which sends it a full snapshot.
  void restart(const std::shared_ptr<Subscription>& sub);
  void fail(const std::shared_ptr<Subscription>& sub, const std::exception_ptr& error);

  // Under the index lock.
  void leaveLocked(Subscription& sub) {
    if (!sub.joined) return;
    sub.joined = false;
    auto& result = *sub.result;
    if (--result.members == 0) unregisterLocked(result);
  }
  void unregisterLocked(Result& result) {
    if (!result.registered) return;
    result.registered = false;
    const auto found = _results.find(result.key);
    if (found == _results.end()) return;
    std::erase(found->second, &result);
    if (found->second.empty()) _results.erase(found);
  }

  DocumentStore& _store;
  const ListenAccess _access;
  const LiveOptions _options;

  std::mutex _indexMutex;
  Index _byDocument;    // document path -> live documents
  Index _byCollection;  // collection path -> queries of that collection
  Index _byGroup;       // collection id -> collection-group queries
  // Target key -> the Results with members that subscriptions may join.
  std::unordered_map<std::string, std::vector<Result*>> _results;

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

  std::mutex _readMutex;
  std::condition_variable _readWake;
  std::condition_variable _readsIdle;
  std::unordered_map<std::string, std::shared_ptr<ReadJob>> _openReads;  // target key -> read not begun
  std::deque<std::shared_ptr<ReadJob>> _readQueue;
  std::size_t _readsRunning = 0;
  std::uint64_t _readsRequested = 0;
  bool _readsStopping = false;

  std::int64_t _matched = 0;  // hub thread: the newest commit matched
  std::thread _thread;
  std::vector<std::thread> _readers;
};

// One WebSocket connection: parses what the client sends, owns its subscriptions, and sends
// through the transport's Outbox.
class Connection final : public http::SocketHandler, public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<LiveHub::Core> core, Caller caller, std::shared_ptr<http::Outbox> outbox,
             std::shared_ptr<http::CommitChannel> commits)
      : _core(std::move(core)), _caller(std::move(caller)), _outbox(std::move(outbox)), _commits(std::move(commits)) {}
  ~Connection() override { closed(); }

  void receive(std::string_view text) override;
  void drained() override;
  void closed() override;

  // Binds the connection to its caller's session (when the hub has a binder); made right after
  // construction, since the binding holds a weak reference to the connection.
  void bindSession();
  // The session is over: every subscription ends with an error and the connection closes.
  void sessionEnded();

  // Hub thread.
  void send(const Subscription& sub, std::string text, Snapshot kind);
  // True when the connection is behind (and marks it so when its queue has just grown too long):
  // more than lagBytes of changes wait to be written. Full snapshots queued do not count: a
  // subscriber that is being sent its first snapshots is not falling behind.
  bool behind();
  // False when the connection is behind, or its queue holds more than snapshotBytes already;
  // the drain then reads again the subscriptions whose full snapshots were held.
  bool roomForFullSnapshot();
  void clearLagging() {
    _lagging.store(false);
    _snapshotsHeld.store(false);
  }
  void resyncHandled() { _resyncPosted.store(false); }
  // Ends `sub` with an error, unless it has ended already.
  void fail(const std::shared_ptr<Subscription>& sub, const std::string& errorCode, const std::string& message);
  std::vector<std::shared_ptr<Subscription>> subscriptions();

 private:
  void listen(const Json& message, std::int64_t id);
  void commit(const Json& message, std::size_t size);
  void authenticate(const Json& message);
  // Ends the subscription `id` (if any) and sends nothing more for it.
  void end(std::int64_t id);
  void sendError(std::optional<std::int64_t> id, const std::string& errorCode, const std::string& message);
  void markLagging();
  // A drain is to read the dormant subscriptions again: `flag` is raised, and a drain that came
  // before it is caught by looking at the queue once more.
  void awaitDrain(std::atomic<bool>& flag);
  void requestResync();
  // Queues `text` (under _sendMutex, with _outbox set).
  void queueLocked(std::string text, Snapshot kind);
  // How much of what the Outbox holds is full snapshots (under _sendMutex).
  std::size_t fullSnapshotBytesLocked(std::size_t queued);

  const std::shared_ptr<LiveHub::Core> _core;
  Caller _caller;  // the connection's strand only

  std::mutex _mutex;  // guards _subscriptions
  std::unordered_map<std::int64_t, std::shared_ptr<Subscription>> _subscriptions;

  std::mutex _sendMutex;  // guards _outbox, the counts below, and orders cancelling against sending
  std::shared_ptr<http::Outbox> _outbox;
  // Bytes queued since the connection opened, and where in that sequence the full snapshots lie
  // ([begin, end) offsets) that may not be written yet: the Outbox writes in order, so the
  // unwritten bytes are the last queuedBytes() of the sequence.
  std::uint64_t _queuedTotal = 0;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> _fullSnapshots;

  std::atomic<bool> _lagging{false};
  std::atomic<bool> _snapshotsHeld{false};  // full snapshots were held for want of room
  std::atomic<bool> _resyncPosted{false};
  std::unique_ptr<http::SessionBinding> _session;  // set once by bindSession(), before any message
  const std::shared_ptr<http::CommitChannel> _commits;  // null: commit messages are not served
};

// ---- The hub thread ----

void LiveHub::Core::run() {
  pthread_setname_np(pthread_self(), "live-hub");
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
void LiveHub::Core::deliver(const std::shared_ptr<Subscription>& sub, Snapshot kind, MakeText makeText) {
  const auto connection = sub->connection.lock();
  if (!connection) return;
  if (kind == Snapshot::Full ? !connection->roomForFullSnapshot() : connection->behind()) {
    sleep(sub);  // its full snapshot follows the drain
    return;
  }
  connection->send(*sub, makeText(), kind);
}

void LiveHub::Core::sleep(const std::shared_ptr<Subscription>& sub) {
  sub->state = Subscription::State::Dormant;
  sub->job.reset();
  std::shared_ptr<Result> released;
  {
    std::lock_guard lock(_indexMutex);
    leaveLocked(*sub);
    released = std::move(sub->result);
  }
}

void LiveHub::Core::restart(const std::shared_ptr<Subscription>& sub) {
  sleep(sub);
  // Still indexed, so every commit from now on reaches its read's backlog (invariant 2).
  sub->state = Subscription::State::Pending;
  release(attach(sub));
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

  // Results applied for this commit, kept alive until their changes are sent.
  std::vector<std::shared_ptr<Result>> applied;
  for (auto& [sub, touched] : hits) {
    if (sub->state == Subscription::State::Pending) {
      // Every subscription of a read is hit by the same commits: one backlog entry serves all.
      if (!sub->job || sub->cancelled.load()) continue;
      auto& backlog = sub->job->backlog;
      if (backlog.empty() || backlog.back().commit != event) backlog.push_back(BacklogItem{event, std::move(touched)});
      continue;
    }
    if (sub->state == Subscription::State::Dormant) continue;

    const auto result = sub->result;
    if (result->matchedAt != event->version()) {
      // The first member this commit reaches applies it for all, cancelled or not (invariant 4).
      result->matchedAt = event->version();
      applied.push_back(result);
      if (!result->failure && event->version() > result->version) {
        try {
          result->version = event->version();
          applyCommit(*result, *event, touched, result->changes);
          if (!result->exact()) {
            std::lock_guard lock(_indexMutex);
            unregisterLocked(*result);
          }
        } catch (...) {
          result->failure = std::current_exception();
          std::lock_guard lock(_indexMutex);
          unregisterLocked(*result);
        }
      }
    }
    if (sub->cancelled.load()) continue;
    if (result->failure) {
      fail(sub, result->failure);
      continue;
    }
    if (event->version() <= sub->skipUntil) {
      // A refill took the result past this member's first snapshot: the changes in between were
      // never its to skip, and are not told apart any more. It is read again (rare).
      if (sub->skipUntil < result->version) restart(sub);
      continue;
    }
    if (result->changes.empty()) continue;
    if (result->changeList.empty()) result->changeList = changeListText(result->changes, result->showing.get());
    deliver(sub, Snapshot::Changes, [&] { return changesSnapshotText(sub->id, result->version, result->changeList); });
  }
  for (const auto& result : applied) {
    // The documents of this commit's changes go with the commit.
    result->changes = {};
    result->changeList = {};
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

void LiveHub::Core::applyCommit(Result& result, CommitEvent& event, const std::vector<std::uint32_t>& changes,
                                std::vector<Change>& out) {
  if (result.isDocument) {
    for (const auto k : changes) result.document.apply(event.changes()[k].path, event.after(k), event.version(), out);
    return;
  }
  auto& query = *result.query;
  // What the client holds, kept only when this commit could empty the window below the limit:
  // then a refill's changes are told from it, as one move instead of a removal and an addition.
  const bool mayRefill = query.mayRunShort(changes.size());
  const auto before = mayRefill ? query.visible() : std::vector<EntryPtr>();
  for (const auto k : changes) query.apply(event.changes()[k], event.after(k), event.version(), out);
  if (!query.needsRefill()) return;

  // Rare (removals outran the slack): a read on the hub thread is simpler than parking the
  // result, and the store answers a limited query from its index.
  auto fresh = _store.queryVersioned(query.windowQuery());
  if (mayRefill) {
    out.clear();
    query.refill(std::move(fresh.documents), fresh.exact, before, out);
  } else {
    query.refill(std::move(fresh.documents), fresh.exact, query.visible(), out);
  }
  // The read may reflect later commits than this one; those are now in the result, so the
  // snapshot carries the read's version and the result skips them when they come.
  result.version = std::max(result.version, fresh.version);
}

void LiveHub::Core::activate(const std::shared_ptr<ReadJob>& job) {
  std::vector<std::shared_ptr<Subscription>> subs;
  for (auto& sub : job->subscriptions) {
    if (sub->job != job) continue;  // it went on since (cancelled, or read again)
    sub->job.reset();
    if (!sub->cancelled.load() && sub->state == Subscription::State::Pending) subs.push_back(std::move(sub));
  }
  job->subscriptions.clear();
  if (subs.empty()) return;
  if (job->error) {
    for (const auto& sub : subs) fail(sub, job->error);
    return;
  }

  const auto result = std::move(job->result);
  try {
    std::vector<Change> unsent;  // the clients get the folded result as their first snapshot
    for (auto& item : job->backlog) {
      if (item.commit->version() <= result->version) continue;
      result->version = item.commit->version();
      applyCommit(*result, *item.commit, item.changes, unsent);
      unsent.clear();
    }
    job->backlog.clear();
  } catch (...) {
    const auto error = std::current_exception();
    for (const auto& sub : subs) fail(sub, error);
    return;
  }
  // Commits matched since the read that did not touch the target leave the result as it is.
  result->version = std::max(result->version, _matched);

  for (std::size_t i = 0; i < subs.size(); ++i) {
    const bool last = i + 1 == subs.size();
    deliver(subs[i], Snapshot::Full, [&] { return result->fullSnapshotText(subs[i]->id, result->version, last); });
  }

  // Join a Result that is not ahead of this one's state, or share this one (invariant 4).
  std::shared_ptr<Result> host;
  {
    std::lock_guard lock(_indexMutex);
    const auto found = result->exact() ? _results.find(result->key) : _results.end();
    if (found != _results.end()) {
      for (Result* candidate : found->second) {
        if (std::max(candidate->version, _matched) <= result->version) {
          host = candidate->shared_from_this();
          break;
        }
      }
    }
    const bool shareOwn = !host;
    if (shareOwn) host = result;
    for (const auto& sub : subs) {
      // A subscription cancelled meanwhile has left the index, or leaves it after this.
      if (sub->state != Subscription::State::Pending || sub->cancelled.load()) continue;
      sub->state = Subscription::State::Active;
      sub->skipUntil = result->version;
      sub->result = host;
      sub->joined = true;
      ++host->members;
    }
    if (shareOwn && host->members > 0 && host->exact()) {
      host->registered = true;
      _results[host->key].push_back(host.get());
    }
  }
  result->releaseBodies();
}

void LiveHub::Core::resync(const std::shared_ptr<Connection>& connection) {
  connection->resyncHandled();
  connection->clearLagging();
  for (const auto& sub : connection->subscriptions()) {
    if (sub->state != Subscription::State::Dormant || sub->cancelled.load()) continue;
    // Behind again before every dormant one is read: the rest wait for the next drain.
    if (connection->behind()) return;
    sub->state = Subscription::State::Pending;
    release(attach(sub));
  }
}

void LiveHub::Core::fail(const std::shared_ptr<Subscription>& sub, const std::exception_ptr& error) {
  const auto connection = sub->connection.lock();
  if (!connection) return;
  try {
    std::rethrow_exception(error);
  } catch (const Error& refusal) {
    connection->fail(sub, refusal.code(), refusal.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "live hub: subscription %lld failed: %s\n", static_cast<long long>(sub->id), e.what());
    connection->fail(sub, code::kInternal, "The subscription failed on the server.");
  } catch (...) {
    connection->fail(sub, code::kInternal, "The subscription failed on the server.");
  }
}

// ---- The read threads ----

void LiveHub::Core::readLoop() {
  pthread_setname_np(pthread_self(), "live-read");
  for (;;) {
    std::shared_ptr<ReadJob> job;
    {
      std::unique_lock lock(_readMutex);
      for (;;) {
        _readWake.wait(lock, [this] { return _readsStopping || !_readQueue.empty(); });
        if (_readsStopping) return;
        job = std::move(_readQueue.front());
        _readQueue.pop_front();
        job->queued = false;
        // A listen put another subscription on it since it was queued: it is queued again once
        // that one is indexed.
        if (job->holds == 0) break;
        job.reset();
      }
      job->started = true;
      if (const auto open = _openReads.find(job->target.key); open != _openReads.end() && open->second == job) {
        _openReads.erase(open);
      }
      ++_readsRunning;
    }
    runRead(job);
    {
      std::lock_guard lock(_readMutex);
      --_readsRunning;
    }
    _readsIdle.notify_all();
  }
}

void LiveHub::Core::runRead(const std::shared_ptr<ReadJob>& job) {
  // The result is made here, with its documents' texts, rather than on the hub thread.
  try {
    const auto& target = job->target;
    auto result = std::make_shared<Result>(target, slack());
    if (target.document) {
      auto got = _store.getVersioned(*target.document);
      result->version = got.version;
      result->readExact = got.exact;
      EntryPtr document = got.document ? std::make_shared<const Entry>(std::move(*got.document)) : nullptr;
      if (document) entryText(*document, target.showing.get());
      result->document.reset(std::move(document));
    } else {
      if (result->query->limited()) {
        auto got = _store.queryVersioned(result->query->windowQuery());
        result->version = got.version;
        result->readExact = got.exact;
        result->query->reset(std::move(got.documents), got.exact, target.showing.get());
        for (const auto& entry : result->query->visible()) entryText(*entry, target.showing.get());
      } else {
        // The documents' texts straight from their stored encoding: no document is built.
        auto got = _store.queryStored(result->query->windowQuery());
        result->version = got.version;
        result->readExact = got.exact;
        result->query->reset(std::move(got.documents), got.exact, target.showing.get());
      }
    }
    job->result = std::move(result);
  } catch (...) {
    job->error = std::current_exception();
  }
  // The task lives in the hub's own queue, so the hub outlives it.
  post([this, job] { activate(job); });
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
  if (kind == kTypeCommit && _commits) {
    commit(message, text.size());
    return;
  }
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
  if (_session && !_session->current()) throw Error(code::kUnauthenticated, kSessionOver);
  const auto document = message.find("document");
  const auto query = message.find("query");
  if ((document == message.end()) == (query == message.end())) {
    throw Error(code::kInvalidArgument, "A listen names either a 'document' or a 'query'.");
  }

  Target target;
  if (document != message.end()) {
    if (!document->is_string()) throw Error(code::kInvalidArgument, "'document' is a document path.");
    target.document = cloud::Path::parse(document->get<std::string>());
    if (!target.document->isDocument()) {
      throw Error(code::kInvalidArgument, "'" + target.document->str() + "' is not a document path.");
    }
    _core->access().checkDocument(_caller, *target.document);
    target.key = "d" + target.document->str();
  } else {
    target.query = cloud::wire::decodeQuery(*query);
    target.query->validate();
    _core->access().checkQuery(_caller, *target.query);
    // Equal queries encode to equal texts (the codec writes object keys in order).
    target.key = "q" + cloud::wire::encode(*target.query).dump();
  }
  // Which documents the caller is shown in their public form depends on the caller alone, so
  // only the caller's own subscriptions share a result that shows some.
  target.showing = showingFor(_core->access(), _caller, target.document, target.query);
  if (target.showing) target.key += "\n" + _caller.uid;

  const auto& options = _core->options();
  auto sub = std::make_shared<Subscription>(id, weak_from_this(), std::move(target));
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
  // The session may have ended since the look above; receive() then ends the id.
  if (_session && !_session->current()) throw Error(code::kUnauthenticated, kSessionOver);
  // Indexed before its read begins, so that every commit the read misses reaches the backlog.
  // The read runs on the read threads, not on this connection's strand, which others share: it
  // begins after this call, and so reflects every commit acknowledged before the listen.
  const auto job = _core->attach(sub);
  _core->index(sub);
  _core->release(job);
}

void Connection::commit(const Json& message, std::size_t size) {
  std::optional<Error> refusal;
  if (_core->stopped()) {
    refusal.emplace(code::kUnavailable, "The server is stopping.");
  } else if (_session && !_session->current()) {
    refusal.emplace(code::kUnauthenticated, kSessionOver);
  }
  _commits->commit(_caller, message, size, std::move(refusal));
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
  if (_session) _session->renew(*caller);
  _caller = std::move(*caller);
}

void Connection::bindSession() {
  const auto& binder = _core->options().bindSession;
  if (!binder) return;
  _session = binder(_caller, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->sessionEnded();
  });
}

void Connection::sessionEnded() {
  for (const auto& sub : subscriptions()) fail(sub, code::kUnauthenticated, kSessionOver);
  std::lock_guard lock(_sendMutex);
  if (_outbox) _outbox->close();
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
    if (_outbox) queueLocked(errorText(sub->id, errorCode, message), Snapshot::Changes);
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
  if (_commits) _commits->closed();
}

void Connection::drained() {
  if (_lagging.load() || _snapshotsHeld.load()) requestResync();
}

void Connection::send(const Subscription& sub, std::string text, Snapshot kind) {
  std::lock_guard lock(_sendMutex);
  if (sub.cancelled.load() || !_outbox) return;
  queueLocked(std::move(text), kind);
}

void Connection::sendError(std::optional<std::int64_t> id, const std::string& errorCode, const std::string& message) {
  std::lock_guard lock(_sendMutex);
  if (_outbox) queueLocked(errorText(id, errorCode, message), Snapshot::Changes);
}

void Connection::queueLocked(std::string text, Snapshot kind) {
  const auto begin = _queuedTotal;
  _queuedTotal += text.size();
  if (kind == Snapshot::Full) _fullSnapshots.emplace_back(begin, _queuedTotal);
  _outbox->send(std::move(text));
}

std::size_t Connection::fullSnapshotBytesLocked(std::size_t queued) {
  const auto written = _queuedTotal - std::min<std::uint64_t>(queued, _queuedTotal);
  while (!_fullSnapshots.empty() && _fullSnapshots.front().second <= written) _fullSnapshots.pop_front();
  std::uint64_t unwritten = 0;
  for (const auto& [begin, end] : _fullSnapshots) unwritten += end - std::max(begin, written);
  return static_cast<std::size_t>(unwritten);
}

bool Connection::behind() {
  if (_lagging.load()) return true;
  std::size_t changes = 0;
  {
    std::lock_guard lock(_sendMutex);
    if (_outbox) {
      const auto queued = _outbox->queuedBytes();
      changes = queued - std::min(queued, fullSnapshotBytesLocked(queued));
    }
  }
  if (changes <= _core->options().lagBytes) return false;
  markLagging();
  return true;
}

bool Connection::roomForFullSnapshot() {
  if (behind()) return false;
  std::size_t queued = 0;
  {
    std::lock_guard lock(_sendMutex);
    if (_outbox) queued = _outbox->queuedBytes();
  }
  if (queued <= _core->options().snapshotBytes) return true;
  awaitDrain(_snapshotsHeld);
  return false;
}

void Connection::markLagging() { awaitDrain(_lagging); }

void Connection::awaitDrain(std::atomic<bool>& flag) {
  flag.store(true);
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
    auto commits = core->options().commits ? core->options().commits(outbox) : nullptr;
    auto connection = std::make_shared<Connection>(core, caller, std::move(outbox), std::move(commits));
    connection->bindSession();
    return connection;
  };
}

void LiveHub::sync() { _core->sync(); }

bool LiveHub::waitForVersion(std::int64_t version, std::chrono::milliseconds timeout) {
  return _core->waitForVersion(version, timeout);
}

LiveStats LiveHub::stats() { return _core->stats(); }

}  // namespace kovrel::server::live
