/*
 * Decides from header values alone whether a request may go on, and works out which address it
 * came from. The functions keep no state: each trims and lower-cases or parses its input first,
 * then compares whole values, so spelling variants meet in one form. Input that cannot be parsed
 * leads to a refusal or, for addresses, back to the peer.
 */
#include "http/request_guard.h"

#include <algorithm>
#include <optional>

namespace orvanta::http {

namespace {

// Changes ASCII letters only and ignores the locale; other bytes stay as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Checks the form only; the number itself is dropped after the split.
bool is_port(std::string_view s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Splits "name", "name:port", "[v6]" or "[v6]:port" into its name (brackets
// removed); false when the value is not of that form.
bool split_host(std::string_view value, std::string_view& name) {
  if (value.empty()) return false;
  std::string_view port;
  if (value.front() == '[') {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:8080" close is 4, so the name is the three characters "::1" and the rest is
    // ":8080".
    name = value.substr(1, close - 1);
    const auto rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (!is_port(port)) return false;
    }
    return !name.empty();
  }
  // The first colon ends the name, so an IPv6 address without brackets fails: "::1" would leave an
  // empty name and ":1" as its port.
  const auto colon = value.find(':');
  name = value.substr(0, colon);
  if (colon != std::string_view::npos && !is_port(value.substr(colon + 1))) return false;
  return !name.empty();
}

}  // namespace

bool host_allowed(std::string_view host_header, const boost::asio::ip::address& listen_address,
                  const std::vector<std::string>& allowed_names) {
  std::string_view name;
  if (!split_host(trim(host_header), name)) return false;
  const std::string wanted = lower(name);
  if (wanted == "localhost") return true;
  if (std::any_of(allowed_names.begin(), allowed_names.end(),
                  [&](const std::string& allowed) { return lower(allowed) == wanted; })) {
    return true;
  }
  // Names are settled above, so only an IP literal can still pass. A name such as "example.org"
  // sets ec and is refused without any DNS lookup.
  boost::system::error_code ec;
  const auto literal = boost::asio::ip::make_address(wanted, ec);
  return !ec && (literal == listen_address || listen_address.is_unspecified());
}

std::string media_type(std::string_view content_type) {
  // Without a ";" find gives npos, and substr then takes the whole value.
  return lower(trim(content_type.substr(0, content_type.find(';'))));
}

bool transfer_coding_allowed(const std::vector<std::string_view>& values) {
  if (values.empty()) return true;
  // The value is compared whole and not split at commas, so a list is refused even when "chunked"
  // is in it.
  return values.size() == 1 && lower(trim(values.front())) == "chunked";
}

bool method_checks_body_type(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

namespace {

// An IPv4-mapped IPv6 address counts as the IPv4 address it holds.
std::optional<boost::asio::ip::address> parse_ip(std::string_view text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(trim(text), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted_proxies) {
  const auto from = parse_ip(peer);
  if (!from || forwarded_for.empty()) return std::string(peer);
  // An entry that does not parse gives nullopt, which never equals the parsed peer, so it matches
  // nobody.
  const bool trusted = std::any_of(trusted_proxies.begin(), trusted_proxies.end(),
                                   [&](const std::string& p) { return parse_ip(p) == from; });
  if (!trusted) return std::string(peer);
  const auto comma = forwarded_for.rfind(',');
  const auto last =
      parse_ip(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
  return last ? last->to_string() : std::string(peer);
}

}  // namespace orvanta::http
