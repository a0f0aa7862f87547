// Checks a request must pass before any route sees it.
//
// Host: a browser page on another site can reach this loopback server through
// a name of its own that resolves here (DNS rebinding). The Host header must
// therefore name the listen address (an IP literal, with or without port),
// "localhost", or one of the names the operator allowed. On a listener bound
// to every interface (0.0.0.0 or ::) any IP literal names it. Names compare
// without regard to case; the port, when present, must be a number.
//
// Body type: a page on another site may POST a "simple" body (text/plain,
// form data) without a preflight. Bodies of POST, PUT and PATCH must be JSON
// unless the route accepts another type (see Router::accept_body_type); a
// request without a body and without a Content-Type passes.
//
// Client address: the peer's address, or behind a trusted proxy (a peer the
// operator named) the last hop of its X-Forwarded-For, the one the proxy
// itself added. Limits per address count an address group: all of 127.0.0.0/8
// as one (one host has them all), other IPv4 addresses by /24, IPv6 by /64
// (address_group.h).
//
// Transfer coding: the only coding a request may name is "chunked", alone
// (any case, blanks around it). Anything else ("chunked, identity", "gzip",
// "xchunked", or the field twice) would leave the body's end to a guess, and
// bytes of the body could be read as a request of their own; such a request
// is refused before any route sees it and its connection closed.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::http {

// True when the Host header value names the listener (rules above).
bool host_allowed(std::string_view host_header, const boost::asio::ip::address& listen_address,
                  const std::vector<std::string>& allowed_names);

// The media type of a Content-Type value in lower case, without parameters
// and surrounding spaces: "Application/JSON; charset=utf-8" → "application/json".
std::string media_type(std::string_view content_type);

// True when the Transfer-Encoding values of a request (one per header line;
// none for a request without the field) leave its body's end certain.
bool transfer_coding_allowed(const std::vector<std::string_view>& values);

// True when the method carries a body that must have an accepted type.
bool method_checks_body_type(std::string_view method);

// The caller's address (rule above); `peer` as it is when nothing applies.
std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted_proxies);

}  // namespace orvanta::http
