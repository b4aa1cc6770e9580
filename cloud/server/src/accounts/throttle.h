#pragma once

// Limits on guessing passwords and on reset mail, kept in memory (a restart forgets them, which
// costs an attacker a restart per few guesses).
//
// Per address: `addressFailures` consecutive failed sign-ins within `addressWindow` lock the
// address; each further lock of the same address lasts twice as long, up to `maxLockout`. A
// successful sign-in clears the address. Per client address: `clientFailures` failed sign-ins
// within `clientWindow`, whatever account they named, refuse that client until the oldest of them
// leaves the window. Per address, at most `resetMails` reset requests within `resetWindow`
// (counted for unknown addresses as well, so the answer does not tell them apart).

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kovrel::server::accounts {

struct ThrottleLimits {
  static constexpr std::int64_t kMinute = 60'000'000;  // microseconds

  int addressFailures = 5;
  std::int64_t addressWindow = 15 * kMinute;
  std::int64_t firstLockout = 15 * kMinute;
  std::int64_t maxLockout = 240 * kMinute;
  int clientFailures = 20;
  std::int64_t clientWindow = 15 * kMinute;
  int resetMails = 5;
  std::int64_t resetWindow = 60 * kMinute;
};

class SignInThrottle {
 public:
  explicit SignInThrottle(ThrottleLimits limits = {});

  // Throws cloud::Error(too-many-requests) while the address or the client is locked out.
  // An empty client (a call from inside the server) is not limited by client.
  void check(const std::string& emailKey, const std::string& client, std::int64_t now);
  void recordFailure(const std::string& emailKey, const std::string& client, std::int64_t now);
  void recordSuccess(const std::string& emailKey);

  // Counts one reset request, or throws cloud::Error(too-many-requests) when over the limit.
  void countResetMail(const std::string& emailKey, std::int64_t now);

 private:
  struct AddressState {
    int failures = 0;
    std::int64_t windowStart = 0;
    std::int64_t lockedUntil = 0;
    int lockouts = 0;
    std::int64_t lastFailure = 0;
  };

  void pruneIfLarge(std::int64_t now);

  ThrottleLimits _limits;
  std::mutex _mutex;
  std::unordered_map<std::string, AddressState> _addresses;
  std::unordered_map<std::string, std::deque<std::int64_t>> _clients;
  std::unordered_map<std::string, std::deque<std::int64_t>> _resetMails;
};

}  // namespace kovrel::server::accounts
