/*
 * Keeps the times of each client's accepted calls, in the order counted and under one mutex, and
 * compares those still inside the window with the limit.
 */
#include "common/client_rate_limit.h"

#include "kovrel/cloud/error.h"

namespace kovrel::server {

namespace {

// Beyond this many clients, those whose calls have all left the window are forgotten.
constexpr std::size_t kPruneAbove = 10'000;

}  // namespace

ClientRateLimit::ClientRateLimit(std::size_t calls, Clock::duration window) : _calls(calls), _window(window) {}

void ClientRateLimit::count(const std::string& client, Clock::time_point now) {
  std::lock_guard lock(_mutex);
  // Must come before the reference below is taken, since pruning may erase this very client's
  // entry.
  pruneIfLarge(now);
  auto& calls = _clients[client];
  while (!calls.empty() && now - calls.front() >= _window) calls.pop_front();
  // With a limit of 30 a minute, the 31st call is refused until the oldest counted one is a full
  // minute old.
  if (calls.size() >= _calls) {
    throw cloud::Error(cloud::code::kTooManyRequests, "Too many requests from this client; try again later.");
  }
  calls.push_back(now);
}

void ClientRateLimit::pruneIfLarge(Clock::time_point now) {
  if (_clients.size() <= kPruneAbove) return;
  for (auto it = _clients.begin(); it != _clients.end();) {
    // The last time is the most recently counted, so once it has left the window the earlier ones
    // have too.
    if (it->second.empty() || now - it->second.back() >= _window) {
      it = _clients.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kovrel::server
