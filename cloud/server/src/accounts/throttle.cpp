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

std::string SignInThrottle::pairKey(const std::string& emailKey, const std::string& client) {
  // An address holds no newline, so the two parts cannot run into each other.
  return emailKey + '\n' + client;
}

std::int64_t SignInThrottle::delayAfter(int failures) const {
  if (failures < _limits.pairFreeFailures) return 0;
  std::int64_t delay = _limits.pairFirstDelay;
  for (int i = _limits.pairFreeFailures; i < failures && delay < _limits.pairMaxDelay; ++i) delay *= 2;
  return std::min(delay, _limits.pairMaxDelay);
}

void SignInThrottle::check(const std::string& emailKey, const std::string& client, std::int64_t now) {
  std::lock_guard lock(_mutex);
  if (auto it = _addressFailures.find(emailKey);
      it != _addressFailures.end() && it->second >= _limits.addressLockFailures) {
    tooMany();
  }
  if (auto it = _pairs.find(pairKey(emailKey, client)); it != _pairs.end()) {
    if (now - it->second.lastFailure < delayAfter(it->second.failures)) tooMany();
  }
  if (client.empty()) return;
  if (auto it = _clients.find(client); it != _clients.end()) {
    dropOlderThan(it->second, now - _limits.clientWindow);
    if (static_cast<int>(it->second.size()) >= _limits.clientFailures) tooMany();
  }
}

void SignInThrottle::recordFailure(const std::string& emailKey, const std::string& client, std::int64_t now) {
  std::lock_guard lock(_mutex);
  pruneIfLarge(now);
  ++_addressFailures[emailKey];
  auto& pair = _pairs[pairKey(emailKey, client)];
  ++pair.failures;
  pair.lastFailure = now;
  if (!client.empty()) {
    auto& times = _clients[client];
    times.push_back(now);
    while (static_cast<int>(times.size()) > _limits.clientFailures) times.pop_front();
  }
}

void SignInThrottle::recordSuccess(const std::string& emailKey, const std::string& client) {
  std::lock_guard lock(_mutex);
  _addressFailures.erase(emailKey);
  _pairs.erase(pairKey(emailKey, client));
}

void SignInThrottle::recordReset(const std::string& emailKey) {
  std::lock_guard lock(_mutex);
  _addressFailures.erase(emailKey);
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

void SignInThrottle::pruneIfLarge(std::int64_t now) {
  if (_pairs.size() > kPruneAbove) {
    // A pair whose longest wait has long passed has nothing left to hold back.
    std::erase_if(_pairs, [&](const auto& entry) { return now - entry.second.lastFailure > 2 * _limits.pairMaxDelay; });
  }
  if (_addressFailures.size() > kPruneAbove) {
    // Counts short of a lock are forgotten under a flood; locked addresses stay locked.
    std::erase_if(_addressFailures, [&](const auto& entry) { return entry.second < _limits.addressLockFailures; });
  }
  if (_clients.size() > kPruneAbove) {
    dropStale(_clients, now - _limits.clientWindow);
  }
  if (_resetMails.size() > kPruneAbove) {
    dropStale(_resetMails, now - _limits.resetWindow);
  }
}

}  // namespace kovrel::server::accounts
