#pragma once

// Who a request comes from, for the limits kept per client: the address of the connection's peer,
// or, when that peer is a trusted proxy (--trusted-proxy), the address the proxy appended last to
// X-Forwarded-For. A proxy that is not trusted cannot name anyone.

#include <string>
#include <string_view>
#include <vector>

namespace kovrel::server::http {

// Whether `peer` is one of `trustedProxies` (addresses compared as parsed, so "::ffff:10.0.0.1"
// is "10.0.0.1").
bool isTrustedProxy(std::string_view peer, const std::vector<std::string>& trustedProxies);

// The client of a request from `peer` carrying `forwardedFor` (the X-Forwarded-For header, empty
// when absent). The last entry counts: a proxy appends its own client's address, and whatever
// came before it came from that client. An entry that is not an IP address leaves the peer.
std::string clientAddress(std::string_view peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies);

// "10.0.0.1" for an IPv4-mapped IPv6 address, the address itself otherwise; empty when `text`
// is not an IP address.
std::string normalizedAddress(std::string_view text);

}  // namespace kovrel::server::http
