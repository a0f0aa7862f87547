/*
 * Serves the session endpoints: each handler checks the request's fields, then works on the tables
 * through chat_sessions/store.h. The store's functions that take only a session id do not check
 * the owner, so handlers get that id from own_session, which throws a 404 for a session that is
 * not the caller's. Handlers that write do this check and the change in one transaction.
 */
#include <boost/algorithm/string/trim.hpp>

#include "app.h"
#include "chat_sessions/chat_sessions.h"
#include "chat_sessions/store.h"
#include "instances/instances.h"
#include "modules.h"
#include "permissions/catalogue.h"

namespace orvanta {

namespace {

using chat_sessions::own_session;

constexpr std::size_t kTitleChars = 100;

// The instance id of a create body: a number, or a text of digits.
std::int64_t instance_id_of(const http::Fields& f) {
  const auto& value = f.object().if_contains("instance_id");
  // A number beyond the int64 range is held by Boost.JSON as another kind, so it fails this test
  // and ends in the 400 below.
  if (value && value->is_int64() && value->as_int64() > 0) return value->as_int64();
  if (value && value->is_string()) {
    const std::string text(value->as_string());
    // At most 18 digits, so the value stays below 10^18 and std::stoll cannot overflow. "42" gives
    // 42; "4a2", "-1" and an empty text are refused.
    if (!text.empty() && text.size() < 19 &&
        text.find_first_not_of("0123456789") == std::string::npos) {
      return std::stoll(text);
    }
  }
  throw http::bad_request("字段 instance_id 需要实例的编号");
}

std::string checked_title(const http::Fields& f) {
  auto title = limited_text(f, "title", kTitleChars);
  // Trimming is only for the test; the title is returned as limited_text gave it. A missing title
  // is refused like a blank one.
  if (!title || boost::algorithm::trim_copy(*title).empty()) {
    throw http::bad_request("标题不能为空");
  }
  return *title;
}

// 404 unless the instance is the owner's.
void require_instance(db::Connection& c, std::int64_t owner, std::int64_t instance) {
  if (!find_instance(c, owner, instance)) throw http::not_found("实例不存在");
}

Response list_for_instance(App& app, Request& req) {
  const auto owner = req.auth().id;
  const auto instance = req.id_param("instanceId");
  return Response::json(app.db.run([&](db::Connection& c) {
    // Tells an instance of the caller's without sessions, which gives an empty list, from one that
    // is not theirs, which gives 404.
    require_instance(c, owner, instance);
    return chat_sessions::instance_sessions(c, owner, instance);
  }));
}

Response create(App& app, Request& req) {
  const auto f = req.fields();
  const auto instance = instance_id_of(f);
  // Leaving the title out is allowed here, unlike in retitle. The default title then marks the
  // session as one its first user message may name.
  const auto title = f.has("title") ? checked_title(f) : std::string(chat_sessions::kDefaultTitle);
  const auto owner = req.auth().id;
  const auto now = iso_utc(app.clock.now_ms());
  return Response::json(app.db.transaction([&](db::Connection& c) {
    require_instance(c, owner, instance);
    // Read back after the insert, so the answer has the same fields as every other session object;
    // for a new one message_count is 0 and last_message is empty.
    return own_session(c, owner, chat_sessions::insert_session(c, owner, instance, title, now));
  }),
                        201);
}

Response get_one(App& app, Request& req) {
  return Response::json(app.db.run([&](db::Connection& c) {
    auto session = own_session(c, req.auth().id, req.id_param());
    // session_messages looks at the session id alone, so it must come after own_session has
    // accepted the caller.
    session["messages"] = chat_sessions::session_messages(c, session.at("id").as_int64());
    return session;
  }));
}

Response retitle(App& app, Request& req) {
  const auto title = checked_title(req.fields());
  const auto now = iso_utc(app.clock.now_ms());
  return Response::json(app.db.transaction([&](db::Connection& c) {
    const auto id = own_session(c, req.auth().id, req.id_param()).at("id").as_int64();
    chat_sessions::rename_session(c, id, title, now);
    // Read a second time so that the answer shows the new title and updated_at.
    return own_session(c, req.auth().id, id);
  }));
}

Response delete_one(App& app, Request& req) {
  app.db.transaction([&](db::Connection& c) {
    chat_sessions::delete_session(
        c, own_session(c, req.auth().id, req.id_param()).at("id").as_int64());
  });
  return Response::message("对话已删除");
}

Response add_message(App& app, Request& req) {
  const auto f = req.fields();
  const auto role = f.string("role");
  // The role is stored as plain text without a constraint in the table, and the naming of sessions
  // compares it with 'user', so other values are stopped here.
  if (role != "user" && role != "assistant") {
    throw http::bad_request("role 只能是 user 或 assistant");
  }
  const auto content = f.string("content");
  const auto now = iso_utc(app.clock.now_ms());
  return Response::json(app.db.transaction([&](db::Connection& c) {
    const auto id = own_session(c, req.auth().id, req.id_param()).at("id").as_int64();
    return chat_sessions::add_message(c, id, role, content, now);
  }));
}

}  // namespace

void install_chat_sessions(App& app) {
  // The tables have to exist before a handler can use them, so this comes before the routes.
  chat_sessions::migrate(app.db);
  auto& r = app.router;
  const auto read = Access::need(perm::kInstancesRead);
  const auto write = Access::need(perm::kInstancesWrite);
  r.get("/api/chat-sessions/instance/{instanceId}", read,
        [&app](Request& req) { return list_for_instance(app, req); });
  r.post("/api/chat-sessions", write, [&app](Request& req) { return create(app, req); });
  r.get("/api/chat-sessions/{id}", read, [&app](Request& req) { return get_one(app, req); });
  r.put("/api/chat-sessions/{id}/title", write, [&app](Request& req) { return retitle(app, req); });
  r.del("/api/chat-sessions/{id}", write, [&app](Request& req) { return delete_one(app, req); });
  r.post("/api/chat-sessions/{id}/messages", write,
         [&app](Request& req) { return add_message(app, req); });
}

}  // namespace orvanta
