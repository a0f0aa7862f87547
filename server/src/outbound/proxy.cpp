/*
 * Decides whether a call goes through a proxy and turns proxy URLs into host, port and
 * credentials. proxy_for() prefers the URL stored by set_proxy(), falls back to the environment,
 * applies the exemption list to either, and only then parses. The stored URL is shared between
 * threads under a mutex.
 */
#include "outbound/proxy.h"

#include <openssl/evp.h>

#include <boost/url/parse.hpp>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "outbound/headers.h"

namespace orvanta::outbound {

namespace {

std::mutex configured_mutex;
std::string configured;  // guarded by configured_mutex

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// A variable that is set but empty counts as unset, so the upper-case name is still tried.
std::string env(const char* lower_name, const char* upper_name) {
  for (const char* name : {lower_name, upper_name}) {
    if (const char* v = std::getenv(name); v && *v) return v;
  }
  return {};
}

std::string base64(const std::string& in) {
  // Every 3 bytes, the last group padded, become 4 characters, and EVP_EncodeBlock adds a NUL: 5
  // bytes need 4 * 2 + 1 = 9. The resize below drops the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()),
                                static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The entry's host part: brackets and a trailing ":port" removed.
std::string entry_host(std::string_view e) {
  if (e.starts_with('[')) {
    const auto close = e.find(']');
    return lower(e.substr(1, close == std::string_view::npos ? e.npos : close - 1));
  }
  // Exactly one colon means a port: "example.com:8080" becomes "example.com". With two or more it
  // is a bare IPv6 address such as "::1" and stays whole.
  if (const auto colon = e.find(':'); colon != e.npos && e.find(':', colon + 1) == e.npos) {
    e = e.substr(0, colon);
  }
  return lower(e);
}

bool exempt(std::string_view host) {
  const std::string list = env("no_proxy", "NO_PROXY");
  const std::string h = lower(host);
  std::string_view rest = list;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto item = trim(rest.substr(0, comma));
    rest = comma == rest.npos ? std::string_view{} : rest.substr(comma + 1);
    if (item == "*") return true;
    std::string e = entry_host(item);
    while (!e.empty() && e.front() == '.') e.erase(0, 1);
    if (e.empty()) continue;
    // The added dot keeps matches on label borders: "example.com" covers "api.example.com" but not
    // "badexample.com".
    if (h == e || (h.size() > e.size() && h.ends_with("." + e))) return true;
  }
  return false;
}

}  // namespace

std::optional<Proxy> parse_proxy(std::string_view url) {
  std::string text(trim(url));
  if (text.empty() || has_control(text)) return std::nullopt;
  // Without this, the name in "proxy.local:3128" would be taken for the scheme.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed || lower(parsed->scheme()) != "http") return std::nullopt;
  const auto path = parsed->encoded_path();
  if (!(path.empty() || path == "/") || parsed->has_query() || parsed->has_fragment()) {
    return std::nullopt;
  }
  Proxy p;
  // For IPv6, host() keeps the brackets and host_address() leaves them out.
  p.host =
      parsed->host_type() == boost::urls::host_type::ipv6 ? parsed->host_address() : parsed->host();
  if (p.host.empty() || p.host.find_first_of(" /?#@") != std::string::npos) return std::nullopt;
  if (parsed->has_port()) {
    if (parsed->port_number() == 0) return std::nullopt;
    p.port = parsed->port_number();
  }
  if (parsed->has_userinfo()) {
    p.authorization = "Basic " + base64(parsed->user() + ":" + parsed->password());
  }
  return p;
}

bool set_proxy(const std::string& url) {
  if (!url.empty() && !parse_proxy(url)) return false;
  std::lock_guard lock(configured_mutex);
  configured = url;
  return true;
}

std::optional<Proxy> proxy_for(std::string_view scheme, std::string_view host) {
  std::string url;
  {
    // Copied under the lock, so parsing and reading the environment happen without it.
    std::lock_guard lock(configured_mutex);
    url = configured;
  }
  if (url.empty()) {
    url = scheme == "https" ? env("https_proxy", "HTTPS_PROXY") : env("http_proxy", "HTTP_PROXY");
  }
  if (url.empty() || exempt(host)) return std::nullopt;
  return parse_proxy(url);
}

}  // namespace orvanta::outbound
