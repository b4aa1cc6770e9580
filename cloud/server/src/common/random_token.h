#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kovrel::server {

// `bytes` random bytes from libsodium, as URL-safe base64 without padding (43 characters for 32
// bytes), fit for a query parameter or a path without escaping.
std::string randomUrlToken(std::size_t bytes = 32);

// `bytes` random bytes as lower-case hex.
std::string randomHex(std::size_t bytes);

// Constant-time comparison for secrets: how long the compare takes tells nothing about where the
// texts differ. Texts of different lengths are unequal (a token's length is not a secret).
bool secretsEqual(std::string_view a, std::string_view b);

}  // namespace kovrel::server
