/*
 * Decodes request targets and host texts, giving up with nullopt or false at the first malformed
 * part. parseTarget cuts at '?', '&' and '=' before percentDecode sees the pieces, so an escaped
 * delimiter stays data: "?a=1%262" gives a the value "1&2". The functions share no state and
 * return copies, so a result may outlive the text it came from.
 */
#include "http/target.h"

#include <charconv>
#include <cstdint>

namespace kovrel::server::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must exist: "%4" has i + 2 = 2 and size 2, so it is refused, while "%41" gives
      // 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      char decoded = static_cast<char>(high * 16 + low);
      if (decoded == '\0') return std::nullopt;
      out.push_back(decoded);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<Target> parseTarget(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  Target result;
  auto question = target.find('?');
  // Without a '?' the npos length takes the whole target. A '+' in the path stays a plus.
  auto path = percentDecode(target.substr(0, question), false);
  if (!path) return std::nullopt;
  result.path = std::move(*path);
  if (question == std::string_view::npos) return result;

  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto name = percentDecode(pair.substr(0, eq), true);
    // "b" without '=' gets an empty value, and "a=1=2" splits at the first '=', giving "1=2".
    auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!name || !value) return std::nullopt;
    result.query.emplace(std::move(*name), std::move(*value));
  }
  return result;
}

bool isSafeHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

std::optional<HostPort> parseHostPort(std::string_view text) {
  HostPort result;
  std::string_view portText;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    result.host = std::string(text.substr(1, close - 1));
    portText = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    // A second colon means an IPv6 address without brackets, whose port cannot be told apart:
    // "::1:80" is refused, "[::1]:80" accepted.
    if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
    result.host = std::string(text.substr(0, colon));
    portText = text.substr(colon + 1);
  }
  if (result.host.empty() || portText.empty()) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
  // from_chars stops at the first non-digit, so the `end` test refuses "80x"; 65536 fails the
  // range test, and 0 passes.
  if (ec != std::errc() || end != portText.data() + portText.size() || value > 65535) return std::nullopt;
  result.port = static_cast<std::uint16_t>(value);
  return result;
}

}  // namespace kovrel::server::http
