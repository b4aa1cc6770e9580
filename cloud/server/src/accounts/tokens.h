#pragma once

// Secrets handed to clients (session and reset tokens) and the ids of accounts and sessions.
// The store keeps only tokenHash() of a token, so a copy of the database signs nobody in.

#include <cstddef>
#include <string>
#include <string_view>

namespace kovrel::server::accounts {

// 32 random bytes as URL-safe base64 without padding (43 characters).
std::string newToken();

// Lower-case hex SHA-256 of a token.
std::string tokenHash(std::string_view token);

// `length` characters drawn uniformly from [A-Za-z0-9].
std::string randomId(std::size_t length);

// Whether two texts are equal, in time that depends only on their length.
bool equalSecrets(std::string_view a, std::string_view b);

}  // namespace kovrel::server::accounts
