/*
 * Answers the group requests: a write's body is checked and gathered into a Changes before the
 * database is touched, then stored and read back inside one transaction so that the answer shows
 * what was written. Record fields go through apply_changes, messages through the shared
 * message_log(), and the two are joined again for the answer. Each route that takes an id from the
 * path resolves it with own_group under the signed-in user before doing anything else with the
 * group. An update tells the group's other connections about its messages only after its
 * transaction has returned.
 */
#include <algorithm>
#include <utility>

#include "app.h"
#include "groups/export.h"
#include "groups/groups.h"
#include "groups/list.h"
#include "groups/store.h"
#include "live/hub.h"
#include "modules.h"
#include "permissions/catalogue.h"

namespace orvanta {

namespace {

using groups::Changes;
using groups::message_log;
using groups::own_group;
using groups::with_messages;

// Takes text that is already JSON, so the body is not serialized a second time.
Response json_text(std::string body, unsigned status = 200) {
  Response res;
  res.status = status;
  res.body = std::move(body);
  return res;
}

// An absent list gives nullopt, which leaves it distinct from an empty list: the latter still goes
// through capped_list and yields a text.
std::optional<std::string> object_list(const http::Fields& f, const groups::ListCap& cap) {
  const auto* list = f.opt_array(cap.key);
  if (!list) return std::nullopt;
  return groups::capped_list(*list, cap);
}

// 413 for a message whose text is longer than `limit` bytes.
void check_message_sizes(const json::array& messages, std::size_t limit) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto* msg = messages[i].if_object();
    // An entry that is no object, or whose content is missing or not a string, passes this check.
    // The size counts bytes, so a Chinese character in UTF-8 usually takes three of the limit, and
    // the entry at index 0 is reported as 第 1 条.
    const auto* content = msg ? msg->if_contains("content") : nullptr;
    if (content && content->is_string() && content->get_string().size() > limit) {
      throw http::HttpError(413, "第 " + std::to_string(i + 1) + " 条消息过长（内容上限 " +
                                     groups::size_text(limit) + "）");
    }
  }
}

Changes read_changes(const Request& req, std::size_t content_limit) {
  const auto f = req.fields();
  Changes ch;
  ch.name = limited_text(f, "name", 100);
  // Refuses a name that is given but blank. A missing name passes here because an update may leave
  // it out; create insists on one itself.
  if (ch.name && ch.name->find_first_not_of(" \t\r\n") == std::string::npos) {
    throw http::bad_request("群组名称不能为空");
  }
  ch.description = limited_text(f, "description", 2000);
  ch.status = limited_text(f, "status", 50);
  ch.chat_mode = limited_text(f, "chat_mode", 20);
  if (ch.chat_mode && *ch.chat_mode != "free" && *ch.chat_mode != "turn-based") {
    throw http::bad_request("chat_mode 只能是 free 或 turn-based");
  }
  ch.members = object_list(f, groups::kMemberCap);
  ch.tasks = object_list(f, groups::kTaskCap);
  ch.messages = f.opt_array("messages");
  if (ch.messages) check_message_sizes(*ch.messages, content_limit);
  return ch;
}

// A message may be as long as a whole member reply, whatever the reply limit.
std::size_t content_limit(const App& app) {
  // With the minimum of 1048576 bytes, a reply limit of 200000 still allows 1048576, while one of
  // 2097152 raises the bound to 2097152.
  return std::max(kMinMessageContent, static_cast<std::size_t>(app.options.chat_reply_limit));
}

void list_groups(App& app, Request& req, http::Responder res) {
  // Only the ids are read here; send_group_list reads the groups in later database calls and skips
  // one that has vanished in between.
  auto ids = app.db.run([&](db::Connection& c) { return groups::own_group_ids(c, req.auth().id); });
  groups::send_group_list(app, std::move(res), req.auth().id, std::move(ids));
}

Response create(App& app, Request& req) {
  auto ch = read_changes(req, content_limit(app));
  if (!ch.name) throw http::bad_request("缺少字段 name");
  const auto now = iso_utc(app.clock.now_ms());
  // Counting, inserting and merging share one transaction, so that the group and its first
  // messages are stored together.
  return json_text(app.db.transaction([&](db::Connection& c) {
    groups::check_group_count(c, req.auth().id);
    const auto id = groups::insert_group(c, req.auth().id, *ch.name, now);
    groups::apply_changes(c, id, ch, now);
    if (ch.messages) message_log().merge(c, id, *ch.messages);
    return with_messages(c, own_group(c, req.auth().id, id));
  }),
                   201);
}

Response get_one(App& app, Request& req) {
  return json_text(app.db.run([&](db::Connection& c) {
    return with_messages(c, own_group(c, req.auth().id, req.id_param()));
  }));
}

Response update(App& app, Request& req) {
  const auto ch = read_changes(req, content_limit(app));
  const auto now = iso_utc(app.clock.now_ms());
  // Filled by merge inside the transaction and read after it, so that a write that throws pushes
  // nothing.
  json::array added, changed;
  std::int64_t id = 0;
  auto body = app.db.transaction([&](db::Connection& c) {
    // The ownership check comes before the first write; the id is kept outside the lambda because
    // the pushes need it.
    id = own_group(c, req.auth().id, req.id_param()).at("id").as_int64();
    groups::apply_changes(c, id, ch, now);
    // Read again after apply_changes, since the answer must carry the new values.
    const auto group = own_group(c, req.auth().id, id);
    if (!ch.messages) return with_messages(c, group);
    // merge gives the oldest message written, or nothing for an empty list, which is answered with
    // the latest messages. If 1 to 500 are stored and the write carries 120 and 130, the answer
    // holds 120 to 500.
    const auto oldest = message_log().merge(c, id, *ch.messages, nullptr, &added, &changed);
    if (!oldest) return with_messages(c, group);
    return history::with_member_text(group, "messages", message_log().since_text(c, id, *oldest));
  });
  // The group's other windows learn of the new messages and of the new text of
  // known ones (a reply that was a placeholder when it was first written).
  if (!added.empty()) app.live.new_messages(id, added, live::author_of(req));
  if (!changed.empty()) app.live.updated_messages(id, changed, live::author_of(req));
  return json_text(std::move(body));
}

Response delete_one(App& app, Request& req) {
  app.db.transaction([&](db::Connection& c) {
    groups::delete_group(c, own_group(c, req.auth().id, req.id_param()).at("id").as_int64());
  });
  return Response::message("群组已删除");
}

Response messages(App& app, Request& req) {
  const auto query = history::read_page_query(req, app.clock.now_ms());
  return Response::json(app.db.run([&](db::Connection& c) {
    // page_at is given no user, so own_group has to vouch for the id first.
    const auto id = own_group(c, req.auth().id, req.id_param()).at("id").as_int64();
    return message_log().page_at(c, id, query);
  }));
}

Response export_history(App& app, Request& req) {
  const auto format = req.query_value("format").value_or("markdown");
  // Must be settled here, because export_file renders whatever is not "json" as Markdown.
  if (format != "markdown" && format != "json") {
    throw http::bad_request("导出格式只能是 markdown 或 json");
  }
  // Group and history are read in one database call and moved out, so the file is rendered after
  // that call has ended.
  auto [group, messages] = app.db.run([&](db::Connection& c) {
    auto g = own_group(c, req.auth().id, req.id_param());
    auto m = message_log().all(c, g.at("id").as_int64());
    return std::pair{std::move(g), std::move(m)};
  });
  return groups::export_file(group, std::move(messages), format, app.clock.now_ms());
}

}  // namespace

void install_groups(App& app) {
  // Runs before the routes are registered, so that no handler meets a table that has not been
  // migrated.
  groups::migrate(app.db);
  auto& r = app.router;
  const auto read = Access::need(perm::kGroupsRead), write = Access::need(perm::kGroupsWrite);
  // Registered as async because a long list is sent in several writes, beyond the handler's
  // return.
  r.get_async("/api/groups", read,
              [&app](Request& req, http::Responder res) { list_groups(app, req, std::move(res)); });
  r.post("/api/groups", write, [&app](Request& req) { return create(app, req); });
  r.get("/api/groups/{id}", read, [&app](Request& req) { return get_one(app, req); });
  r.put("/api/groups/{id}", write, [&app](Request& req) { return update(app, req); });
  r.del("/api/groups/{id}", write, [&app](Request& req) { return delete_one(app, req); });
  r.get("/api/groups/{id}/messages", read, [&app](Request& req) { return messages(app, req); });
  r.get("/api/groups/{id}/export", read, [&app](Request& req) { return export_history(app, req); });
}

}  // namespace orvanta
