/*
 * Decides by text alone whether an address may be opened, narrowing it step by step from scheme to
 * authority, host and port, and refusing at the first part that does not fit.
 */
#include "url_rule.h"

#include <cctype>
#include <string>

namespace kovrel::plugins::windows {

bool IsLaunchableUrl(std::string_view url) {
  // Spaces and control characters would let the shell read the address as more than one thing.
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;

  const std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('\\') != std::string_view::npos) return false;
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

  std::string_view host = authority;
  std::string_view port;
  // Colons inside brackets belong to an IPv6 address, so the port is sought only after the
  // bracket. A close at 1 means empty brackets.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
    if (!port.empty() && !port.starts_with(':')) return false;
  } else if (const size_t portColon = authority.find(':'); portColon != std::string_view::npos) {
    host = authority.substr(0, portColon);
    port = authority.substr(portColon);
  }
  if (host.empty()) return false;
  // A colon with no digits after it passes; the port's range is not checked.
  for (const char c : port.empty() ? port : port.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace kovrel::plugins::windows
