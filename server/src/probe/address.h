// Where an agent instance is reached, from the fields of its record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvanta::probe {

struct InstanceAddress {
  std::string scheme = "http";  // "http" or "https"
  std::string host;             // name or IP address, without IPv6 brackets
  std::uint16_t port = 0;
  std::string base_path;  // path the OpenAI-compatible API lives under, e.g. "/v1"
  std::string token;      // bearer token; may be empty
};

// Parses an absolute http(s) URL into its parts (http::parse_web_url: no user
// info, no malformed escape). Nothing when it is not one. The first query key
// "token" becomes the token, decoded as a form value.
std::optional<InstanceAddress> parse_url(const std::string& url);

// The address of an instance record: `connection_mode` "url" uses
// `instance_url`, anything else `host` and `port`. An explicit token wins over
// one carried in the URL. Nothing when the record holds no usable address.
std::optional<InstanceAddress> instance_address(const std::string& connection_mode,
                                                const std::string& host, std::int64_t port,
                                                const std::string& instance_url,
                                                const std::string& token);

// True for addresses of this machine (loopback names and addresses).
bool is_loopback_host(const std::string& host);

}  // namespace orvanta::probe
