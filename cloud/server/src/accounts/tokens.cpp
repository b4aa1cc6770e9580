/*
 * Makes random tokens and ids with libsodium, and hashes and compares secrets. A token goes out as
 * text while its tokenHash serves as the lookup value, so the same token must hash to the same
 * text each time.
 */
#include "accounts/tokens.h"

#include <sodium.h>

#include "kovrel/cloud/error.h"

namespace kovrel::server::accounts {
namespace {

constexpr std::size_t kTokenBytes = 32;

// sodium_init may be called repeatedly; it returns 1 when already initialised, and only a negative
// result is a failure.
void ensureSodium() {
  if (sodium_init() < 0) throw cloud::Error(cloud::code::kInternal, "libsodium could not be initialised.");
}

}  // namespace

std::string newToken() {
  ensureSodium();
  unsigned char raw[kTokenBytes];
  randombytes_buf(raw, sizeof raw);
  // The encoded length counts the NUL, so 32 bytes need 44 characters here and 43 remain after the
  // resize.
  std::string text(sodium_base64_encoded_len(sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(raw, sizeof raw);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string tokenHash(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string randomId(std::size_t length) {
  ensureSodium();
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id(length, '\0');
  for (auto& c : id) c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return id;
}

bool equalSecrets(std::string_view a, std::string_view b) {
  // sodium_memcmp reads the same number of bytes from both sides, so the sizes must be compared
  // first.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kovrel::server::accounts
