#pragma once

// A per-client limit on calls within a sliding window, kept in memory (a restart forgets it).
// Used by the open callables, which anyone may call to probe addresses and domains.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kovrel::server {

class ClientRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  ClientRateLimit(std::size_t calls, Clock::duration window);

  // Counts one call of `client`, or throws cloud::Error(too-many-requests) when the client has
  // made `calls` calls within the window already (the refused call is not counted).
  void count(const std::string& client, Clock::time_point now = Clock::now());

 private:
  void pruneIfLarge(Clock::time_point now);

  const std::size_t _calls;
  const Clock::duration _window;
  std::mutex _mutex;
  std::unordered_map<std::string, std::deque<Clock::time_point>> _clients;
};

}  // namespace kovrel::server
