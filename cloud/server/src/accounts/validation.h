#pragma once

// What the accounts service accepts as an address and as a password.

#include <cstddef>
#include <string>
#include <string_view>

namespace kovrel::server::accounts {

inline constexpr std::size_t kMaxEmailBytes = 254;
inline constexpr std::size_t kMaxLocalPartBytes = 64;
inline constexpr std::size_t kMinPasswordCodePoints = 6;
// Longer passwords are refused before hashing, so a huge body cannot keep a hashing thread busy.
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// A plausible address: one "@", a non-empty local part without spaces, control characters or
// the characters that delimit addresses in headers, and a domain of at least two dot-separated
// labels (letters, digits, hyphens, or UTF-8 for international names; no label starts or ends
// with a hyphen).
bool isValidEmail(std::string_view email);

// The address lower-cased (ASCII): two addresses that differ only in case are one account.
std::string emailKey(std::string_view email);

// Code points of a UTF-8 text (continuation bytes are not counted, so malformed text still
// gets a count no larger than its bytes).
std::size_t codePointCount(std::string_view text);

}  // namespace kovrel::server::accounts
