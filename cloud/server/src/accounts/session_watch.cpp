/*
 * Ends live connections once their session or token is over. bind() puts an Entry in the shared
 * set and hands out a Binding that takes it out again when destroyed. sessionEnded(),
 * accountEnded() and the watch thread each pick entries under the lock and pass them to fire(),
 * which marks them under the lock and runs their callbacks without it. A callback may therefore
 * destroy its own Binding, whose destructor needs the same mutex.
 */
#include "accounts/session_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

namespace kovrel::server::accounts {

namespace {

constexpr std::int64_t kLongestSleep = 1'000'000;  // microseconds

}  // namespace

struct SessionWatch::Entry {
  // Under the watch's lock.
  std::string uid;
  std::string sessionId;
  std::int64_t expiry = 0;  // 0: not known, never expires here
  bool fired = false;
  std::function<void()> ended;
};

// Refers to the watch without owning it, so it must be destroyed before the watch.
class SessionWatch::Binding : public http::SessionBinding {
 public:
  Binding(SessionWatch& watch, std::shared_ptr<Entry> entry) : _watch(watch), _entry(std::move(entry)) {}
  ~Binding() override { _watch.remove(_entry); }

  void renew(const Caller& caller) override {
    {
      std::lock_guard lock(_watch._mutex);
      // A fired entry cannot be revived, and a token of another account cannot take the connection
      // over.
      if (_entry->fired || caller.uid != _entry->uid) return;
      _entry->sessionId = caller.sessionId;
      _entry->expiry = caller.tokenExpiry;
    }
  }

  bool current() const override {
    std::lock_guard lock(_watch._mutex);
    // An expiry equal to now counts as over, as in run(), so the answer is right even before the
    // thread has fired the entry.
    return !_entry->fired && (_entry->expiry == 0 || _entry->expiry > _watch._clock());
  }

 private:
  SessionWatch& _watch;
  std::shared_ptr<Entry> _entry;
};

SessionWatch::SessionWatch(std::function<std::int64_t()> clock) : _clock(std::move(clock)) {
  _thread = std::thread([this] { run(); });
}

SessionWatch::~SessionWatch() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _wake.notify_all();
  _thread.join();
}

std::unique_ptr<http::SessionBinding> SessionWatch::bind(const Caller& caller, std::function<void()> ended) {
  auto entry = std::make_shared<Entry>();
  entry->uid = caller.uid;
  entry->sessionId = caller.sessionId;
  entry->expiry = caller.tokenExpiry;
  entry->ended = std::move(ended);
  {
    // The watch thread finds it at its next look, within a second: a token lives an hour, and
    // waking the thread per connection would make it scan every binding per connection.
    std::lock_guard lock(_mutex);
    _bindings.insert(entry);
  }
  return std::make_unique<Binding>(*this, std::move(entry));
}

void SessionWatch::sessionEnded(const std::string& sessionId) {
  // An empty id would match every entry bound without a session id.
  if (sessionId.empty()) return;
  std::vector<std::shared_ptr<Entry>> ended;
  {
    std::lock_guard lock(_mutex);
    for (const auto& entry : _bindings)
      if (!entry->fired && entry->sessionId == sessionId) ended.push_back(entry);
  }
  fire(std::move(ended));
}

void SessionWatch::accountEnded(const std::string& uid, const std::string& keepSessionId) {
  std::vector<std::shared_ptr<Entry>> ended;
  {
    std::lock_guard lock(_mutex);
    for (const auto& entry : _bindings)
      if (!entry->fired && entry->uid == uid && (keepSessionId.empty() || entry->sessionId != keepSessionId))
        ended.push_back(entry);
  }
  fire(std::move(ended));
}

void SessionWatch::fire(std::vector<std::shared_ptr<Entry>> entries) {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(_mutex);
    for (const auto& entry : entries) {
      // The lock was free since the caller picked its entries, so another thread may have fired
      // this one meanwhile.
      if (entry->fired) continue;
      entry->fired = true;
      calls.push_back(std::move(entry->ended));
    }
  }
  for (auto& call : calls) {
    try {
      if (call) call();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "kovrel-cloud: ending a live connection failed: %s\n", error.what());
    }
  }
}

void SessionWatch::remove(const std::shared_ptr<Entry>& entry) {
  std::lock_guard lock(_mutex);
  _bindings.erase(entry);
}

void SessionWatch::run() {
  std::unique_lock lock(_mutex);
  while (!_stopping) {
    const std::int64_t now = _clock();
    std::int64_t next = now + kLongestSleep;
    std::vector<std::shared_ptr<Entry>> expired;
    for (const auto& entry : _bindings) {
      if (entry->fired || entry->expiry == 0) continue;
      if (entry->expiry <= now) {
        expired.push_back(entry);
      } else {
        next = std::min(next, entry->expiry);
      }
    }
    if (!expired.empty()) {
      lock.unlock();
      fire(std::move(expired));
      lock.lock();
      // The set may have changed while unlocked, so scan again with a fresh clock reading.
      continue;
    }
    // An expiry 5 s away still waits 1 s; one 200 µs away waits 1,000 µs, which keeps the loop
    // from spinning.
    _wake.wait_for(lock, std::chrono::microseconds(std::max<std::int64_t>(next - now, 1'000)));
  }
}

}  // namespace kovrel::server::accounts
