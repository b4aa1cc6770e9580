/*
 * Decides from in-memory counters whether a sign-in or a reset request may go ahead. check only
 * consults the counters and recordFailure advances them, so a caller has to report the outcome of
 * each attempt for the limits to take effect. A reset request is tested and counted in one call.
 * One mutex guards all three maps, and every time passed in has to come from the same microsecond
 * clock.
 */
#include "accounts/throttle.h"

#include <algorithm>

#include "kovrel/cloud/error.h"

namespace kovrel::server::accounts {
namespace {

// Past this many tracked keys, stale entries are dropped (the maps must not grow without bound
// under a flood of made-up addresses).
constexpr std::size_t kPruneAbove = 10'000;

[[noreturn]] void tooMany() {
  throw cloud::Error(cloud::code::kTooManyRequests,
                     "Too many unsuccessful attempts. Try again later, or reset your password.");
}

// Relies on times being in ascending order: it stops at the first entry newer than the cutoff.
void dropOlderThan(std::deque<std::int64_t>& times, std::int64_t cutoff) {
  while (!times.empty() && times.front() <= cutoff) times.pop_front();
}

// Forgets the keys whose every recorded time is at or before `cutoff`.
void dropStale(std::unordered_map<std::string, std::deque<std::int64_t>>& times, std::int64_t cutoff) {
  for (auto it = times.begin(); it != times.end();) {
    dropOlderThan(it->second, cutoff);
    it = it->second.empty() ? times.erase(it) : std::next(it);
  }
}

}  // namespace

SignInThrottle::SignInThrottle(ThrottleLimits limits) : _limits(limits) {}

void SignInThrottle::check(const std::string& emailKey, const std::string& client, std::int64_t now) {
  std::lock_guard lock(_mutex);
  if (auto it = _addresses.find(emailKey); it != _addresses.end() && it->second.lockedUntil > now) tooMany();
  if (client.empty()) return;
  if (auto it = _clients.find(client); it != _clients.end()) {
    dropOlderThan(it->second, now - _limits.clientWindow);
    if (static_cast<int>(it->second.size()) >= _limits.clientFailures) tooMany();
  }
}

void SignInThrottle::recordFailure(const std::string& emailKey, const std::string& client, std::int64_t now) {
  std::lock_guard lock(_mutex);
  pruneIfLarge(now);
  auto& state = _addresses[emailKey];
  // The window is anchored at its first failure and does not slide. With the defaults, failures at
  // minutes 0, 1, 2, 3 and 16 do not lock, because the last one opens a new window.
  if (state.failures == 0 || now - state.windowStart > _limits.addressWindow) {
    state.failures = 0;
    state.windowStart = now;
  }
  state.lastFailure = now;
  if (++state.failures >= _limits.addressFailures) {
    std::int64_t lockout = _limits.firstLockout;
    // With the defaults, successive locks last 15, 30, 60, 120 and then 240 minutes. Stopping at
    // the maximum also keeps a large lockouts count from overflowing the product.
    for (int i = 0; i < state.lockouts && lockout < _limits.maxLockout; ++i) lockout *= 2;
    state.lockedUntil = now + std::min(lockout, _limits.maxLockout);
    ++state.lockouts;
    // A further lock needs a full set of failures again, but lockouts is kept so that it lasts
    // longer.
    state.failures = 0;
  }
  if (!client.empty()) {
    auto& times = _clients[client];
    times.push_back(now);
    while (static_cast<int>(times.size()) > _limits.clientFailures) times.pop_front();
  }
}

void SignInThrottle::recordSuccess(const std::string& emailKey) {
  std::lock_guard lock(_mutex);
  // This also forgets the lockout history; failures recorded for the client remain.
  _addresses.erase(emailKey);
}

void SignInThrottle::countResetMail(const std::string& emailKey, std::int64_t now) {
  std::lock_guard lock(_mutex);
  pruneIfLarge(now);
  auto& times = _resetMails[emailKey];
  dropOlderThan(times, now - _limits.resetWindow);
  // A refused request is not recorded, so repeated tries do not prolong the wait.
  if (static_cast<int>(times.size()) >= _limits.resetMails) tooMany();
  times.push_back(now);
}

// The caller must hold _mutex, and must call this before taking a reference into a map, since the
// entry could be erased.
void SignInThrottle::pruneIfLarge(std::int64_t now) {
  if (_addresses.size() > kPruneAbove) {
    // An address whose lock has ended and whose last failure is older than the longest lockout
    // has nothing left to remember.
    std::erase_if(_addresses, [&](const auto& entry) {
      return entry.second.lockedUntil <= now && now - entry.second.lastFailure > _limits.maxLockout;
    });
  }
  if (_clients.size() > kPruneAbove) {
    dropStale(_clients, now - _limits.clientWindow);
  }
  if (_resetMails.size() > kPruneAbove) {
    dropStale(_resetMails, now - _limits.resetWindow);
  }
}

}  // namespace kovrel::server::accounts
