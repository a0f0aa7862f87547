// Message logs kept as rows of their own (one row per message), so that a
// record can carry only its latest messages while the whole history stays
// reachable page by page. Used by the groups and by the instance message log.
//
// A log keyed by id (the groups' log) merges what a writer sends: a message
// with a new text `id` is added, a known one is changed in place, and nothing
// the writer left out is removed, so that a writer that has not seen every
// message never takes one away. A log without ids (the instance log) takes a
// window of messages (oldest first) and replaces the stored messages from the
// oldest one it carries onward; older rows are left alone.
//
// Stored messages are ordered by their `timestamp`, then by when they were
// first stored. History pages are read with the query keys `days`, `before`
// (an ISO 8601 time) and `limit`, and answer `messages` (oldest first) and
// `has_more` (older messages exist than the oldest answered). A keyed log also
// answers the page around one message (`around`, an id) and the messages
// after a time (`after`), both with `has_newer` (message_pages.cpp).
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "http/request.h"

namespace orvanta::history {

// Milliseconds since the epoch of an ISO 8601 time "YYYY-MM-DDTHH:MM:SS",
// optionally with a fraction and a zone ("Z" or "+08:00"); no zone is UTC.
std::optional<std::int64_t> parse_iso_ms(std::string_view text);

inline constexpr std::int64_t kRecordMessages = 200;  // messages a record carries
inline constexpr std::int64_t kDefaultPage = 100;
inline constexpr std::int64_t kMaxPage = 500;

struct PageQuery {
  std::optional<std::int64_t> since_ms;   // from `days`
  std::optional<std::int64_t> before_ms;  // from `before`
  std::int64_t limit = kDefaultPage;
  std::optional<std::string> around;     // from `around`: a message id
  std::optional<std::int64_t> after_ms;  // from `after`
};

// Reads `days`, `before`, `after`, `around` and `limit`; 400 with a detail for values that are
// not numbers, negative, or not a time.
PageQuery read_page_query(const http::Request& req, std::int64_t now_ms);

class MessageLog {
 public:
  // `table` and `parent` are constant names of this program, never request data.
  // `owned_keys`: keys of a keyed log's messages that only the server sets
  // (through replace); a write keeps their stored values.
  MessageLog(std::string table, std::string parent, bool keyed_by_id = false,
             std::vector<std::string> owned_keys = {});

  // Runs the migration step `name`: the parent's own statements, then this
  // log's table, whose parent column references parent_table(id) with
  // ON DELETE CASCADE.
  void migrate(db::Database& db, std::string_view name, std::string_view parent_table,
               std::vector<std::string> parent_statements) const;
  // Keyed logs: the migration step `name` that adds the id column, fills it
  // from the stored messages and indexes it.
  void migrate_ids(db::Database& db, std::string_view name) const;

  // Stores a writer's messages. Every entry must be an object with a valid
  // `timestamp`; `check` may reject entries with a 400 of its own. Returns the
  // oldest time written, or nothing for an empty list.
  //
  // Keyed logs merge (see merge). Other logs replace the stored messages from
  // the oldest one `messages` carries onward (an empty list clears the log).
  std::optional<std::int64_t> write(
      db::Connection& c, std::int64_t parent, const boost::json::array& messages,
      void (*check)(const boost::json::object&, std::size_t) = nullptr,
      boost::json::array* added = nullptr, boost::json::array* changed = nullptr) const;

  // Keyed logs: an entry whose id is not stored is added; one whose id is
  // stored replaces that message's content and time in place (the owned keys
  // keep their stored values); stored messages the list leaves out stay. An
  // id the list repeats counts once (its first entry); an entry without an
  // id is added unless the same entry is stored at the same time. `added`,
  // when given, receives the entries whose ids were not stored before, and
  // `changed` the stored messages whose content the write changed.
  std::optional<std::int64_t> merge(
      db::Connection& c, std::int64_t parent, const boost::json::array& messages,
      void (*check)(const boost::json::object&, std::size_t) = nullptr,
      boost::json::array* added = nullptr, boost::json::array* changed = nullptr) const;

  // Adds the entries (for a keyed log, those whose ids are not stored yet),
  // leaving every stored row alone, and returns them. Entries as for write.
  boost::json::array append(db::Connection& c, std::int64_t parent,
                            const boost::json::array& messages) const;

  // Keyed logs: the stored message with this id, and replacing its content.
  std::optional<boost::json::object> find(db::Connection& c, std::int64_t parent,
                                          std::string_view id) const;
  void replace(db::Connection& c, std::int64_t parent, std::string_view id,
               const boost::json::object& message) const;

  // The same lists as JSON text, without parsing the stored messages again.
  std::string latest_text(db::Connection& c, std::int64_t parent,
                          std::int64_t count = kRecordMessages) const;
  std::string since_text(db::Connection& c, std::int64_t parent, std::int64_t from_ms) const;

  // The latest `count` messages, oldest first.
  boost::json::array latest(db::Connection& c, std::int64_t parent,
                            std::int64_t count = kRecordMessages) const;
  // Every message from `from_ms` on, oldest first.
  boost::json::array since(db::Connection& c, std::int64_t parent, std::int64_t from_ms) const;
  // The whole log, oldest first.
  boost::json::array all(db::Connection& c, std::int64_t parent) const;

  // One history page: {"messages": [...], "has_more": bool}.
  boost::json::object page(db::Connection& c, std::int64_t parent, const PageQuery& q) const;
  // Keyed logs: with `around`, the page holding that message (404 when it is
  // not stored): up to limit / 2 older messages, it and newer ones up to
  // `limit`; with `after`, the messages newer than that time. Both oldest
  // first, with `has_more` (older exist beyond the page) and `has_newer`.
  // Without either, as page.
  boost::json::object page_at(db::Connection& c, std::int64_t parent, const PageQuery& q) const;

 private:
  struct StoredRow {
    std::int64_t id = 0, ts_ms = 0;
    std::string body;
  };
  // Stored rows from a time on, at most `limit` of them; `complete` when no
  // row past the limit was left unread.
  struct StoredWindow {
    std::map<std::string, StoredRow, std::less<>> by_id;
    std::set<std::pair<std::int64_t, std::string>, std::less<>> without_id;  // (ts_ms, body)
    bool complete = true;
  };
  StoredWindow read_window(db::Connection& c, std::int64_t parent, std::int64_t from_ms,
                           std::int64_t limit) const;
  void insert(db::Connection& c, std::int64_t parent, std::int64_t ts_ms, const std::string& body,
              const boost::json::value& message) const;

  boost::json::object page_around(db::Connection& c, std::int64_t parent, std::string_view id,
                                  std::int64_t limit) const;
  boost::json::object page_after(db::Connection& c, std::int64_t parent, std::int64_t after_ms,
                                 std::int64_t limit) const;

  std::string table_;
  std::string parent_;
  bool keyed_;
  std::vector<std::string> owned_keys_;
};

// The message's `id` when it is a non-empty text, else "".
std::string_view message_id(const boost::json::value& message);

// The JSON text of `record` with one more member `key` whose value is the
// JSON text `value` (a list made by the *_text readers).
std::string with_member_text(const boost::json::object& record, std::string_view key,
                             const std::string& value);

}  // namespace orvanta::history
