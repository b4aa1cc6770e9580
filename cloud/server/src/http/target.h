#pragma once

// Decoding of request targets and the Host header. Everything here works on what the client
// sent, so every function assumes hostile input and refuses rather than guesses.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kovrel::server::http {

// Decodes %XX escapes (and, in query components, '+' as a space). Returns nullopt for a '%'
// that is not followed by two hex digits, and for an escaped NUL, which no path or parameter of
// this server may contain.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};

// Splits an origin-form request target ("/path?a=1&b") into its decoded path and parameters.
// Returns nullopt for a target that does not start with '/' or holds a malformed escape. Of a
// repeated parameter the first value counts.
std::optional<Target> parseTarget(std::string_view target);

// Whether a Host header value may be echoed into absolute addresses (download links, reset
// links): only letters, digits, '.', '-', ':', '[' and ']', at most 255 characters.
bool isSafeHost(std::string_view host);

// Parses "host:port" or "[v6 address]:port". The port is required; returns nullopt otherwise.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<HostPort> parseHostPort(std::string_view text);

}  // namespace kovrel::server::http
