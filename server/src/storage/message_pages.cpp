// History pages of a keyed log that start from a message or a time rather
// than from the newest end: the page around a message a search found, and
// the pages newer than it as the reader scrolls down.
#include "storage/message_log.h"

namespace orvanta::history {

namespace json = boost::json;

namespace {

// Appends the parsed bodies of the rows to `out`; true when the statement had
// more than `limit` rows (the extra one is not appended).
bool take(db::Statement& st, std::int64_t limit, std::vector<json::value>& out) {
  std::int64_t n = 0;
  while (st.step()) {
    if (n++ == limit) return true;
    boost::system::error_code ec;
    auto value = json::parse(st.text(0), ec);
    if (!ec) out.push_back(std::move(value));
  }
  return false;
}

json::object answer(std::vector<json::value> messages, bool has_more, bool has_newer) {
  json::array list(std::make_move_iterator(messages.begin()),
                   std::make_move_iterator(messages.end()));
  return json::object{
      {"messages", std::move(list)}, {"has_more", has_more}, {"has_newer", has_newer}};
}

}  // namespace

json::object MessageLog::page_at(db::Connection& c, std::int64_t parent, const PageQuery& q) const {
  if (keyed_ && q.around) return page_around(c, parent, *q.around, q.limit);
  if (keyed_ && q.after_ms) return page_after(c, parent, *q.after_ms, q.limit);
  return page(c, parent, q);
}

json::object MessageLog::page_around(db::Connection& c, std::int64_t parent, std::string_view id,
                                     std::int64_t limit) const {
  auto at = c.prepare("SELECT ts_ms, id FROM " + table_ + " WHERE " + parent_ +
                      " = ? AND msg_id = ? ORDER BY ts_ms, id LIMIT 1");
  at.bind_all(parent, id);
  if (!at.step()) throw http::not_found("消息不存在");
  const auto ts = at.int64(0), row = at.int64(1);
  std::vector<json::value> older, newer;
  auto before = c.prepare("SELECT body FROM " + table_ + " WHERE " + parent_ +
                          " = ? AND (ts_ms, id) < (?, ?) ORDER BY ts_ms DESC, id DESC LIMIT ?");
  before.bind_all(parent, ts, row, limit / 2 + 1);
  const bool has_more = take(before, limit / 2, older);
  auto from = c.prepare("SELECT body FROM " + table_ + " WHERE " + parent_ +
                        " = ? AND (ts_ms, id) >= (?, ?) ORDER BY ts_ms, id LIMIT ?");
  const auto rest = std::max<std::int64_t>(1, limit - static_cast<std::int64_t>(older.size()));
  from.bind_all(parent, ts, row, rest + 1);
  const bool has_newer = take(from, rest, newer);
  std::vector<json::value> messages(std::make_move_iterator(older.rbegin()),
                                    std::make_move_iterator(older.rend()));
  for (auto& m : newer) messages.push_back(std::move(m));
  return answer(std::move(messages), has_more, has_newer);
}

json::object MessageLog::page_after(db::Connection& c, std::int64_t parent, std::int64_t after_ms,
                                    std::int64_t limit) const {
  std::vector<json::value> messages;
  auto st = c.prepare("SELECT body FROM " + table_ + " WHERE " + parent_ +
                      " = ? AND ts_ms > ? ORDER BY ts_ms, id LIMIT ?");
  st.bind_all(parent, after_ms, limit + 1);
  const bool has_newer = take(st, limit, messages);
  auto older = c.prepare("SELECT EXISTS (SELECT 1 FROM " + table_ + " WHERE " + parent_ +
                         " = ? AND ts_ms <= ?)");
  older.bind_all(parent, after_ms);
  const bool has_more = older.step() && older.int64(0) != 0;
  return answer(std::move(messages), has_more, has_newer);
}

}  // namespace orvanta::history
