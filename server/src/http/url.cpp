/*
 * Turns addresses, query strings and path segments into decoded parts, or into nothing when they
 * are malformed. Addresses and queries first go through encode_others, so that characters a
 * browser would encode pass Boost.URL's strict grammar, while "%" is left for the parser to judge.
 * Both then share pairs_of to decode the query pairs. The parsed views point into a local string,
 * so the results are copied out before it goes.
 */
#include "http/url.h"

#include <algorithm>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_encoded_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>

namespace orvanta::http {

namespace urls = boost::urls;

namespace {

// The first flag is space_as_plus: with kForm "x+y" decodes to "x y" and "x%2By" to "x+y"; with
// kPath a plus stays a plus.
const urls::encoding_opts kForm{true, false, false};
const urls::encoding_opts kPath{false, false, false};

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// What RFC 3986 allows unencoded after the host; "%" stays for the escape
// check.
bool uri_char(unsigned char c) {
  constexpr std::string_view kMarks = "-._~!$&'()*+,;=:@/?%";
  return ascii_alnum(c) || kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

// `text` with every other byte percent-encoded, as a browser sends it. The
// first "#" stays when `fragment` is set: it starts the fragment.
std::string encode_others(std::string_view text, bool fragment) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    if (uri_char(c) || (c == '#' && fragment)) {
      // Only one "#" can start the fragment, so a later one is written as %23.
      if (c == '#') fragment = false;
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

QueryPairs pairs_of(const urls::params_encoded_view& params) {
  QueryPairs out;
  for (const auto& p : params) {
    // Drops the gap in "a=1&&b=2" but keeps "=x", a pair with an empty key.
    if (p.key.empty() && !p.has_value) continue;
    out.emplace_back(p.key.decode(kForm), p.value.decode(kForm));
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::optional<std::uint16_t> port_of(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so the end is checked too: "80x" would otherwise read
  // as 80.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view text) {
  // Has to come before the encoding, which would turn a blank into %20 and so let it through.
  if (std::any_of(text.begin(), text.end(),
                  [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) {
    return std::nullopt;
  }
  // Scheme and authority are taken as written; what follows the host is
  // encoded the way a browser would send it.
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const auto host_end = std::min(text.find_first_of("/?#", sep + 3), text.size());
  const std::string uri =
      std::string(text.substr(0, host_end)) + encode_others(text.substr(host_end), true);
  const auto parsed = urls::parse_uri(uri);
  if (!parsed) return std::nullopt;
  const urls::url_view& u = *parsed;

  WebUrl out;
  if (u.scheme_id() == urls::scheme::http) {
    out.scheme = "http";
  } else if (u.scheme_id() == urls::scheme::https) {
    out.scheme = "https";
  } else {
    return std::nullopt;
  }
  if (!u.has_authority() || u.has_userinfo() || u.host_type() == urls::host_type::ipvfuture) {
    return std::nullopt;
  }
  out.host = lower(u.host_address());
  // host_address() has decoded any escapes by now, so "a%2Fb" arrives here as "a/b" and is
  // refused, as is an empty host.
  if (!plain_host(out.host)) return std::nullopt;
  out.port = out.scheme == "https" ? 443 : 80;
  if (u.has_port() && !u.port().empty()) {
    const auto port = port_of(u.port());
    if (!port) return std::nullopt;
    out.port = *port;
  }
  out.path = std::string(u.encoded_path());
  if (u.has_query()) out.query = pairs_of(u.encoded_params());
  return out;
}

std::optional<QueryPairs> read_query(std::string_view query) {
  // A raw "#" is not a query character for the parser, so here each one is encoded.
  const std::string encoded = encode_others(query, false);
  const auto params = urls::parse_query(encoded);
  if (!params) return std::nullopt;
  return pairs_of(*params);
}

std::optional<std::string> first_value(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return std::nullopt;
}

// An escaped slash comes out as "/", so a path has to be split into segments before it is decoded.
std::optional<std::string> decode_segment(std::string_view segment) {
  const auto checked = urls::make_pct_string_view(segment);
  if (!checked) return std::nullopt;
  return checked->decode(kPath);
}

bool plain_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return ascii_alnum(c) || c == '.' || c == '-' || c == '_' || c == ':';
  });
}

}  // namespace orvanta::http
