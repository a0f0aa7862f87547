// The relay's rules for credentials: which headers carry one, what the log may
// show of an address, and what a redirect answer leads to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvanta::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Authorization, Cookie, Proxy-Authorization, X-Api-Key and every name that
// contains "token", "key" or "secret" (letter case ignored).
bool is_credential_header(std::string_view name);

// The address as the log shows it: the password of user information and the
// values of query (and fragment) parameters whose names look like credentials
// are replaced by `mask`.
std::string loggable_url(std::string_view url, std::string_view mask);

// "scheme://host:port" with the default port filled in, lower-cased; empty
// for an address that does not parse.
std::string url_origin(const std::string& url);

// One request of a redirect chain.
struct Hop {
  std::string url;
  std::string method;  // upper case
  HeaderList headers;
  std::optional<std::string> body;
};

// Redirect statuses that are followed: 301, 302, 303, 307, 308.
bool is_followed_redirect(long status);

// The request that follows the redirect `status` to the absolute address
// `location`, or the reason it is refused. `first_origin` is the origin of the
// chain's first request: once the chain leaves it, credential headers are gone
// for good. A redirect from https to http is refused.
std::variant<Hop, std::string> next_hop(const Hop& from, long status, const std::string& location,
                                        const std::string& first_origin);

}  // namespace orvanta::http
