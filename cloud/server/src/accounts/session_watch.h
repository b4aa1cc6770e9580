#pragma once

// The live connections bound to sessions (http/session_binding.h), and the one place that tells
// them their session is over.
//
// What always holds:
// - every binding that exists is in `_bindings` until its destructor takes it out, and `ended` of
//   a binding is called at most once (`fired`, set under the lock);
// - the accounts service calls sessionEnded() or accountEnded() after it has deleted the session
//   rows, so a connection that is told can no longer renew with a token of an ended session;
// - the watch thread fires every binding whose token expiry has passed on `clock`, within a second
//   of it (it never sleeps longer, so a clock that jumps, as tests make it, is caught up with).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "http/session_binding.h"

namespace kovrel::server::accounts {

class SessionWatch {
 public:
  // `clock`: microseconds since the epoch, the clock that token expiries are written in.
  explicit SessionWatch(std::function<std::int64_t()> clock);
  ~SessionWatch();

  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

  std::unique_ptr<http::SessionBinding> bind(const Caller& caller, std::function<void()> ended);

  // The session is over: its connections end.
  void sessionEnded(const std::string& sessionId);
  // Every session of the account except `keepSessionId` (empty: all) is over.
  void accountEnded(const std::string& uid, const std::string& keepSessionId);

  struct Entry;

 private:
  class Binding;

  void run();
  // Marks the entries fired and calls their `ended` outside the lock.
  void fire(std::vector<std::shared_ptr<Entry>> entries);
  void remove(const std::shared_ptr<Entry>& entry);

  const std::function<std::int64_t()> _clock;
  mutable std::mutex _mutex;
  std::condition_variable _wake;
  std::unordered_set<std::shared_ptr<Entry>> _bindings;
  bool _stopping = false;
  std::thread _thread;
};

}  // namespace kovrel::server::accounts
