/*
 * Holds the SQL for chat sessions and their messages. Sessions are read through one shared SELECT,
 * which read_session decodes by column position. own_session and instance_sessions filter by
 * owner; the other functions trust the id they are given, so the caller has to check it first.
 * add_message runs several statements and opens no transaction itself, so its caller should
 * provide one.
 */
#include "chat_sessions/store.h"

#include "http/request.h"
#include "text/utf8.h"

namespace orvanta::chat_sessions {

namespace json = boost::json;

// AUTOINCREMENT never hands out an id twice, so ordering messages by id gives the order they were
// stored in. The two indexes fit the list of an instance's sessions and the lookup of a session's
// messages.
void migrate(db::Database& db) {
  db.migrate(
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
}

namespace {

// The column order is fixed by read_session, which reads positions 0 to 6. The text ends in a
// space because callers append their WHERE directly.
constexpr const char* kSessionColumns =
    "SELECT s.id, s.instance_id, s.title, s.created_at, s.updated_at, "
    "(SELECT content FROM chat_session_messages m WHERE m.session_id = s.id "
    " ORDER BY m.id DESC LIMIT 1), "
    "(SELECT COUNT(*) FROM chat_session_messages m WHERE m.session_id = s.id) "
    "FROM chat_sessions s ";

// Column 5 is NULL for a session without messages and becomes an empty last_message.
json::object read_session(const db::Statement& st) {
  return json::object{{"id", st.int64(0)},           {"instance_id", st.int64(1)},
                      {"title", st.text(2)},         {"created_at", st.text(3)},
                      {"updated_at", st.text(4)},    {"last_message", st.opt_text(5).value_or("")},
                      {"message_count", st.int64(6)}};
}

// Characters of the title a session takes from its first message.
constexpr std::size_t kFirstMessageTitleChars = 30;

// The title a session gets from its first user message: the text on one line
// (line breaks and tabs become spaces), trimmed, at most kFirstMessageTitleChars
// characters, "…" after a cut one. Empty for a message without text.
std::string title_from(std::string_view content) {
  std::string line(content);
  // Replacing single bytes is sound in UTF-8, where these values never occur inside a longer
  // character. Each is replaced on its own, so "a\r\nb" gets two spaces.
  for (auto& ch : line) {
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
  }
  // Trimmed before counting, so 30 characters followed by a line break are not cut.
  line = text::trim(line);
  if (text::char_count(line) <= kFirstMessageTitleChars) return line;
  // The cut may fall just after a space, hence the second trim. A text of 40 characters gives at
  // most 30 and the "…".
  return text::trim(text::cut_chars(line, kFirstMessageTitleChars)) + "…";
}

// A session still under its default title is named after the first user
// message with text stored in it (an image sent alone has none); a renamed one
// keeps its title.
void title_after_first(db::Connection& c, std::int64_t id, std::string_view content) {
  const auto title = title_from(content);
  if (title.empty()) return;
  // All conditions sit in the one UPDATE, which changes nothing if the title is no longer the
  // default or an earlier user message had content. The new message must not be stored yet, or NOT
  // EXISTS would find it and the session would never be named.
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

json::object own_session(db::Connection& c, std::int64_t owner, std::int64_t id) {
  // Id and owner are tested together, so a session of another user and one that does not exist
  // give the same 404.
  auto st = c.prepare(std::string(kSessionColumns) + "WHERE s.id = ? AND s.owner_id = ?");
  st.bind_all(id, owner);
  if (!st.step()) throw http::not_found("对话不存在");
  return read_session(st);
}

json::array instance_sessions(db::Connection& c, std::int64_t owner, std::int64_t instance) {
  // updated_at is text, so newest first relies on all times having the same ISO form. The id
  // settles ties, with the later session first.
  auto st = c.prepare(std::string(kSessionColumns) +
                      "WHERE s.instance_id = ? AND s.owner_id = ? "
                      "ORDER BY s.updated_at DESC, s.id DESC");
  st.bind_all(instance, owner);
  json::array out;
  while (st.step()) out.push_back(read_session(st));
  return out;
}

json::array session_messages(db::Connection& c, std::int64_t id) {
  auto st = c.prepare(
      "SELECT id, role, content, created_at FROM chat_session_messages "
      "WHERE session_id = ? ORDER BY id");
  // An id without messages gives an empty array, not an error.
  st.bind_all(id);
  json::array messages;
  while (st.step()) {
    messages.push_back(json::object{{"id", st.int64(0)},
                                    {"role", st.text(1)},
                                    {"content", st.text(2)},
                                    {"created_at", st.text(3)}});
  }
  return messages;
}

std::int64_t insert_session(db::Connection& c, std::int64_t owner, std::int64_t instance,
                            const std::string& title, const std::string& now) {
  c.execute(
      "INSERT INTO chat_sessions (owner_id, instance_id, title, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?)",
      owner, instance, title, now, now);
  return c.last_insert_id();
}

void rename_session(db::Connection& c, std::int64_t id, const std::string& title,
                    const std::string& now) {
  // Also moves the session to the top of its instance's list, which is sorted by updated_at.
  c.execute("UPDATE chat_sessions SET title = ?, updated_at = ? WHERE id = ?", title, now, id);
}

void delete_session(db::Connection& c, std::int64_t id) {
  // The messages go with it through ON DELETE CASCADE on session_id.
  c.execute("DELETE FROM chat_sessions WHERE id = ?", id);
}

json::object add_message(db::Connection& c, std::int64_t id, const std::string& role,
                         const std::string& content, const std::string& now) {
  // Has to come before the insert, because it looks for earlier user messages.
  if (role == "user") title_after_first(c, id, content);
  c.execute(
      "INSERT INTO chat_session_messages (session_id, role, content, created_at) "
      "VALUES (?, ?, ?, ?)",
      id, role, content, now);
  touch(c, id, now);
  // touch() ran after the insert, but an UPDATE does not change SQLite's last insert id, so this
  // is still the message's.
  return json::object{{"id", c.last_insert_id()},
                      {"session_id", id},
                      {"role", role},
                      {"content", content},
                      {"created_at", now}};
}

}  // namespace orvanta::chat_sessions
