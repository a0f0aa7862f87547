#include "chat/chat_request.h"

#include <algorithm>

#include "agents/prompt.h"
#include "app.h"
#include "groups/groups.h"
#include "groups/member_view.h"
#include "text/fields.h"
#include "text/utf8.h"

namespace orvanta::chat {

namespace json = boost::json;

namespace {

using text::blank;

std::string message_id_of(const json::value& v) {
  const auto* msg = v.if_object();
  return msg ? text::field(*msg, "id") : std::string();
}

// The stored messages of a group record, taken out of it.
json::array take_messages(json::object& group) {
  json::array out;
  if (auto* messages = group.if_contains("messages"); messages && messages->is_array()) {
    out = std::move(messages->get_array());
  }
  group.erase("messages");
  return out;
}

const json::object* find_member(const json::object& group, std::string_view id) {
  for (const auto& v : groups::members_of(group)) {
    if (const auto* m = v.if_object(); m && groups::member_view(*m).id == id) return m;
  }
  return nullptr;
}

// The images the user pasted travel as image attachments of the message the
// client stored just before asking: the newest message of the user.
std::vector<std::string> newest_user_images(const json::array& history) {
  for (std::size_t i = history.size(); i-- > 0;) {
    const auto* msg = history[i].if_object();
    if (!msg || text::field(*msg, "senderId") != "user") continue;
    const auto* attachments = msg->if_contains("attachments");
    if (attachments && attachments->is_array()) {
      return agents::attachment_images(attachments->get_array());
    }
    return {};
  }
  return {};
}

// A reply asked again sees what its first asking saw: the messages before
// it, with the user's message it answers taken out of the history (it is the
// new message) and the replies given after that message kept, in order,
// where the turn's earlier replies stand. Returns the id of that message
// ("" when it has none or there is none), or nothing for an unknown reply.
std::optional<std::string> cut_for_retry(json::array& history, std::string_view reply_id,
                                         std::vector<std::string>* images = nullptr) {
  std::size_t end = history.size();
  for (std::size_t i = 0; i < history.size(); ++i) {
    const auto* msg = history[i].if_object();
    if (msg && text::field(*msg, "id") == reply_id) end = i;
  }
  if (end == history.size()) return std::nullopt;
  history.erase(history.begin() + static_cast<std::ptrdiff_t>(end), history.end());
  for (std::size_t i = history.size(); i-- > 0;) {
    const auto* msg = history[i].if_object();
    if (msg && text::field(*msg, "senderId") == "user") {
      json::array asked{history[i]};
      history.erase(history.begin() + static_cast<std::ptrdiff_t>(i));
      if (images) *images = newest_user_images(asked);
      return text::field(asked[0].as_object(), "id");
    }
  }
  return std::string();
}

// What the history of a request looked like when it arrived, small enough to
// keep for the whole request: its newest message, and the placeholders of
// replies still to come (their text, once stored, reaches a later member as
// a reply of the turn, not as history). The history itself is read again when
// a member's call is built. A history whose newest message has no id is kept
// whole instead.
struct HistoryMark {
  bool empty = true;
  std::string newest_id;
  std::vector<std::string> placeholders;
  std::optional<json::array> kept;
};

HistoryMark mark_of(json::array history) {
  HistoryMark mark;
  if (history.empty()) return mark;
  mark.empty = false;
  mark.newest_id = message_id_of(history.back());
  if (mark.newest_id.empty()) {
    mark.kept = std::move(history);
    return mark;
  }
  for (const auto& v : history) {
    const auto* msg = v.if_object();
    if (msg && text::field(*msg, "content") == agents::kThinking) {
      mark.placeholders.push_back(text::field(*msg, "id"));
    }
  }
  return mark;
}

// `latest` as the request saw it: up to its newest message, placeholders
// still empty, the retried reply's cut made again.
json::array as_marked(json::array latest, const HistoryMark& mark,
                      const std::optional<std::string>& retry_of) {
  if (mark.empty) return {};
  if (mark.kept) return *mark.kept;
  if (retry_of) cut_for_retry(latest, *retry_of);
  std::size_t end = latest.size();
  for (std::size_t i = 0; i < latest.size(); ++i) {
    if (message_id_of(latest[i]) == mark.newest_id) end = i + 1;
  }
  latest.erase(latest.begin() + static_cast<std::ptrdiff_t>(end), latest.end());
  for (auto& v : latest) {
    auto* msg = v.if_object();
    const auto id = message_id_of(v);
    if (msg && std::find(mark.placeholders.begin(), mark.placeholders.end(), id) !=
                   mark.placeholders.end()) {
      (*msg)["content"] = agents::kThinking;
    }
  }
  return latest;
}

}  // namespace

agents::CallLimits limits_of(const App& app) {
  const auto& o = app.options;
  agents::CallLimits l;
  l.connect = std::chrono::seconds(o.chat_connect_timeout);
  l.idle = std::chrono::seconds(o.chat_idle_timeout);
  l.total = std::chrono::seconds(o.chat_total_timeout);
  l.reply_cap = static_cast<std::size_t>(o.chat_reply_limit);
  return l;
}

ChatRequest read_chat_request(App& app, const http::Request& req) {
  ChatRequest out;
  out.app = &app;
  out.user = req.auth();
  auto part = std::make_shared<agents::GroupPart>();
  part->id = group_id_param(req);
  auto group = app.db.run([&](db::Connection& c) { return find_group(c, out.user.id, part->id); });
  if (!group) throw http::not_found("群组不存在");

  const auto f = req.fields();
  out.message = f.string("message");
  if (blank(out.message)) throw http::bad_request("消息内容不能为空");
  const auto ids = f.opt_string_list("member_ids");
  if (!ids) throw http::bad_request("缺少字段 member_ids");
  if (ids->empty()) throw http::bad_request("member_ids 不能为空");
  for (const auto& id : *ids) {
    const auto* member = find_member(*group, id);
    if (!member) throw http::bad_request("群组中没有成员 " + id);
    out.members.push_back(*member);
  }

  auto history = take_messages(*group);
  const auto retry_of = f.opt_string("retry_of");
  if (retry_of) {
    if (ids->size() != 1) throw http::bad_request("重试只能针对一位成员");
    if (!cut_for_retry(history, *retry_of, &out.images)) {
      throw http::bad_request("要重试的回复不存在");
    }
    out.retry_of = *retry_of;
  } else {
    out.images = newest_user_images(history);
  }
  part->history = [&app, owner = out.user.id, id = part->id, retry_of,
                   mark = std::make_shared<const HistoryMark>(mark_of(std::move(history)))] {
    auto group = app.db.run([&](db::Connection& c) { return find_group(c, owner, id); });
    return as_marked(group ? take_messages(*group) : json::array(), *mark, retry_of);
  };
  part->name = text::field(*group, "name");
  part->record = std::move(*group);
  out.group = std::move(part);
  out.limits = limits_of(app);
  out.concurrency = static_cast<std::size_t>(app.options.chat_concurrency);
  out.over_budget = f.opt_bool("over_budget").value_or(false);
  return out;
}

std::shared_ptr<const agents::AgentRequest> agent_request(const ChatRequest& request,
                                                          std::size_t index,
                                                          std::vector<agents::TurnReply> earlier) {
  auto out = std::make_shared<agents::AgentRequest>();
  out->app = request.app;
  out->user = request.user;
  out->member = request.members.at(index);
  out->limits = request.limits;
  out->message = request.message;
  out->images = request.images;
  out->earlier = std::move(earlier);
  out->group = request.group;
  out->push_live = true;
  out->slot = request.slot;
  out->source = "chat";
  out->over_budget = request.over_budget;
  return out;
}

std::string stream_event(std::string_view name, const json::object& data) {
  std::string out = "event: ";
  out += name;
  out += "\ndata: ";
  out += json::serialize(data);  // escapes line feeds inside texts
  out += "\n\n";
  return out;
}

}  // namespace orvanta::chat
