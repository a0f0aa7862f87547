/*
 * Turns a member, its group, the stored history and the new message into the prompt for one
 * upstream call. build_prompt() first lets system_text() write the identity and group part, then
 * walks the history backwards until the character budget is spent, and finally appends the turn's
 * replies and the new message. The helpers above it name senders and recognise the stored copy of
 * the message being asked.
 */
#include "agents/prompt.h"

#include <algorithm>
#include <map>

#include "text/fields.h"

namespace orvanta::agents {

namespace json = boost::json;

namespace {

constexpr std::string_view kQuoteLine = "💬 引用 ";
constexpr std::string_view kAttachmentTail = " \n📎 ";

// Only an explicit false switches a member off; a missing key or a value of another type leaves it
// on.
bool flag_off(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_bool() && !v->get_bool();
}

std::string member_name(const json::object& m) {
  auto name = text::field(m, "name");
  if (name.empty()) name = text::field(m, "nickname");
  return name.empty() ? "成员" : name;
}

std::string role_name(const json::object& m) {
  const auto name = text::field(m, "roleName");
  return name.empty() ? "自定义" : name;
}

// What each role of the groups screen does, for members without duties.
std::string role_duties(const json::object& m) {
  // The member's own text wins over the table below. An unknown role without such text gives an
  // empty string, and system_text() then leaves out the duties sentence.
  for (const char* key : {"responsibilities", "duties"}) {
    if (auto duties = text::field(m, key); !duties.empty()) return duties;
  }
  static const std::map<std::string, std::string, std::less<>> kDuties{
      {"architect", "负责系统架构设计、技术选型、模块划分"},
      {"frontend", "负责用户界面开发、交互实现、前端优化"},
      {"backend", "负责服务端开发、API设计、数据库设计"},
      {"tester", "负责测试用例设计、自动化测试、质量保障"},
      {"product", "负责需求分析、产品设计、文档撰写"},
      {"devops", "负责部署运维、环境配置、监控告警"},
  };
  const auto it = kDuties.find(text::field(m, "role"));
  return it == kDuties.end() ? std::string() : it->second;
}

std::string system_text(const json::object& member, const json::object& group) {
  std::string out = text::field(member, "system_prompt");
  // A member's own system_prompt replaces only this generated introduction; the group's name,
  // description and member list follow in both cases.
  if (out.empty()) {
    out = "你是团队中的" + role_name(member) + "「" + member_name(member) + "」。";
    if (const auto duties = role_duties(member); !duties.empty())
      out += "你的职责：" + duties + "。";
    out += "请从" + role_name(member) + "的角度回答，具体、简洁。";
  }
  out += "\n\n你所在的协作群：" + text::field(group, "name");
  if (const auto description = text::field(group, "description"); !description.empty()) {
    out += "\n群组简介：" + description;
  }
  if (const auto* members = group.if_contains("members"); members && members->is_array()) {
    out += "\n群组成员：";
    for (const auto& v : members->get_array()) {
      const auto* m = v.if_object();
      if (!m || flag_off(*m, "is_active") || flag_off(*m, "enabled")) continue;
      out += "\n- " + member_name(*m) + "（" + role_name(*m) + "）";
    }
  }
  return out;
}

// The name in the group's member list goes before the one stored with the message, so old messages
// show a member's present name. The stored name serves for senders no longer listed.
std::string sender_of(const json::object& msg, const json::object& group) {
  const auto id = text::field(msg, "senderId");
  if (id == "user") return "用户";
  if (const auto* members = group.if_contains("members"); members && members->is_array()) {
    for (const auto& v : members->get_array()) {
      if (const auto* m = v.if_object(); m && text::field(*m, "id") == id) return member_name(*m);
    }
  }
  const auto name = text::field(msg, "senderName");
  return name.empty() ? "成员" : name;
}

// The typed text inside a stored user message: without the quote line and
// the attachment count that the client adds around it.
std::string typed_text(std::string stored) {
  // For example, "💬 引用 A\nhello \n📎 2" loses its first line and then its tail, leaving "hello". A
  // quote line with no line feed after it leaves nothing.
  if (stored.starts_with(kQuoteLine)) {
    const auto lf = stored.find('\n');
    stored = lf == std::string::npos ? std::string() : stored.substr(lf + 1);
  }
  // Searching from the end cuts at the last marker, so the same characters earlier in the typed
  // text survive.
  if (const auto tail = stored.rfind(kAttachmentTail); tail != std::string::npos)
    stored.resize(tail);
  return stored;
}

bool is_stored_copy(const json::object& msg, const std::string& outgoing) {
  if (text::field(msg, "senderId") != "user") return false;
  const auto typed = typed_text(text::field(msg, "content"));
  // The outgoing text may hold more than what was typed, hence containment and not equality. The
  // empty check is needed because an empty string is found in any text.
  return !typed.empty() && outgoing.find(typed) != std::string::npos;
}

}  // namespace

std::vector<std::string> attachment_images(const json::array& attachments) {
  std::vector<std::string> out;
  for (const auto& v : attachments) {
    const auto* a = v.if_object();
    if (!a || text::field(*a, "type") != "image") continue;
    // Inline data goes before the address; an image with neither is skipped.
    auto source = text::field(*a, "base64");
    if (source.empty()) source = text::field(*a, "url");
    if (!source.empty()) out.push_back(std::move(source));
  }
  return out;
}

Prompt build_prompt(const PromptInput& in) {
  // Stands in for a null member or group, so the text helpers can take references. It is static
  // and therefore outlives them.
  static const json::object kEmpty;
  const auto& member = in.member ? *in.member : kEmpty;
  const auto& group = in.group ? *in.group : kEmpty;
  Prompt p;
  p.system = system_text(member, group);

  std::vector<ChatMessage> older;  // newest first
  if (in.history) {
    const auto& h = *in.history;
    const auto self = text::field(member, "id");
    std::size_t used = 0;
    // The test comes before the decrement, which keeps the unsigned index from wrapping and makes
    // an empty history run zero times.
    for (std::size_t i = h.size(); i-- > 0;) {
      const auto* msg = h[i].if_object();
      if (!msg) continue;
      const auto content = text::field(*msg, "content");
      if (content.empty() || content == kThinking) continue;
      // Only the last stored entry can be the copy; an earlier message with the same words is real
      // history and stays.
      if (i + 1 == h.size() && is_stored_copy(*msg, in.message)) continue;
      ChatMessage m;
      // Without the check for an empty id, a member with no id would claim messages that have no
      // senderId as its own.
      if (!self.empty() && text::field(*msg, "senderId") == self) {
        m = {"assistant", content};
      } else {
        m = {"user", sender_of(*msg, group) + "：" + content};
      }
      const auto size = char_count(m.content);
      // With 11,900 of 12,000 characters used, a message of 100 still fits and one of 150 ends the
      // history. The system text, turn replies and new message are not counted.
      if (used + size > in.budget_chars) break;
      used += size;
      older.push_back(std::move(m));
    }
  }
  // The walk gathered the newest first, so reading it in reverse restores the order of time.
  p.messages.assign(older.rbegin(), older.rend());
  for (const auto& r : in.turn_replies) p.messages.push_back({"user", r.sender + "：" + r.content});
  p.messages.push_back({"user", in.message});
  p.images = in.images;
  return p;
}

}  // namespace orvanta::agents
