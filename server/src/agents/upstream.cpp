/*
 * Turns a routing decision and a prompt into one ready HTTP request, without sending anything.
 * build_upstream_request checks that the chosen route has its target, then hands over to
 * gateway_request or direct_request. Both take the address and common headers from at(), add
 * credentials through add_header and serialise a body whose messages are shaped for the protocol
 * at hand. Bad input leaves as UpstreamError; nothing is kept between calls.
 */
#include "agents/upstream.h"

#include <algorithm>
#include <boost/json.hpp>
#include <optional>

#include "http/url.h"

namespace orvanta::agents {

namespace json = boost::json;

namespace {

struct Address {
  std::string scheme, host, path;
  std::uint16_t port = 0;
};

// The address of a model service; its query and fragment are not used.
Address split_url(const std::string& url) {
  auto parsed = http::parse_web_url(url);
  if (!parsed) throw UpstreamError("模型服务地址无效，应以 http:// 或 https:// 开头");
  Address a{std::move(parsed->scheme), std::move(parsed->host), std::move(parsed->path),
            parsed->port};
  while (a.path.ends_with('/')) a.path.pop_back();
  return a;
}

std::string origin(const Address& a) {
  const bool v6 = a.host.find(':') != std::string::npos;
  return a.scheme + "://" + (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

void add_header(UpstreamRequest& r, std::string name, std::string value) {
  // A CR or LF inside a value would end the header line early and start another one. The byte is
  // read as unsigned char because a UTF-8 byte from 0x80 up could be negative as plain char and so
  // pass for a control character.
  if (std::any_of(value.begin(), value.end(),
                  [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; })) {
    throw UpstreamError("请求头 " + name + " 的值包含控制字符，已拒绝发送");
  }
  r.headers.emplace_back(std::move(name), std::move(value));
}

// `path` is the complete target; a.path is not read here, so callers must have joined it in
// already.
UpstreamRequest at(Protocol protocol, const Address& a, const std::string& path) {
  UpstreamRequest r;
  r.protocol = protocol;
  r.scheme = a.scheme;
  r.host = a.host;
  r.port = a.port;
  r.target = path;
  r.url = origin(a) + path;
  add_header(r, "Content-Type", "application/json");
  add_header(r, "Accept", "text/event-stream");
  return r;
}

json::value openai_image(const std::string& source) {
  return json::object{{"type", "image_url"}, {"image_url", json::object{{"url", source}}}};
}

// An image part of the Messages protocol: a data address becomes base64
// data, an http(s) address a url source; anything else is left out.
std::optional<json::value> anthropic_image(const std::string& source) {
  if (source.starts_with("http://") || source.starts_with("https://")) {
    return json::object{{"type", "image"},
                        {"source", json::object{{"type", "url"}, {"url", source}}}};
  }
  constexpr std::string_view kData = "data:";
  constexpr std::string_view kBase64 = ";base64,";
  // For "data:image/png;base64,AAAA" the marker is at 14: the media type is the 9 characters from
  // 5, and the data starts at 14 + 8 = 22.
  const auto marker = source.find(kBase64);
  if (!source.starts_with(kData) || marker == std::string::npos) return std::nullopt;
  return json::object{
      {"type", "image"},
      {"source", json::object{{"type", "base64"},
                              {"media_type", source.substr(kData.size(), marker - kData.size())},
                              {"data", source.substr(marker + kBase64.size())}}}};
}

json::array openai_messages(const Prompt& p) {
  json::array out{json::object{{"role", "system"}, {"content", p.system}}};
  for (std::size_t i = 0; i < p.messages.size(); ++i) {
    const auto& m = p.messages[i];
    // The images belong to the last message, whose content then becomes a list of parts; the
    // others stay plain strings.
    if (i + 1 == p.messages.size() && !p.images.empty()) {
      json::array parts{json::object{{"type", "text"}, {"text", m.content}}};
      for (const auto& image : p.images) parts.push_back(openai_image(image));
      out.push_back(json::object{{"role", m.role}, {"content", std::move(parts)}});
    } else {
      out.push_back(json::object{{"role", m.role}, {"content", m.content}});
    }
  }
  return out;
}

// The Messages protocol wants turns that alternate, starting with the user:
// neighbours of one role are joined, and a leading assistant turn gets a user
// turn before it.
json::array anthropic_messages(const Prompt& p) {
  std::vector<ChatMessage> turns;
  for (const auto& m : p.messages) {
    if (!turns.empty() && turns.back().role == m.role) {
      turns.back().content += "\n\n" + m.content;
    } else {
      turns.push_back(m);
    }
  }
  if (!turns.empty() && turns.front().role != "user")
    turns.insert(turns.begin(), {"user", "（群聊记录）"});
  json::array out;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    json::array parts;
    // Tested after the joining, so the images go with the whole last turn, ahead of its text.
    if (i + 1 == turns.size()) {
      for (const auto& image : p.images) {
        if (auto part = anthropic_image(image)) parts.push_back(std::move(*part));
      }
    }
    parts.push_back(json::object{{"type", "text"}, {"text", turns[i].content}});
    out.push_back(json::object{{"role", turns[i].role}, {"content", std::move(parts)}});
  }
  return out;
}

UpstreamRequest gateway_request(const RouteDecision& d, const Prompt& p) {
  const auto& addr = d.gateway->address;
  Address a{addr.scheme, addr.host, addr.base_path, addr.port};
  auto r = at(Protocol::openai, a, addr.base_path + "/chat/completions");
  if (!addr.token.empty()) add_header(r, "Authorization", "Bearer " + addr.token);
  if (!d.model.empty()) add_header(r, "x-openclaw-model", d.model);
  r.body = json::serialize(
      json::object{{"model", "openclaw"}, {"stream", true}, {"messages", openai_messages(p)}});
  return r;
}

UpstreamRequest direct_request(const RouteDecision& d, const Prompt& p) {
  const auto& config = d.direct->config;
  const auto a = split_url(config.base_url);
  if (config.provider == "anthropic") {
    // An empty base path gives "/v1/messages", "/v1" gives the same, and "/proxy" gives
    // "/proxy/v1/messages".
    auto r = at(Protocol::anthropic, a,
                (a.path.ends_with("/v1") ? a.path : a.path + "/v1") + "/messages");
    add_header(r, "x-api-key", config.api_key);
    add_header(r, "anthropic-version", kAnthropicVersion);
    // The Messages protocol takes the system text as a field of its own, not as a message, and
    // requires max_tokens.
    r.body = json::serialize(json::object{{"model", d.model},
                                          {"system", p.system},
                                          {"messages", anthropic_messages(p)},
                                          {"max_tokens", kAnthropicMaxTokens},
                                          {"stream", true}});
    return r;
  }
  // A base address may already name the endpoint and is then used as it is. Otherwise "" gives
  // "/v1/chat/completions" and "/api/v3" gives "/api/v3/chat/completions"; no "/v1" is added to a
  // path that is there.
  const auto path = a.path.ends_with("/chat/completions")
                        ? a.path
                        : (a.path.empty() ? "/v1" : a.path) + "/chat/completions";
  auto r = at(Protocol::openai, a, path);
  if (!config.api_key.empty()) add_header(r, "Authorization", "Bearer " + config.api_key);
  // The OpenAI protocol leaves token usage out of a stream unless include_usage asks for it.
  r.body = json::serialize(json::object{{"model", d.model},
                                        {"stream", true},
                                        {"stream_options", json::object{{"include_usage", true}}},
                                        {"messages", openai_messages(p)}});
  return r;
}

}  // namespace

UpstreamRequest build_upstream_request(const RouteDecision& decision, const Prompt& prompt) {
  if (decision.route == Route::openclaw) {
    if (!decision.gateway) throw UpstreamError("成员没有可用的实例地址");
    return gateway_request(decision, prompt);
  }
  if (!decision.direct) throw UpstreamError("成员没有可用的模型配置");
  return direct_request(decision, prompt);
}

}  // namespace orvanta::agents
