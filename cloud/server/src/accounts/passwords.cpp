/*
 * Wraps libsodium's password functions. The constructor initialises the library, hash() makes a
 * string that carries its own limits and salt, and verify() works from that string, so _limits
 * affects new hashes only.
 */
#include "accounts/passwords.h"

#include <sodium.h>

#include "kovrel/cloud/error.h"

namespace kovrel::server::accounts {

PasswordLimits PasswordLimits::interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordLimits PasswordLimits::minimum() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

PasswordHasher::PasswordHasher(PasswordLimits limits) : _limits(limits) {
  if (sodium_init() < 0) throw cloud::Error(cloud::code::kInternal, "libsodium could not be initialised.");
}

std::string PasswordHasher::hash(std::string_view password) const {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), _limits.opsLimit, _limits.memLimit) != 0)
    throw cloud::Error(cloud::code::kUnavailable, "The server is out of memory for password hashing.");
  return out;
}

bool PasswordHasher::verify(const std::string& hash, std::string_view password) const {
  // The C call expects a zero-terminated string that fits crypto_pwhash_STRBYTES with its
  // terminator; a longer value counts as a mismatch.
  if (hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace kovrel::server::accounts
