/*
 * Stores a user's conversations with an instance and serves them over HTTP: list, create, read,
 * rename, delete and add a message. A request's body is checked first; then, inside one run or
 * transaction, own_session or find_instance proves that the caller owns the row. The writes after
 * it go by id alone, so that check must come first. Sessions come back in the one shape that
 * kSessionColumns and read_session share. Storing a message also moves updated_at, which orders
 * the list, and may name the session.
 */
#include "api/chat_sessions.h"

#include <boost/algorithm/string/trim.hpp>

#include "app.h"
#include "instances/instances.h"
#include "permissions/catalogue.h"
#include "text/utf8.h"

namespace orvanta {

namespace json = boost::json;
using http::Access;
using http::Request;
using http::Response;

namespace {

constexpr std::size_t kTitleChars = 100;
constexpr const char* kDefaultTitle = "新对话";

// The column order is fixed by the indexes in read_session. The last message is the one with the
// highest id, and is NULL for a session without messages. The text ends in a space so that a WHERE
// clause can be appended.
constexpr const char* kSessionColumns =
    "SELECT s.id, s.instance_id, s.title, s.created_at, s.updated_at, "
    "(SELECT content FROM chat_session_messages m WHERE m.session_id = s.id "
    " ORDER BY m.id DESC LIMIT 1), "
    "(SELECT COUNT(*) FROM chat_session_messages m WHERE m.session_id = s.id) "
    "FROM chat_sessions s ";

json::object read_session(const db::Statement& st) {
  return json::object{{"id", st.int64(0)},           {"instance_id", st.int64(1)},
                      {"title", st.text(2)},         {"created_at", st.text(3)},
                      {"updated_at", st.text(4)},    {"last_message", st.opt_text(5).value_or("")},
                      {"message_count", st.int64(6)}};
}

// The caller's session of the request's {id}; 404 for anyone else's.
json::object own_session(db::Connection& c, std::int64_t owner, std::int64_t id) {
  // The owner is part of the condition, so a foreign session looks the same as a missing one.
  // Callers use this both as the ownership check and to fetch the record.
  auto st = c.prepare(std::string(kSessionColumns) + "WHERE s.id = ? AND s.owner_id = ?");
  st.bind_all(id, owner);
  if (!st.step()) throw http::not_found("对话不存在");
  return read_session(st);
}

// The instance id of a create body: a number, or a text of digits.
std::int64_t instance_id_of(const http::Fields& f) {
  const auto& value = f.object().if_contains("instance_id");
  // Whole JSON numbers above 0 only: 0, -3 and 5.0 fall through to the 400.
  if (value && value->is_int64() && value->as_int64() > 0) return value->as_int64();
  if (value && value->is_string()) {
    const std::string text(value->as_string());
    // At most 18 digits: the largest, 999999999999999999, is below the int64 limit of about
    // 9.22e18, so stoll cannot overflow. Signs and spaces are refused by the digit test.
    if (!text.empty() && text.size() < 19 &&
        text.find_first_not_of("0123456789") == std::string::npos) {
      return std::stoll(text);
    }
  }
  throw http::bad_request("字段 instance_id 需要实例的编号");
}

std::string checked_title(const http::Fields& f) {
  auto title = limited_text(f, "title", kTitleChars);
  // Trimming serves the test only; the title is stored with the spaces it came with.
  if (!title || boost::algorithm::trim_copy(*title).empty()) {
    throw http::bad_request("标题不能为空");
  }
  return *title;
}

// Characters of the title a session takes from its first message.
constexpr std::size_t kFirstMessageTitleChars = 30;

// The title a session gets from its first user message: the text on one line
// (line breaks and tabs become spaces), trimmed, at most kFirstMessageTitleChars
// characters, "…" after a cut one. Empty for a message without text.
std::string title_from(std::string_view content) {
  std::string line(content);
  // Each break becomes one space, so CR LF leaves two; runs inside the line are not collapsed.
  for (auto& ch : line) {
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
  }
  line = text::trim(line);
  if (text::char_count(line) <= kFirstMessageTitleChars) return line;
  // Trimmed again, since the cut may fall just behind a space. A text of 45 characters ends as at
  // most 30 plus "…", 31 in all.
  return text::trim(text::cut_chars(line, kFirstMessageTitleChars)) + "…";
}

// A session still under its default title is named after the first user
// message with text stored in it (an image sent alone has none); a renamed one
// keeps its title.
void title_after_first(db::Connection& c, std::int64_t id, std::string_view content) {
  const auto title = title_from(content);
  if (title.empty()) return;
  // Must run before the new message is inserted, or NOT EXISTS would find that very message and
  // the title would never change. The comparison with kDefaultTitle is by text, so a session the
  // user named exactly that counts as unnamed.
  c.execute(
      "UPDATE chat_sessions SET title = ? WHERE id = ? AND title = ? AND NOT EXISTS "
      "(SELECT 1 FROM chat_session_messages m "
      " WHERE m.session_id = ? AND m.role = 'user' AND m.content <> '')",
      title, id, kDefaultTitle, id);
}

void touch(db::Connection& c, std::int64_t id, const std::string& now) {
  c.execute("UPDATE chat_sessions SET updated_at = ? WHERE id = ?", now, id);
}

}  // namespace

void install_chat_sessions(App& app) {
  // AUTOINCREMENT never hands out the id of a deleted row again. The first index serves the list
  // of an instance's sessions, the second the latest-message and count subqueries as well as
  // reading a session in order.
  app.db.migrate(
      "chat_sessions.1",
      {"CREATE TABLE chat_sessions ("
       "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
       "  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
       "  instance_id INTEGER NOT NULL REFERENCES instances(id) ON DELETE CASCADE,"
       "  title TEXT NOT NULL,"
       "  created_at TEXT NOT NULL,"
       "  updated_at TEXT NOT NULL)",
       "CREATE INDEX chat_sessions_instance ON chat_sessions(instance_id, updated_at)",
       "CREATE TABLE chat_session_messages ("
       "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
       "  session_id INTEGER NOT NULL REFERENCES chat_sessions(id) ON DELETE CASCADE,"
       "  role TEXT NOT NULL,"
       "  content TEXT NOT NULL,"
       "  created_at TEXT NOT NULL)",
       "CREATE INDEX chat_session_messages_session ON chat_session_messages(session_id, id)"});

  auto& r = app.router;

  r.get("/api/chat-sessions/instance/{instanceId}", Access::need(perm::kInstancesRead),
        [&app](Request& req) {
          const auto owner = req.auth().id;
          const auto instance = req.id_param("instanceId");
          return Response::json(app.db.run([&](db::Connection& c) {
            if (!find_instance(c, owner, instance)) throw http::not_found("实例不存在");
            auto st = c.prepare(std::string(kSessionColumns) +
                                "WHERE s.instance_id = ? AND s.owner_id = ? "
                                "ORDER BY s.updated_at DESC, s.id DESC");
            st.bind_all(instance, owner);
            json::array out;
            while (st.step()) out.push_back(read_session(st));
            return out;
          }));
        });

  r.post("/api/chat-sessions", Access::need(perm::kInstancesWrite), [&app](Request& req) {
    const auto f = req.fields();
    const auto instance = instance_id_of(f);
    // A missing title gets the default, which title_after_first may later replace; a blank one is
    // an error.
    const auto title = f.has("title") ? checked_title(f) : std::string(kDefaultTitle);
    const auto owner = req.auth().id;
    const auto now = iso_utc(app.clock.now_ms());
    return Response::json(app.db.transaction([&](db::Connection& c) {
      if (!find_instance(c, owner, instance)) throw http::not_found("实例不存在");
      c.execute(
          "INSERT INTO chat_sessions (owner_id, instance_id, title, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?)",
          owner, instance, title, now, now);
      // Read back through own_session so that the answer has the same shape as a listed session:
      // last_message empty, message_count 0.
      return own_session(c, owner, c.last_insert_id());
    }),
                          201);
  });

  r.get("/api/chat-sessions/{id}", Access::need(perm::kInstancesRead), [&app](Request& req) {
    return Response::json(app.db.run([&](db::Connection& c) {
      auto session = own_session(c, req.auth().id, req.id_param());
      auto st = c.prepare(
          "SELECT id, role, content, created_at FROM chat_session_messages "
          "WHERE session_id = ? ORDER BY id");
      st.bind_all(session.at("id").as_int64());
      json::array messages;
      while (st.step()) {
        messages.push_back(json::object{{"id", st.int64(0)},
                                        {"role", st.text(1)},
                                        {"content", st.text(2)},
                                        {"created_at", st.text(3)}});
      }
      session["messages"] = std::move(messages);
      return session;
    }));
  });

  r.put("/api/chat-sessions/{id}/title", Access::need(perm::kInstancesWrite), [&app](Request& req) {
    const auto title = checked_title(req.fields());
    const auto now = iso_utc(app.clock.now_ms());
    return Response::json(app.db.transaction([&](db::Connection& c) {
      // The UPDATE goes by id only; this lookup in the same transaction is what limits it to the
      // owner's sessions.
      const auto id = own_session(c, req.auth().id, req.id_param()).at("id").as_int64();
      c.execute("UPDATE chat_sessions SET title = ?, updated_at = ? WHERE id = ?", title, now, id);
      return own_session(c, req.auth().id, id);
    }));
  });

  r.del("/api/chat-sessions/{id}", Access::need(perm::kInstancesWrite), [&app](Request& req) {
    app.db.transaction([&](db::Connection& c) {
      const auto id = own_session(c, req.auth().id, req.id_param()).at("id").as_int64();
      // Messages are not deleted here; that is left to ON DELETE CASCADE on their session_id.
      c.execute("DELETE FROM chat_sessions WHERE id = ?", id);
    });
    return Response::message("对话已删除");
  });

  r.post("/api/chat-sessions/{id}/messages", Access::need(perm::kInstancesWrite),
         [&app](Request& req) {
           const auto f = req.fields();
           const auto role = f.string("role");
           if (role != "user" && role != "assistant") {
             throw http::bad_request("role 只能是 user 或 assistant");
           }
           const auto content = f.string("content");
           const auto now = iso_utc(app.clock.now_ms());
           return Response::json(app.db.transaction([&](db::Connection& c) {
             const auto id = own_session(c, req.auth().id, req.id_param()).at("id").as_int64();
             // Before the INSERT, as title_after_first needs; replies of the assistant never name
             // a session.
             if (role == "user") title_after_first(c, id, content);
             c.execute(
                 "INSERT INTO chat_session_messages (session_id, role, content, created_at) "
                 "VALUES (?, ?, ?, ?)",
                 id, role, content, now);
             touch(c, id, now);
             // touch is an UPDATE and so leaves SQLite's last insert id at the message just
             // stored.
             return json::object{{"id", c.last_insert_id()},
                                 {"session_id", id},
                                 {"role", role},
                                 {"content", content},
                                 {"created_at", now}};
           }));
         });
}

}  // namespace orvanta
