/*
 * Works out which address a request counts under: addresses are parsed and printed again so that
 * different spellings compare equal, and the forwarded header is consulted only once the peer is
 * found among the proxies.
 */
#include "http/client_address.h"

#include <boost/asio/ip/address.hpp>

namespace kovrel::server::http {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string normalizedAddress(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(trim(text)), ec);
  if (ec) return {};
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

bool isTrustedProxy(std::string_view peer, const std::vector<std::string>& trustedProxies) {
  if (trustedProxies.empty()) return false;
  const std::string address = normalizedAddress(peer);
  // An unreadable list entry also normalizes to empty text, so without this check an unreadable
  // peer would match it.
  if (address.empty()) return false;
  for (const auto& proxy : trustedProxies)
    if (normalizedAddress(proxy) == address) return true;
  return false;
}

std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
  std::string own = normalizedAddress(peer);
  if (own.empty()) own = std::string(peer);
  if (forwardedFor.empty() || !isTrustedProxy(peer, trustedProxies)) return own;
  const auto comma = forwardedFor.rfind(',');
  const std::string named = normalizedAddress(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
  return named.empty() ? own : named;
}

}  // namespace kovrel::server::http
