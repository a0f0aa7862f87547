// Which proxy, if any, an outgoing call goes through.
//
// The proxy comes from set_proxy (the server's --proxy option), which is used
// for every scheme, or else from the environment: https_proxy / HTTPS_PROXY
// for https targets, http_proxy / HTTP_PROXY for http ones (lower case first).
// A proxy is an http:// URL (the scheme may be left out), with an optional
// user:password that is sent as Basic Proxy-Authorization; the port defaults
// to 80.
//
// no_proxy / NO_PROXY (comma-separated) exempts targets: "*" exempts all, an
// entry names a host and every name under it (".example.com" and
// "example.com" alike) or an exact IP address; a ":port" on an entry is
// ignored. Loopback targets get no exemption of their own: list them in
// NO_PROXY (e.g. "localhost,127.0.0.1,::1") to reach them directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::outbound {

struct Proxy {
  std::string host;  // without IPv6 brackets
  std::uint16_t port = 80;
  std::string authorization;  // the Proxy-Authorization value, or ""
};

// Parses a proxy URL; nullopt when it is not one.
std::optional<Proxy> parse_proxy(std::string_view url);

// The proxy every call uses from now on ("" = none: the environment decides).
// Returns false, changing nothing, when `url` is not a proxy URL.
bool set_proxy(const std::string& url);

// The proxy for a call to scheme://host, or nullopt to connect directly.
std::optional<Proxy> proxy_for(std::string_view scheme, std::string_view host);

}  // namespace orvanta::outbound
