/*
 * Turns raw bytes of an upstream reply into text, token counts and errors. Each chunk goes through
 * SseDecoder, which keeps the unfinished line and event between calls, and the completed events
 * are then applied in order to one merged update. Chunks must therefore be fed in arrival order,
 * with one parser per stream. An error or end marker sets done_, after which input is no longer
 * decoded. Refused calls take a separate path that reads the body as one JSON document but shares
 * the same error lookup.
 */
#include "agents/stream_parser.h"

#include <boost/json.hpp>
#include <stdexcept>

namespace orvanta::agents {

namespace json = boost::json;

namespace {

// Returns null as soon as a step is not an object or lacks the key. A key holding JSON null still
// gives a non-null pointer, so callers check the kind as well.
const json::value* path(const json::value& v, std::initializer_list<std::string_view> keys) {
  const json::value* at = &v;
  for (auto key : keys) {
    const auto* o = at->if_object();
    if (!o || !(at = o->if_contains(key))) return nullptr;
  }
  return at;
}

// Missing or non-numeric values count as 0, and fractions are cut off: 12.9 becomes 12.
std::int64_t number(const json::value* v) {
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  if (v->is_double()) return static_cast<std::int64_t>(v->get_double());
  return 0;
}

// The message of an error object ({"error": {"message": ...}} or
// {"error": "..."}); empty when there is none.
std::string error_message(const json::value& v) {
  const auto* e = path(v, {"error"});
  // An explicit "error": null counts as no error.
  if (!e || e->is_null()) return {};
  if (e->is_string()) return std::string(e->get_string());
  if (const auto* m = path(*e, {"message"}); m && m->is_string())
    return std::string(m->get_string());
  // An error object without a readable message still needs some text, because callers take an
  // empty string to mean no error.
  return "上游服务返回错误";
}

}  // namespace

std::vector<SseEvent> SseDecoder::feed(std::string_view chunk) {
  std::vector<SseEvent> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const char c = chunk[i];
    if (c != '\n' && c != '\r') {
      after_cr_ = false;
      continue;
    }
    // For "data: hi\r" followed by "\n\r\n", this LF belongs to the CR already handled. Taken as a
    // line end, it would be a blank line and close the event too early.
    if (c == '\n' && after_cr_ && i == start) {  // the LF of a CR LF split across chunks
      after_cr_ = false;
      start = i + 1;
      continue;
    }
    pending_.append(chunk.substr(start, i - start));
    line(pending_, out);
    pending_.clear();
    // Remembers a CR only when it is the chunk's last byte; otherwise the next line skips the LF
    // at once.
    after_cr_ = c == '\r' && i + 1 == chunk.size();
    if (c == '\r' && i + 1 < chunk.size() && chunk[i + 1] == '\n') ++i;
    start = i + 1;
  }
  pending_.append(chunk.substr(start));
  // Bounds what is held for a line that has not ended. The throw also discards the events
  // collected during this call.
  if (pending_.size() > kMaxLine) throw std::length_error("event stream line too long");
  return out;
}

void SseDecoder::line(std::string_view text, std::vector<SseEvent>& out) {
  if (text.empty()) {
    // An event name without any data line yields no event. The reset below also clears the name,
    // so it cannot leak into the next event.
    if (has_data_) out.push_back(std::move(event_));
    event_ = {};
    has_data_ = false;
    return;
  }
  if (text.front() == ':') return;
  const auto colon = text.find(':');
  const auto field = text.substr(0, colon);
  auto value = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  // Removes a single space only: "data:  x" keeps " x".
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "data") {
    // Tests the flag, not the string, so an empty first data line still counts: "data:" then
    // "data: x" gives "\nx".
    if (has_data_) event_.data += '\n';
    event_.data.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_.event = std::string(value);
  }
}

StreamUpdate StreamParser::feed(std::string_view chunk) {
  StreamUpdate out;
  out.done = done_;
  if (done_) return out;
  std::vector<SseEvent> events;
  try {
    events = decoder_.feed(chunk);
  } catch (const std::length_error&) {
    out.error = "上游返回的数据不是有效的事件流";
  }
  for (const auto& e : events) {
    // Events after an error or end marker are dropped, but text merged before it stays, so one
    // update can carry both text and an error.
    if (done_ || out.error) break;
    apply(e, out);
  }
  if (out.error) done_ = true;
  out.done = done_;
  return out;
}

void StreamParser::apply(const SseEvent& e, StreamUpdate& out) {
  // Must come before parsing, since [DONE] is not valid JSON and would be reported as an error.
  if (protocol_ == Protocol::openai && e.data == "[DONE]") {
    done_ = true;
    return;
  }
  boost::system::error_code ec;
  const auto v = json::parse(e.data, ec);
  if (ec || !v.is_object()) {
    out.error = "上游返回了无法解析的数据";
    return;
  }
  if (auto message = error_message(v); !message.empty()) {
    out.error = message;
    return;
  }
  if (protocol_ == Protocol::openai) {
    // Chunks with an empty choices array, or with content that is null, add no text but may still
    // carry usage.
    if (const auto* text = path(v, {"choices"});
        text && text->is_array() && !text->get_array().empty()) {
      const auto* content = path(text->get_array().front(), {"delta", "content"});
      if (content && content->is_string()) out.text += content->get_string();
    }
    if (const auto* u = path(v, {"usage"}); u && u->is_object()) {
      // Counts replace the earlier ones instead of adding to them.
      usage_.input_tokens = number(path(*u, {"prompt_tokens"}));
      usage_.output_tokens = number(path(*u, {"completion_tokens"}));
      out.usage = usage_;
    }
    return;
  }
  const auto* type = path(v, {"type"});
  // The kind comes from the JSON body; the event name that SseDecoder read is not consulted.
  const std::string_view kind =
      type && type->is_string() ? std::string_view(type->get_string()) : "";
  if (kind == "content_block_delta") {
    const auto* text = path(v, {"delta", "text"});
    if (text && text->is_string()) out.text += text->get_string();
  } else if (kind == "message_start") {
    usage_.input_tokens = number(path(v, {"message", "usage", "input_tokens"}));
    usage_.output_tokens = number(path(v, {"message", "usage", "output_tokens"}));
    out.usage = usage_;
  } else if (kind == "message_delta") {
    // Only counts that are present overwrite: 25 in and 1 out from message_start, then an output
    // count of 15, ends as 25 and 15.
    if (const auto* u = path(v, {"usage", "output_tokens"})) usage_.output_tokens = number(u);
    if (const auto* u = path(v, {"usage", "input_tokens"})) usage_.input_tokens = number(u);
    out.usage = usage_;
  } else if (kind == "message_stop") {
    done_ = true;
  }
}

std::string upstream_failure(unsigned status, std::string_view body) {
  std::string reason = "上游服务返回 HTTP " + std::to_string(status);
  boost::system::error_code ec;
  const auto v = json::parse(body, ec);
  // A body that is not JSON, such as an HTML error page, leaves just the status in the reason.
  if (!ec) {
    if (auto message = error_message(v); !message.empty()) reason += "：" + message;
  }
  return reason;
}

}  // namespace orvanta::agents
