/*
 * Turns a group record and its message history into a downloadable file. Both formats share the
 * file naming and headers and differ only in the body: JSON serializes the stored values, Markdown
 * resolves senders to names and converts times. Nothing here reads the database, so the caller
 * supplies the complete history.
 */
#include "groups/export.h"

#include <map>
#include <string>

#include "clock.h"
#include "http/content_disposition.h"
#include "storage/message_log.h"
#include "text/fields.h"

namespace orvanta::groups {

namespace json = boost::json;

namespace {

// A message's time as the screens show it (Beijing time); one that is not a
// readable time stays as it was written.
std::string shown_time(const std::string& timestamp) {
  const auto ms = history::parse_iso_ms(timestamp);
  return ms ? beijing_time(*ms) : timestamp;
}

// The Markdown export is for reading: its times are in the screens' zone. The
// JSON export keeps the stored values.
std::string markdown_export(const json::object& group, const json::array& messages,
                            std::int64_t exported_ms) {
  std::map<std::string, std::string> names;  // member id → shown name
  // The record needs a members array and, further down, a string name and an integer id;
  // Boost.JSON throws when one is missing or of another type.
  for (const auto& m : group.at("members").as_array()) {
    const auto& member = m.as_object();
    auto name = text::field(member, "name");
    if (name.empty()) name = text::field(member, "nickname");
    // A member with neither name nor nickname is left out, so that its messages fall back on the
    // name they carry themselves.
    if (!name.empty()) names[text::field(member, "id")] = name;
  }
  std::string out = "# " + std::string(group.at("name").as_string()) + "\n\n";
  if (const auto description = text::field(group, "description"); !description.empty()) {
    out += "> " + description + "\n\n";
  }
  out += "- 导出时间：" + beijing_time(exported_ms) + "\n- 消息数：" +
         std::to_string(messages.size()) + "\n\n---\n\n";
  for (const auto& m : messages) {
    const auto& msg = m.as_object();
    const auto sender_id = text::field(msg, "senderId");
    std::string sender = sender_id == "user" ? "我" : "";
    if (sender.empty()) {
      auto it = names.find(sender_id);
      // The member list wins over the name stored in the message: if a1 is now 小李 and an old
      // message says 小王, it shows 小李; once a1 has left the group, it shows 小王 again. Without
      // either, the raw id is shown, and 未知 when that is empty too.
      sender = it != names.end() ? it->second : text::field(msg, "senderName");
    }
    if (sender.empty()) sender = sender_id.empty() ? "未知" : sender_id;
    out += "### " + sender + " · " + shown_time(text::field(msg, "timestamp")) + "\n\n" +
           text::field(msg, "content") + "\n\n";
  }
  return out;
}

}  // namespace

http::Response export_file(const json::object& group, json::array messages, std::string_view format,
                           std::int64_t now_ms) {
  const std::string ext = format == "json" ? "json" : "md";
  http::Response res;
  if (format == "json") {
    // Moves the messages away, so they must not be read after this point.
    res.body = json::serialize(json::object{
        {"group", group}, {"exported_at", iso_utc(now_ms)}, {"messages", std::move(messages)}});
    res.content_type = "application/json; charset=utf-8";
  } else {
    res.body = markdown_export(group, messages, now_ms);
    res.content_type = "text/markdown; charset=utf-8";
  }
  const auto id = std::to_string(group.at("id").as_int64());
  // Group 7 named 周会 gives 周会_聊天记录.md, with chat_export_7.md as the plain ASCII name.
  const auto name = std::string(group.at("name").as_string()) + "_聊天记录." + ext;
  res.headers.emplace_back(
      "Content-Disposition",
      http::content_disposition("attachment", name, "chat_export_" + id + "." + ext));
  return res;
}

}  // namespace orvanta::groups
