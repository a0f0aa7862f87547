#include "probe/address.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "http/url.h"

namespace orvanta::probe {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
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
  auto parsed = http::parse_web_url(url);
  if (!parsed) return std::nullopt;
  InstanceAddress addr;
  addr.scheme = std::move(parsed->scheme);
  addr.host = std::move(parsed->host);
  addr.port = parsed->port;
  addr.base_path = api_base(std::move(parsed->path));
  addr.token = http::first_value(parsed->query, "token").value_or("");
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
    if (!http::plain_host(host) || port <= 0 || port > 65535) return std::nullopt;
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
