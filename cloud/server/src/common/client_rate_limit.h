#pragma once

// A per-client limit on calls within a sliding window, kept in memory (a restart forgets it).
// A client is the address a request comes from (http/client_address.h). One limit is shared by
// what anyone may ask without an account: the open callables, which probe addresses and domains,
// and sign-ups, which cost a password hash each; device tokens for installations keep their own.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kovrel::server {

// What one client may ask a minute without an account (the open callables and sign-ups together).
inline constexpr std::size_t kOpenCallsPerMinute = 30;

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
