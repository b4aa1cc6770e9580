/*
 * Makes random texts with libsodium and compares secrets in constant time; both generators make
 * sure the library is initialised before drawing bytes.
 */
#include "common/random_token.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace kovrel::server {

namespace {
void ensureSodium() {
  // sodium_init is thread-safe and idempotent; it returns 1 when already initialised.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}
}  // namespace

std::string randomUrlToken(std::size_t bytes) {
  ensureSodium();
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // For 32 bytes this is 44: 43 characters and the NUL that sodium_bin2base64 writes.
  std::string text(sodium_base64_ENCODED_LEN(bytes, kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), kVariant);
  // The raw bytes are the token in another form; unlike a plain memset, this wipe is not optimised
  // away.
  sodium_memzero(raw.data(), raw.size());
  text.resize(text.size() - 1);  // the encoded length counts the terminating NUL
  return text;
}

std::string randomHex(std::size_t bytes) {
  ensureSodium();
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // Two digits a byte and one place for the NUL: 16 bytes need 33, trimmed to 32 below.
  std::string text(bytes * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), raw.data(), raw.size());
  text.resize(bytes * 2);
  return text;
}

bool secretsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Empty views may hold null pointers, so they are settled without calling sodium_memcmp.
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kovrel::server
