// The upstream model request of a routing decision, as plain data for the
// outbound HTTP client: address, headers and JSON body of a streamed chat.
//
//   openclaw  POST {instance}/v1/chat/completions, bearer = instance token,
//             model "openclaw", header x-openclaw-model = the member's model
//   direct    the provider "anthropic": POST {base_url}/v1/messages with
//             x-api-key and anthropic-version (Messages protocol); any other
//             provider: POST {base_url}/chat/completions with the key as
//             bearer (OpenAI-compatible protocol)
//
// Every request asks for a stream. Images of the new message go along as
// image parts of its content.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agents/prompt.h"
#include "agents/routing.h"

namespace orvanta::agents {

// How the answer's event stream is read (stream_parser.h).
enum class Protocol { openai, anthropic };

struct UpstreamRequest {
  Protocol protocol = Protocol::openai;
  std::string method = "POST";
  std::string url;     // the whole address
  std::string scheme;  // "http" or "https"
  std::string host;    // without IPv6 brackets
  std::uint16_t port = 0;
  std::string target;  // path (and query) on the host
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // JSON
};

// A request that must not be sent; the message (Simplified Chinese) names
// the reason and never the secret.
class UpstreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr unsigned kAnthropicMaxTokens = 4096;
inline constexpr const char* kAnthropicVersion = "2023-06-01";

// Throws UpstreamError when the decision has no target for its route, the
// address is not an http(s) address that http::parse_web_url accepts, or a
// header value holds a control character.
UpstreamRequest build_upstream_request(const RouteDecision& decision, const Prompt& prompt);

}  // namespace orvanta::agents
