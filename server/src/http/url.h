// Addresses and query strings, read one way everywhere in the server (with
// Boost.URL underneath).
//
//   parse_web_url  an absolute http(s) address, as stored for instances and
//                  model services: scheme, host, port, path and query.
//   read_query     a query string (the part after "?") into its pairs.
//   decode_segment one path segment.
//
// The rules they share:
//   - a "%" must start an escape of two hex digits; otherwise the text is
//     refused (nullopt), never passed through;
//   - in a query "+" is a blank, as form encoding has it; in a path it stays;
//   - an address that carries user info ("user:pw@host") is refused: the
//     token and key have fields of their own, and the address is shown;
//   - characters that browsers accept in an address and send encoded
//     (non-ASCII text, "|", "{", brackets in a query, ...) are accepted after
//     the host and kept percent-encoded in `path`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::http {

// Decoded key/value pairs in their order; a repeated key appears each time.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct WebUrl {
  std::string scheme;      // "http" or "https"
  std::string host;        // lower case, without IPv6 brackets
  std::uint16_t port = 0;  // as given, else the scheme's default
  std::string path;        // percent-encoded as in the address; "" when none
  QueryPairs query;
};

// The `detail` of an answer to a query with a malformed escape.
inline constexpr const char* kBadQueryDetail = "查询参数无效";

// Nothing when `text` is not an absolute http(s) address with a host, or
// holds white space, control characters, user info, a malformed escape or a
// port outside 1..65535.
std::optional<WebUrl> parse_web_url(std::string_view text);

// Pairs of a query string ("a=1&b=x+y"); a pair without "=" has an empty
// value and empty pairs are skipped. Nothing for a malformed escape.
std::optional<QueryPairs> read_query(std::string_view query);

// The value of the first pair named `key`.
std::optional<std::string> first_value(const QueryPairs& pairs, std::string_view key);

// One decoded path segment ("+" stays); nothing for a malformed escape.
std::optional<std::string> decode_segment(std::string_view segment);

// A host name or address as the server accepts it in an address: letters,
// digits, ".", "-", "_" and the ":" of IPv6 addresses.
bool plain_host(std::string_view host);

}  // namespace orvanta::http
