/*
 * Checks what a chat request may pass on, and turns the finished instance call into log entries, a
 * routing record and an error text. checked_headers and last_user_text work on the request before
 * the call; succeeded, failure_of and record work on its outcome. record reads the reply and its
 * token counts, prices them, and writes everything in one database transaction. It returns the
 * usage so that the client sees the same figures as the message log.
 */
#include "instance_chat/exchange.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <cmath>

#include "agents/prices.h"
#include "agents/route_log.h"
#include "app.h"
#include "budget/store.h"
#include "instances/instances.h"

namespace orvanta::instance_chat {

namespace json = boost::json;

namespace {

constexpr const char* kModelHeader = "x-openclaw-model";
constexpr std::size_t kDetailBytes = 200;

// The text of a message content: the text itself, or its text parts joined.
std::string content_text(const json::value& content) {
  // Parts without a text string, such as images, are skipped: the texts "a" and "b" with an image
  // between them give "a", a line break and "b". Content that is neither text nor an array gives
  // an empty string.
  if (content.is_string()) return std::string(content.as_string());
  std::string out;
  if (const auto* parts = content.if_array()) {
    for (const auto& part : *parts) {
      const auto* o = part.if_object();
      const auto* text = o ? o->if_contains("text") : nullptr;
      if (!text || !text->is_string()) continue;
      if (!out.empty()) out += "\n";
      out += text->as_string();
    }
  }
  return out;
}

// `text` without any occurrence of `secret`, cut to at most `bytes` bytes on a
// character boundary.
std::string scrubbed(std::string text, const std::string& secret, std::size_t bytes) {
  // An empty secret would match at every position, and the loop would go on inserting the mask
  // without end.
  if (!secret.empty()) {
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
      text.replace(pos, secret.size(), "***");
    }
  }
  // Cutting comes after masking; the other way round, a secret lying across the cut would leave
  // its first part readable.
  if (text.size() > bytes) {
    // text[cut] is the first byte to go. While it is a UTF-8 continuation byte the cut moves back:
    // with three-byte characters and a limit of 200 it goes from 200 to 198, which keeps 66 whole
    // characters before the ellipsis.
    auto cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "…";
  }
  return text;
}

// What an instance's error answer says: error.message, detail or message.
std::string upstream_message(const std::string& body) {
  boost::system::error_code ec;
  const auto value = json::parse(body, ec);
  const auto* o = ec ? nullptr : value.if_object();
  if (!o) return {};
  // An error of any other shape falls through to detail and message below.
  if (const auto* error = o->if_contains("error")) {
    if (error->is_string()) return std::string(error->as_string());
    if (const auto* eo = error->if_object()) {
      if (const auto* m = eo->if_contains("message"); m && m->is_string()) {
        return std::string(m->as_string());
      }
    }
  }
  for (const char* key : {"detail", "message"}) {
    if (const auto* m = o->if_contains(key); m && m->is_string())
      return std::string(m->as_string());
  }
  return {};
}

// failure_of adds the number itself, so a 500 and a 502 share the general text and can still be
// told apart.
std::string status_detail(unsigned status) {
  switch (status) {
    case 401:
    case 403:
      return "实例拒绝了访问令牌，请检查实例的 Token";
    case 404:
      return "实例找不到所请求的模型或接口";
    case 413:
      return "消息内容超过了实例允许的大小";
    case 429:
      return "实例繁忙，请稍后再试";
    default:
      return "实例返回了错误";
  }
}

// The reply text and usage of a chat-completions answer.
void read_answer(const std::string& body, std::string& reply, agents::Usage& usage) {
  boost::system::error_code ec;
  const auto value = json::parse(body, ec);
  const auto* o = ec ? nullptr : value.if_object();
  // Whatever is missing or of another type leaves reply and usage as the caller passed them in.
  if (!o) return;
  if (const auto* choices = o->if_contains("choices"); choices && choices->is_array()) {
    const auto& list = choices->as_array();
    // Only the first choice is read.
    const auto* first = list.empty() ? nullptr : list.front().if_object();
    const auto* message = first ? first->if_contains("message") : nullptr;
    const auto* content =
        message && message->is_object() ? message->as_object().if_contains("content") : nullptr;
    if (content) reply = content_text(*content);
  }
  if (const auto* u = o->if_contains("usage"); u && u->is_object()) {
    const auto& uo = u->as_object();
    // Only whole numbers count: 12 is taken, 12.0 is parsed as a double and ignored.
    if (const auto* n = uo.if_contains("prompt_tokens"); n && n->is_int64()) {
      usage.input_tokens = n->as_int64();
    }
    if (const auto* n = uo.if_contains("completion_tokens"); n && n->is_int64()) {
      usage.output_tokens = n->as_int64();
    }
  }
}

}  // namespace

// The extra headers of the body: x-openclaw-model only, with a plain text value.
outbound::HeaderList checked_headers(const http::Fields& f, std::string& model) {
  outbound::HeaderList out;
  const auto* headers = f.opt_object("headers");
  if (!headers) return out;
  for (const auto& [key, value] : *headers) {
    // Names compare without regard to case, and one unknown name refuses the whole request.
    const auto name = boost::algorithm::to_lower_copy(std::string(key));
    if (name != kModelHeader) {
      throw http::bad_request("不允许的请求头：" + std::string(key) + "（只接受 " + kModelHeader +
                              "）");
    }
    if (!value.is_string())
      throw http::bad_request(std::string("请求头 ") + kModelHeader + " 需要文本");
    const std::string text(value.as_string());
    for (unsigned char ch : text) {
      // A line break in the value could otherwise start another header line in the outbound
      // request. Tabs are refused too; bytes from 0x80 up pass.
      if (ch < 0x20 || ch == 0x7f) {
        throw http::bad_request(std::string("请求头 ") + kModelHeader + " 含有控制字符");
      }
    }
    // An empty text leaves the model empty, so read_body then takes it from the body.
    model = text;
    out.emplace_back(kModelHeader, text);
  }
  return out;
}

std::string last_user_text(const json::array& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const auto* o = it->if_object();
    if (!o) continue;
    const auto* role = o->if_contains("role");
    const auto* content = o->if_contains("content");
    // The newest user message with content decides, even when it has no text: an image alone gives
    // an empty string, not the text of an earlier message.
    if (role && role->is_string() && role->as_string() == "user" && content) {
      return content_text(*content);
    }
  }
  return {};
}

// Status and detail for an instance call that did not succeed.
Failed failure_of(const outbound::Response& answer, const std::string& token) {
  // Running out of time gives 504, any other call that did not complete gives 502.
  if (!answer.completed()) {
    const bool slow =
        answer.failure == outbound::Failure::total || answer.failure == outbound::Failure::idle;
    return {slow ? 504u : 502u, "实例没有应答：" + scrubbed(answer.error, token, kDetailBytes)};
  }
  // The instance's status goes into the text and not into the client's status. A 429 with the body
  // {"error":"busy"} becomes a 502 whose detail is the busy text, "（HTTP 429）" and "：busy".
  auto detail = status_detail(answer.status) + "（HTTP " + std::to_string(answer.status) + "）";
  if (const auto said = upstream_message(answer.body); !said.empty()) {
    detail += "：" + scrubbed(said, token, kDetailBytes);
  }
  return {502, detail};
}

// A redirect counts as a failure, like any other status outside 200 to 299.
bool succeeded(const outbound::Response& answer) {
  return answer.completed() && answer.status >= 200 && answer.status < 300;
}

// Message log and routing record of one finished call.
std::optional<json::object> record(App& app, const Exchange& ex, const outbound::Response& answer) {
  const auto now = app.clock.now_ms();
  const bool ok = succeeded(answer);
  agents::RouteRecord r;
  r.user_id = ex.owner;
  r.member_id = std::to_string(ex.instance);
  r.member_name = ex.instance_name;
  r.member_type = "instance";
  r.route = "openclaw";
  r.reason = "实例直连对话";
  r.model = ex.model;
  r.provider = "openclaw";
  r.response_time_ms = now - ex.started_ms;
  r.success = ok;
  std::string reply;
  if (ok) {
    read_answer(answer.body, reply, r.usage);
  } else {
    r.error = failure_of(answer, ex.token).detail;
  }
  // Needs the token counts that read_answer has just filled in.
  r.cost_yuan = agents::PriceTable::builtin().cost_yuan(r.provider, r.model, r.usage);
  r.source = "instance";
  std::optional<json::object> reply_usage;
  // The user's message is logged even when the call failed; the reply joins it only on success.
  json::array log{json::object{
      {"role", "user"}, {"content", ex.user_message}, {"timestamp", iso_utc(ex.started_ms)}}};
  if (ok) {
    const auto reply_ms = ex.times ? ex.times->next(now) : now;
    json::object message{
        {"role", "assistant"}, {"content", reply}, {"timestamp", iso_utc(reply_ms)}};
    // A gateway that reports no usage leaves the reply without a cost.
    if (r.usage.input_tokens > 0 || r.usage.output_tokens > 0) {
      // The cost shown is rounded to six decimals, 0.01234567 to 0.012346, while the routing
      // record keeps the full value.
      reply_usage = json::object{{"input_tokens", r.usage.input_tokens},
                                 {"output_tokens", r.usage.output_tokens},
                                 {"cost_yuan", std::round(r.cost_yuan * 1e6) / 1e6},
                                 {"estimated", false}};
      message["usage"] = *reply_usage;
    }
    log.push_back(std::move(message));
  }
  app.db.transaction([&](db::Connection& c) {
    // Settling comes first because the return below skips the rest: for a deleted instance the
    // reservation is still settled, but no messages or routing record are written.
    budget::settle(c, ex.reservation);
    // The instance may have been deleted while its call ran.
    if (!find_instance(c, ex.owner, ex.instance)) return;
    append_instance_messages(c, ex.instance, log);
    agents::write_route_record(c, r, now);
  });
  return reply_usage;
}

}  // namespace orvanta::instance_chat
