#pragma once

// Password hashes: argon2id strings from libsodium (algorithm, limits and salt inside the string).
// Hashing is slow on purpose; callers run it on a worker pool, never on the io threads.

#include <cstddef>
#include <string>
#include <string_view>

namespace kovrel::server::accounts {

struct PasswordLimits {
  unsigned long long opsLimit;
  std::size_t memLimit;

  // What the server uses: libsodium's interactive limits.
  static PasswordLimits interactive();
  // The cheapest libsodium accepts; for tests only.
  static PasswordLimits minimum();
};

class PasswordHasher {
 public:
  explicit PasswordHasher(PasswordLimits limits);

  std::string hash(std::string_view password) const;
  // False for a wrong password and for a malformed hash alike.
  bool verify(const std::string& hash, std::string_view password) const;

 private:
  PasswordLimits _limits;
};

}  // namespace kovrel::server::accounts
