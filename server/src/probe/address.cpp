/*
 * Turns an instance's stored connection data into an InstanceAddress, either by taking a URL apart
 * or by checking a separate host and port. Both routes apply the same host character check and
 * lower-case the host, so later comparisons need no case handling. The URL route works on string
 * views into the caller's string and copies a part only when it is stored. Bad input gives an
 * empty optional instead of an exception.
 */
#include "probe/address.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace orvanta::probe {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%41" to "A". A "%" without two hex digits after it is copied as it stands, and "+" is
// not turned into a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so the end check rejects "80a", and ec catches empty
  // text and numbers too large for unsigned. The range must be checked before the cast to 16 bits,
  // where 65537 would become 1.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':';
  });
}

// The API base path: a path that already ends in "/v1" is kept, anything else
// is the gateway's console page and the API lives under "/v1".
std::string api_base(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now, so "/gw/v1/" gives "/gw/v1", while "/console" and an empty
  // path both give "/v1".
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, "/v1") == 0) return path;
  return "/v1";
}

}  // namespace

std::optional<InstanceAddress> parse_url(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  InstanceAddress addr;
  addr.scheme = lower(url.substr(0, scheme_end));
  if (addr.scheme != "http" && addr.scheme != "https") return std::nullopt;
  // Checked over the whole URL, so a line break or space in the path or query is refused as well
  // as one in the host.
  if (std::any_of(url.begin(), url.end(),
                  [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); })) {
    return std::nullopt;
  }
  std::string_view rest(url);
  rest.remove_prefix(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // Drops any user information. The last "@" counts, so an "@" inside a password does not end up
  // in the host.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host_part = authority;
  std::string_view port_part;
  // Brackets must be handled before the search for a port colon, because an IPv6 address has
  // colons of its own. For "[::1]:8080" close is 4, the host is the 3 characters from index 1, and
  // ":8080" is left for the port.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_part = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_part = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host_part = authority.substr(0, colon);
    port_part = authority.substr(colon + 1);
  }
  if (!valid_host(host_part)) return std::nullopt;
  addr.host = lower(std::string(host_part));
  // Also reached when a colon is followed by nothing, which then means the scheme's default port.
  if (port_part.empty()) {
    addr.port = addr.scheme == "https" ? 443 : 80;
  } else {
    auto port = parse_port(port_part);
    if (!port) return std::nullopt;
    addr.port = *port;
  }
  const auto path_end = rest.find_first_of("?#");
  addr.base_path = api_base(std::string(rest.substr(0, path_end)));
  if (path_end != std::string_view::npos && rest[path_end] == '?') {
    auto query = rest.substr(path_end + 1);
    // Cuts the fragment off first, so it cannot become part of the last value.
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
      const auto amp = query.find('&');
      const auto pair = query.substr(0, amp);
      // Only the value is decoded, not the key. With several token pairs the last one wins.
      if (pair.starts_with("token=")) addr.token = percent_decode(pair.substr(6));
      // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing away and
      // the same pair would come round again.
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return addr;
}

std::optional<InstanceAddress> instance_address(const std::string& connection_mode,
                                                const std::string& host, std::int64_t port,
                                                const std::string& instance_url,
                                                const std::string& token) {
  std::optional<InstanceAddress> addr;
  if (connection_mode == "url") {
    addr = parse_url(instance_url);
  } else {
    // The port arrives as 64 bits and is checked before it is narrowed below. The scheme keeps its
    // default "http" on this route.
    if (!valid_host(host) || port <= 0 || port > 65535) return std::nullopt;
    addr.emplace();
    addr->host = lower(host);
    addr->port = static_cast<std::uint16_t>(port);
    addr->base_path = "/v1";
  }
  if (addr && !token.empty()) addr->token = token;
  return addr;
}

bool is_loopback_host(const std::string& host) {
  const auto h = lower(host);
  return h == "localhost" || h == "::1" || h.starts_with("127.");
}

}  // namespace orvanta::probe
