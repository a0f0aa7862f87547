/*
 * Stores JSON messages in a table under a parent row, ordered by (ts_ms, id). write and append
 * validate the whole list through message_times before they change a row. An unkeyed write
 * replaces the end of the log; a keyed one goes to merge, where a message's `id` decides between
 * insert and update. The methods that take a connection open no transaction, so a caller that
 * needs their statements to succeed or fail together must open one. A keyed log needs migrate_ids
 * after migrate, because its queries use msg_id.
 */
#include "storage/message_log.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <set>

namespace orvanta::history {

namespace json = boost::json;

namespace {

// Caps the day count before it is multiplied into milliseconds, so the product cannot overflow:
// 36500 days are about 3.2e12 ms.
constexpr std::int64_t kMaxDays = 36500;

// The order of the rows one id finds (normally one). The unary plus keeps the
// ordering index from serving the ORDER BY: with it, SQLite would walk the
// parent's whole log in time order instead of looking the id up.
constexpr const char* kByIdOrder = "+ts_ms, +id";
// For reading the newest of several rows with the same id; kByIdOrder picks the oldest.
constexpr const char* kByIdOrderDesc = "+ts_ms DESC, +id DESC";

// Reads exactly n digits at pos and does its own bounds check. The all_of test is needed because
// from_chars accepts a minus sign, so "-123" would otherwise pass as a four-character year. `out`
// may have been written even when the result is false.
bool digits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > text.size()) return false;
  auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + pos + n, out);
  return ec == std::errc() && ptr == text.data() + pos + n &&
         std::all_of(text.begin() + pos, text.begin() + pos + n,
                     [](char ch) { return ch >= '0' && ch <= '9'; });
}

json::array rows_to_array(db::Statement& st) {
  json::array out;
  while (st.step()) {
    boost::system::error_code ec;
    auto value = json::parse(st.text(0), ec);
    // A body that does not parse is skipped, so the array can be shorter than the number of rows.
    if (!ec) out.push_back(std::move(value));
  }
  return out;
}

}  // namespace

std::optional<std::int64_t> parse_iso_ms(std::string_view t) {
  int y, mo, d, h, mi, s;
  // The size test must come before the first direct index such as t[4]; 19 is the length of
  // "YYYY-MM-DDTHH:MM:SS".
  if (!digits(t, 0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' ||
      !digits(t, 8, 2, d) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
      !digits(t, 11, 2, h) || t[13] != ':' || !digits(t, 14, 2, mi) || t[16] != ':' ||
      !digits(t, 17, 2, s)) {
    return std::nullopt;
  }
  // Second 60 is accepted and runs over into the next minute. The upper bound of the day is left
  // to date.ok(), which knows the length of the month and refuses 30 February.
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(mo),
                                         std::chrono::day(d)};
  if (!date.ok()) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t ms = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    // The weight of each digit falls 100, 10, 1 and then 0, so digits after the third are read but
    // add nothing: ".1239" gives 123 ms.
    int scale = 100;
    const std::size_t start = pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      ms += (t[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset_min = 0;
  // What remains must be exactly "Z" or "+hh:mm" / "-hh:mm"; trailing text makes the whole value
  // invalid.
  if (pos < t.size()) {
    if ((t[pos] == 'Z' || t[pos] == 'z') && pos + 1 == t.size()) {
      pos = t.size();
    } else if ((t[pos] == '+' || t[pos] == '-') && t.size() == pos + 6 && t[pos + 3] == ':') {
      int oh, om;
      if (!digits(t, pos + 1, 2, oh) || !digits(t, pos + 4, 2, om) || oh > 23 || om > 59) {
        return std::nullopt;
      }
      offset_min = (oh * 60 + om) * (t[pos] == '+' ? 1 : -1);
    } else {
      return std::nullopt;
    }
  }
  // Days count from 1970-01-01 and are negative before it. The offset is subtracted because local
  // time is ahead of UTC where the offset is positive.
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return ((static_cast<std::int64_t>(days) * 24 + h) * 60 + mi - offset_min) * 60000 +
         static_cast<std::int64_t>(s) * 1000 + ms;
}

// An absent parameter leaves the default of its field. Zero for `days` or `limit` counts as
// absent, and so does an empty `before`, `after` or `around`.
PageQuery read_page_query(const http::Request& req, std::int64_t now_ms) {
  PageQuery q;
  if (auto days = req.query_int("days")) {
    if (*days < 0) throw http::bad_request("查询参数 days 不能为负数");
    // days=7 gives a start 604800000 ms before now.
    if (*days > 0) q.since_ms = now_ms - std::min(*days, kMaxDays) * 86400000;
  }
  if (auto before = req.query_value("before"); before && !before->empty()) {
    q.before_ms = parse_iso_ms(*before);
    if (!q.before_ms) throw http::bad_request("查询参数 before 不是有效的时间");
  }
  if (auto after = req.query_value("after"); after && !after->empty()) {
    q.after_ms = parse_iso_ms(*after);
    if (!q.after_ms) throw http::bad_request("查询参数 after 不是有效的时间");
  }
  if (auto around = req.query_value("around"); around && !around->empty()) q.around = *around;
  if (auto limit = req.query_int("limit")) {
    if (*limit < 0) throw http::bad_request("查询参数 limit 不能为负数");
    // A limit above kMaxPage is lowered to it rather than refused.
    if (*limit > 0) q.limit = std::min(*limit, kMaxPage);
  }
  return q;
}

// The table and parent column names are pasted into the SQL text, since identifiers cannot be
// bound as parameters. They must therefore be plain identifiers fixed by the program. The owned
// keys take effect only in merge.
MessageLog::MessageLog(std::string table, std::string parent, bool keyed_by_id,
                       std::vector<std::string> owned_keys)
    : table_(std::move(table)),
      parent_(std::move(parent)),
      keyed_(keyed_by_id),
      owned_keys_(std::move(owned_keys)) {}

// The empty result covers a non-object, a missing or non-string id and an empty id alike; callers
// treat them all as having no id. The view points into `message` and is valid only while that
// string lives unchanged.
std::string_view message_id(const json::value& message) {
  const auto* obj = message.if_object();
  const auto* id = obj ? obj->if_contains("id") : nullptr;
  return id && id->is_string() ? std::string_view(id->get_string()) : std::string_view();
}

void MessageLog::migrate(db::Database& db, std::string_view name, std::string_view parent_table,
                         std::vector<std::string> statements) const {
  // The caller's statements run first, so one of them may create the parent table that this one
  // references.
  statements.push_back("CREATE TABLE " + table_ + " (id INTEGER PRIMARY KEY AUTOINCREMENT, " +
                       parent_ + " INTEGER NOT NULL REFERENCES " + std::string(parent_table) +
                       "(id) ON DELETE CASCADE, ts_ms INTEGER NOT NULL, body TEXT NOT NULL)");
  // Matches the equality on the parent and the (ts_ms, id) order that the page and range queries
  // use.
  statements.push_back("CREATE INDEX " + table_ + "_order ON " + table_ + "(" + parent_ +
                       ", ts_ms, id)");
  // The pointers borrow from `statements`, so they are taken only after its last push_back.
  std::vector<const char*> texts;
  for (const auto& s : statements) texts.push_back(s.c_str());
  db.migrate(name, texts);
}

// Adds the msg_id column, fills it from the bodies and then indexes it. The condition follows
// message_id: only a non-empty text id is copied, and other rows keep NULL.
void MessageLog::migrate_ids(db::Database& db, std::string_view name) const {
  const std::string statements[] = {
      "ALTER TABLE " + table_ + " ADD COLUMN msg_id TEXT",
      "UPDATE " + table_ + " SET msg_id = json_extract(body, '$.id') " +
          "WHERE json_type(body, '$.id') = 'text' AND json_extract(body, '$.id') <> ''",
      "CREATE INDEX " + table_ + "_msg_id ON " + table_ + "(" + parent_ + ", msg_id)"};
  db.migrate(name, {statements[0].c_str(), statements[1].c_str(), statements[2].c_str()});
}

namespace {

// The time of every entry; 400 naming the first entry that is not an object
// with a valid `timestamp` or that `check` rejects.
std::vector<std::int64_t> message_times(const json::array& messages,
                                        void (*check)(const json::object&, std::size_t)) {
  // One time per message at the same position; callers index the result with positions in
  // `messages`.
  std::vector<std::int64_t> times;
  times.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto* msg = messages[i].if_object();
    if (!msg) throw http::bad_request("第 " + std::to_string(i + 1) + " 条消息必须是对象");
    const auto* ts = msg->if_contains("timestamp");
    std::optional<std::int64_t> ms;
    if (ts && ts->is_string()) ms = parse_iso_ms(ts->get_string());
    if (!ms) {
      throw http::bad_request("第 " + std::to_string(i + 1) + " 条消息的 timestamp 不是有效的时间");
    }
    if (check) check(*msg, i);
    times.push_back(*ms);
  }
  return times;
}

// Positions of the entries to store: every one, or for a keyed log the first
// entry of each id (entries without an id all count).
std::vector<std::size_t> entries_to_store(const json::array& messages, bool keyed) {
  std::vector<std::size_t> picked;
  picked.reserve(messages.size());
  // Holds views into `messages`, so nothing is copied, but the array must not change during the
  // loop.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto id = message_id(messages[i]);
    // For a keyed log with ids a, b, a and then two entries without an id, positions 0, 1, 3 and 4
    // are picked.
    if (keyed && !id.empty() && !seen.insert(id).second) continue;
    picked.push_back(i);
  }
  return picked;
}

// An empty optional is stored as NULL, which is how read_window and merge recognise rows without
// an id.
std::optional<std::string_view> id_column(const json::value& message) {
  const auto id = message_id(message);
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace

// Treats the list as a window: in an unkeyed log it replaces the rows from its oldest time on, and
// earlier rows stay. An empty list clears an unkeyed log but changes nothing in a keyed one.
// Returns the oldest time of the list, or nothing when it is empty. `added` and `changed` are
// filled only for keyed logs.
std::optional<std::int64_t> MessageLog::write(db::Connection& c, std::int64_t parent,
                                              const json::array& messages,
                                              void (*check)(const json::object&, std::size_t),
                                              json::array* added, json::array* changed) const {
  if (keyed_) return merge(c, parent, messages, check, added, changed);
  const auto times = message_times(messages, check);
  if (messages.empty()) {
    c.execute("DELETE FROM " + table_ + " WHERE " + parent_ + " = ?", parent);
    return std::nullopt;
  }
  std::vector<std::string> bodies;
  bodies.reserve(messages.size());
  for (const auto& m : messages) bodies.push_back(json::serialize(m));
  const auto oldest = *std::min_element(times.begin(), times.end());
  // Rows that already hold the first messages of the window, in order, stay;
  // a client that appends one message to its window writes one row.
  std::size_t kept = 0;
  std::int64_t last_ts = 0, last_id = 0;
  {
    // The inner scope ends this SELECT before the rows it walks over are deleted.
    auto st = c.prepare("SELECT id, ts_ms, body FROM " + table_ + " WHERE " + parent_ +
                        " = ? AND ts_ms >= ? ORDER BY ts_ms, id");
    st.bind_all(parent, oldest);
    // With A, B, C stored and A, B, D incoming, two rows are kept, C is deleted and D is inserted.
    // A list out of time order stops matching sooner, and the rest is simply written again.
    while (kept < messages.size() && st.step()) {
      if (st.int64(1) != times[kept] || st.text(2) != bodies[kept]) break;
      last_id = st.int64(0);
      last_ts = st.int64(1);
      ++kept;
    }
  }
  // With nothing kept there is no last row to delete after, so the cut is made at the window's
  // oldest time.
  if (kept == 0) {
    c.execute("DELETE FROM " + table_ + " WHERE " + parent_ + " = ? AND ts_ms >= ?", parent,
              oldest);
  } else {
    // Comparing the id as well as the time also removes later rows that share the last kept row's
    // millisecond.
    c.execute("DELETE FROM " + table_ + " WHERE " + parent_ + " = ? AND (ts_ms, id) > (?, ?)",
              parent, last_ts, last_id);
  }
  for (std::size_t k = kept; k < messages.size(); ++k)
    insert(c, parent, times[k], bodies[k], messages[k]);
  return oldest;
}

namespace {

// `incoming` with the keys the log owns taken from the stored body: present
// there, they replace the incoming values; absent there, they are dropped.
json::value with_owned_keys(const json::value& incoming, const std::string& stored_body,
                            const std::vector<std::string>& owned) {
  if (owned.empty() || !incoming.is_object()) return incoming;
  boost::system::error_code ec;
  const auto stored = json::parse(stored_body, ec);
  // An unreadable stored body counts as holding none of the owned keys, so they are dropped from
  // the incoming message.
  const auto* from = ec ? nullptr : stored.if_object();
  auto out = incoming;
  auto& obj = out.as_object();
  for (const auto& key : owned) {
    const auto* value = from ? from->if_contains(key) : nullptr;
    if (value) {
      obj[key] = *value;
    } else {
      obj.erase(key);
    }
  }
  return out;
}

}  // namespace

MessageLog::StoredWindow MessageLog::read_window(db::Connection& c, std::int64_t parent,
                                                 std::int64_t from_ms, std::int64_t limit) const {
  StoredWindow out;
  auto st = c.prepare("SELECT id, ts_ms, body, msg_id FROM " + table_ + " WHERE " + parent_ +
                      " = ? AND ts_ms >= ? ORDER BY ts_ms, id LIMIT ?");
  // One row more than the limit is requested; its arrival only marks the window as incomplete, and
  // its content is not recorded.
  st.bind_all(parent, from_ms, limit + 1);
  std::int64_t rows = 0;
  while (st.step()) {
    if (++rows > limit) {
      out.complete = false;
      break;
    }
    if (st.is_null(3)) {
      out.without_id.emplace(st.int64(1), st.text(2));
    } else {
      // try_emplace keeps the first row of an id, the oldest, which agrees with the kByIdOrder
      // lookup in merge.
      out.by_id.try_emplace(st.text(3), StoredRow{st.int64(0), st.int64(1), st.text(2)});
    }
  }
  return out;
}

// Inserts unknown messages and updates known ones; rows missing from the list are never deleted.
std::optional<std::int64_t> MessageLog::merge(db::Connection& c, std::int64_t parent,
                                              const json::array& messages,
                                              void (*check)(const json::object&, std::size_t),
                                              json::array* added, json::array* changed) const {
  const auto all_times = message_times(messages, check);
  if (messages.empty()) return std::nullopt;
  const auto picked = entries_to_store(messages, true);
  // `picked` is not empty here, because the first entry of a non-empty list is always picked.
  std::int64_t oldest = all_times[picked.front()];
  for (const auto i : picked) oldest = std::min(oldest, all_times[i]);
  // The rows from the window's oldest time on, found in one pass of bounded
  // length (a list that also edits an old message must not read the history in
  // between); what the pass did not reach is looked up on its own.
  auto stored =
      read_window(c, parent, oldest, static_cast<std::int64_t>(picked.size()) + kRecordMessages);
  // The direct lookup finds rows older than the window or beyond the bounded pass. Rows inserted
  // below are not added to stored.by_id; that works because `picked` holds each id only once.
  const auto stored_row = [&](std::string_view id) -> std::optional<StoredRow> {
    if (auto it = stored.by_id.find(id); it != stored.by_id.end()) return it->second;
    auto st = c.prepare("SELECT id, ts_ms, body FROM " + table_ + " WHERE " + parent_ +
                        " = ? AND msg_id = ? ORDER BY " + kByIdOrder + " LIMIT 1");
    st.bind_all(parent, id);
    if (!st.step()) return std::nullopt;
    return StoredRow{st.int64(0), st.int64(1), st.text(2)};
  };
  const auto new_without_id = [&](std::int64_t ts, const std::string& body) {
    // The emplace both checks and records the entry, so a second copy in the same list is refused
    // as well. The query is needed only when the pass stopped early, and it must run before the
    // insert.
    if (!stored.without_id.emplace(ts, body).second) return false;
    if (stored.complete) return true;
    auto st = c.prepare("SELECT EXISTS (SELECT 1 FROM " + table_ + " WHERE " + parent_ +
                        " = ? AND ts_ms = ? AND body = ? AND msg_id IS NULL)");
    st.bind_all(parent, ts, body);
    return !(st.step() && st.int64(0) != 0);
  };
  for (const auto i : picked) {
    const auto id = message_id(messages[i]);
    const auto ts = all_times[i];
    if (id.empty()) {
      auto body = json::serialize(messages[i]);
      if (new_without_id(ts, body)) insert(c, parent, ts, body, messages[i]);
      continue;
    }
    const auto row = stored_row(id);
    if (!row) {
      insert(c, parent, ts, json::serialize(messages[i]), messages[i]);
      if (added) added->push_back(messages[i]);
      continue;
    }
    const auto merged = with_owned_keys(messages[i], row->body, owned_keys_);
    auto body = json::serialize(merged);
    // An unchanged message causes no write, so sending the same window again leaves its rows
    // alone.
    if (body == row->body && ts == row->ts_ms) continue;
    // In place: the row keeps its place among messages of the same time.
    c.execute(
        "UPDATE " + table_ + " SET ts_ms = ?, body = ? WHERE " + parent_ + " = ? AND msg_id = ?",
        ts, body, parent, id);
    // Reports the merged message, not the incoming one, and only when the body differs; a change
    // of the ts_ms column alone is not reported.
    if (changed && body != row->body) changed->push_back(merged);
  }
  return oldest;
}

// Only a keyed log names msg_id, since that column exists only after migrate_ids.
void MessageLog::insert(db::Connection& c, std::int64_t parent, std::int64_t ts_ms,
                        const std::string& body, const json::value& message) const {
  if (keyed_) {
    c.execute(
        "INSERT INTO " + table_ + " (" + parent_ + ", ts_ms, body, msg_id) VALUES (?, ?, ?, ?)",
        parent, ts_ms, body, id_column(message));
  } else {
    c.execute("INSERT INTO " + table_ + " (" + parent_ + ", ts_ms, body) VALUES (?, ?, ?)", parent,
              ts_ms, body);
  }
}

// Adds messages without touching existing rows and returns those inserted. In a keyed log an id
// already stored under the parent is skipped; entries without an id, and all entries of an unkeyed
// log, are inserted every time.
json::array MessageLog::append(db::Connection& c, std::int64_t parent,
                               const json::array& messages) const {
  const auto times = message_times(messages, nullptr);
  json::array added;
  const auto sql =
      "SELECT EXISTS (SELECT 1 FROM " + table_ + " WHERE " + parent_ + " = ? AND msg_id = ?)";
  for (const auto i : entries_to_store(messages, keyed_)) {
    if (const auto id = message_id(messages[i]); keyed_ && !id.empty()) {
      auto exists = c.prepare(sql);
      exists.bind_all(parent, id);
      if (exists.step() && exists.int64(0) != 0) continue;
    }
    insert(c, parent, times[i], json::serialize(messages[i]), messages[i]);
    added.push_back(messages[i]);
  }
  return added;
}

// Looks up by msg_id, so it needs a keyed log. A stored body that is not a JSON object gives
// nothing, just like a missing row.
std::optional<json::object> MessageLog::find(db::Connection& c, std::int64_t parent,
                                             std::string_view id) const {
  auto st = c.prepare("SELECT body FROM " + table_ + " WHERE " + parent_ +
                      " = ? AND msg_id = ? ORDER BY " + kByIdOrderDesc + " LIMIT 1");
  st.bind_all(parent, id);
  if (!st.step()) return std::nullopt;
  boost::system::error_code ec;
  auto value = json::parse(st.text(0), ec);
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.as_object());
}

// Changes only the body. The ts_ms and msg_id columns stay, so the new message must carry the same
// timestamp and id or it will disagree with its row.
void MessageLog::replace(db::Connection& c, std::int64_t parent, std::string_view id,
                         const json::object& message) const {
  c.execute("UPDATE " + table_ + " SET body = ? WHERE " + parent_ + " = ? AND msg_id = ?",
            json::serialize(message), parent, id);
}

namespace {

// Joins the stored bodies without parsing them, which relies on each one being valid JSON. No rows
// give "[]".
std::string rows_to_text(db::Statement& st) {
  std::string out = "[";
  while (st.step()) {
    if (out.size() > 1) out += ',';
    out += st.text(0);
  }
  out += ']';
  return out;
}

}  // namespace

// Appends a member whose value is already JSON text, without parsing it. {"a":1} with key "b" and
// value "[2]" becomes {"a":1,"b":[2]}; an empty record gets no comma. The key must not be in the
// record yet, or it would appear twice.
std::string with_member_text(const json::object& record, std::string_view key,
                             const std::string& value) {
  auto text = json::serialize(record);
  text.pop_back();  // the closing brace
  if (!record.empty()) text += ',';
  text += json::serialize(json::string(key));
  text += ':';
  text += value;
  text += '}';
  return text;
}

std::string MessageLog::latest_text(db::Connection& c, std::int64_t parent,
                                    std::int64_t count) const {
  // The inner query picks the newest `count` rows and the outer one puts them back in oldest-first
  // order.
  auto st = c.prepare("SELECT body FROM (SELECT body, ts_ms, id FROM " + table_ + " WHERE " +
                      parent_ + " = ? ORDER BY ts_ms DESC, id DESC LIMIT ?) ORDER BY ts_ms, id");
  st.bind_all(parent, count);
  return rows_to_text(st);
}

std::string MessageLog::since_text(db::Connection& c, std::int64_t parent,
                                   std::int64_t from_ms) const {
  auto st = c.prepare("SELECT body FROM " + table_ + " WHERE " + parent_ +
                      " = ? AND ts_ms >= ? ORDER BY ts_ms, id");
  st.bind_all(parent, from_ms);
  return rows_to_text(st);
}

// Selects the same rows as latest_text but parses them, so unreadable bodies are left out.
json::array MessageLog::latest(db::Connection& c, std::int64_t parent, std::int64_t count) const {
  auto st = c.prepare("SELECT body FROM (SELECT body, ts_ms, id FROM " + table_ + " WHERE " +
                      parent_ + " = ? ORDER BY ts_ms DESC, id DESC LIMIT ?) ORDER BY ts_ms, id");
  st.bind_all(parent, count);
  return rows_to_array(st);
}

json::array MessageLog::since(db::Connection& c, std::int64_t parent, std::int64_t from_ms) const {
  auto st = c.prepare("SELECT body FROM " + table_ + " WHERE " + parent_ +
                      " = ? AND ts_ms >= ? ORDER BY ts_ms, id");
  st.bind_all(parent, from_ms);
  return rows_to_array(st);
}

json::array MessageLog::all(db::Connection& c, std::int64_t parent) const {
  auto st =
      c.prepare("SELECT body FROM " + table_ + " WHERE " + parent_ + " = ? ORDER BY ts_ms, id");
  st.bind_all(parent);
  return rows_to_array(st);
}

// Returns the newest rows with since <= ts_ms < before, at most q.limit of them, oldest first.
// `after` and `around` of the query are not used here.
json::object MessageLog::page(db::Connection& c, std::int64_t parent, const PageQuery& q) const {
  constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
  const std::int64_t since = q.since_ms.value_or(std::numeric_limits<std::int64_t>::min());
  const std::int64_t before = q.before_ms.value_or(kNoLimit);
  auto st = c.prepare("SELECT body, ts_ms, id FROM " + table_ + " WHERE " + parent_ +
                      " = ? AND ts_ms >= ? AND ts_ms < ? ORDER BY ts_ms DESC, id DESC LIMIT ?");
  st.bind_all(parent, since, before, q.limit);
  std::vector<std::string> bodies;
  std::int64_t oldest_ts = std::min(since, before);
  std::int64_t oldest_id = 0;
  bool any = false;
  while (st.step()) {
    bodies.push_back(st.text(0));
    oldest_ts = st.int64(1);
    oldest_id = st.int64(2);
    any = true;
  }
  // Older history counts whether or not it lies inside the `days` window.
  auto older = c.prepare(any ? "SELECT EXISTS (SELECT 1 FROM " + table_ + " WHERE " + parent_ +
                                   " = ? AND (ts_ms, id) < (?, ?))"
                             : "SELECT EXISTS (SELECT 1 FROM " + table_ + " WHERE " + parent_ +
                                   " = ? AND ts_ms < ?)");
  if (any) {
    // With rows at 100, 200, 300 and 400 and a limit of 2, the page holds 300 and 400, and the row
    // at 200 makes has_more true.
    older.bind_all(parent, oldest_ts, oldest_id);
  } else {
    older.bind_all(parent, q.since_ms ? std::min(since, before) : before);
  }
  const bool has_more = older.step() && older.int64(0) != 0;
  json::array messages;
  // Rows were read newest first, so walking backwards gives time order. An unreadable body is
  // skipped here but has already counted for has_more.
  for (auto it = bodies.rbegin(); it != bodies.rend(); ++it) {
    boost::system::error_code ec;
    auto value = json::parse(*it, ec);
    if (!ec) messages.push_back(std::move(value));
  }
  return json::object{{"messages", std::move(messages)}, {"has_more", has_more}};
}

}  // namespace orvanta::history
