#pragma once

// Limits on guessing passwords and on reset mail, kept in memory (a restart forgets them, which
// costs an attacker a restart per few guesses).
//
// Failed sign-ins slow whoever fails, not the account's owner:
// - Per address and client together: after `pairFreeFailures` consecutive failures, each further
//   attempt from that client for that address waits `pairFirstDelay` after the last failure,
//   twice as long after each further failure, up to `pairMaxDelay`. The owner signing in from
//   elsewhere does not wait. A success from that client clears the pair.
// - Per address: only `addressLockFailures` consecutive failures, from whichever clients, lock
//   it, until a success of its password reset. A success of the right password clears the count.
// - Per client: `clientFailures` failed sign-ins within `clientWindow`, whatever addresses they
//   named, refuse that client until the oldest of them leaves the window.
// Unknown addresses are counted like any other, so the answers do not tell them apart. Every
// refusal is too-many-requests, before any password is verified.
//
// Per address, at most `resetMails` reset requests within `resetWindow` (counted for unknown
// addresses as well).

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kovrel::server::accounts {

struct ThrottleLimits {
  static constexpr std::int64_t kSecond = 1'000'000;  // microseconds
  static constexpr std::int64_t kMinute = 60 * kSecond;

  int pairFreeFailures = 5;
  std::int64_t pairFirstDelay = kSecond;
  std::int64_t pairMaxDelay = 15 * kMinute;
  int addressLockFailures = 100;
  int clientFailures = 20;
  std::int64_t clientWindow = 15 * kMinute;
  int resetMails = 5;
  std::int64_t resetWindow = 60 * kMinute;
};

class SignInThrottle {
 public:
  explicit SignInThrottle(ThrottleLimits limits = {});

  // Throws cloud::Error(too-many-requests) while `client` must wait before trying `emailKey`
  // again, while the address is locked, or while the client has failed too often. An empty
  // client (a call from inside the server) counts as one client of its own for the pair and is
  // not limited by client.
  void check(const std::string& emailKey, const std::string& client, std::int64_t now);
  void recordFailure(const std::string& emailKey, const std::string& client, std::int64_t now);
  // The right password from `client`: clears the address's count and that client's pair.
  void recordSuccess(const std::string& emailKey, const std::string& client);
  // The password was reset: the address is open again, to every client.
  void recordReset(const std::string& emailKey);

  // Counts one reset request, or throws cloud::Error(too-many-requests) when over the limit.
  void countResetMail(const std::string& emailKey, std::int64_t now);

 private:
  struct PairState {
    int failures = 0;
    std::int64_t lastFailure = 0;
  };

  static std::string pairKey(const std::string& emailKey, const std::string& client);
  std::int64_t delayAfter(int failures) const;
  void pruneIfLarge(std::int64_t now);

  ThrottleLimits _limits;
  std::mutex _mutex;
  std::unordered_map<std::string, int> _addressFailures;  // consecutive, from every client
  std::unordered_map<std::string, PairState> _pairs;
  std::unordered_map<std::string, std::deque<std::int64_t>> _clients;
  std::unordered_map<std::string, std::deque<std::int64_t>> _resetMails;
};

}  // namespace kovrel::server::accounts
