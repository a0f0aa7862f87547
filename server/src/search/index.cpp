// The search index: search_docs (who may read a record, where it belongs,
// its time) and search_text (an FTS5 trigram table of its searchable text),
// both keyed by the same row id, record id * 8 + the source's code.
//
// Triggers on the source tables keep both in step with every insert, update
// and delete, cascades included, inside the writer's own transaction: no
// writer can forget the index, and a crash leaves the index exactly as
// consistent as the records. When kIndexVersion differs from the one stored
// in search_meta (or none is stored), start-up drops index and triggers,
// builds them again from the records and logs the count and the time taken.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "search/store.h"

namespace orvanta::search {

namespace {

// Raise when the indexed text, the row ids or the triggers change.
constexpr std::int64_t kIndexVersion = 1;

// `$R` stands for the source row: NEW or OLD in a trigger, `r` when building.
struct Source {
  const char* table;
  int code;
  const char* docs;   // rowid, kind, owner_id, group_id, instance_id, session_id, ts_ms
  const char* text;   // rowid, head, body
  const char* from;   // further tables, or ""
  const char* where;  // joins them to the row
};

#define ROWID(code) "$R.id * 8 + " #code
#define JSON_TEXT(key)                                                                  \
  "CASE json_type($R.body, '$." key "') WHEN 'text' THEN json_extract($R.body, '$." key \
  "') ELSE '' END"
#define ISO_MS(col) \
  "coalesce(CAST(round((julianday(" col ") - 2440587.5) * 86400000) AS INTEGER), 0)"

const Source kSources[] = {
    {"group_messages", 1,
     ROWID(1) ", 'group_message', g.owner_id, $R.group_id, NULL, NULL, $R.ts_ms",
     ROWID(1) ", " JSON_TEXT("senderName") ", " JSON_TEXT("content"), "groups g",
     "g.id = $R.group_id"},
    {"instance_messages", 2,
     ROWID(2) ", 'instance_message', i.owner_id, NULL, $R.instance_id, NULL, $R.ts_ms",
     ROWID(2) ", '', " JSON_TEXT("content"), "instances i", "i.id = $R.instance_id"},
    {"chat_session_messages", 3,
     ROWID(3) ", 'instance_message', s.owner_id, NULL, s.instance_id, $R.session_id, " ISO_MS(
         "$R.created_at"),
     ROWID(3) ", '', $R.content", "chat_sessions s", "s.id = $R.session_id"},
    {"chat_sessions", 4,
     ROWID(4) ", 'session', $R.owner_id, NULL, $R.instance_id, $R.id, " ISO_MS("$R.updated_at"),
     ROWID(4) ", $R.title, ''", "", "1"},
    {"workflow_deliverables", 5,
     ROWID(5) ", 'deliverable', g.owner_id, $R.group_id, NULL, NULL, " ISO_MS("$R.created_at"),
     ROWID(5) ", $R.title, $R.content", "groups g", "g.id = $R.group_id"},
    {"groups", 6, ROWID(6) ", 'group', $R.owner_id, $R.id, NULL, NULL, " ISO_MS("$R.updated_at"),
     ROWID(6) ", $R.name, ''", "", "1"},
};

#undef ROWID
#undef JSON_TEXT
#undef ISO_MS

std::string with_row(std::string text, const std::string& row) {
  for (auto at = text.find("$R"); at != std::string::npos; at = text.find("$R", at + row.size()))
    text.replace(at, 2, row);
  return text;
}

// "SELECT <cols> [FROM <from>] WHERE <where>" for a trigger's NEW row.
std::string select_new(const Source& s, const char* cols) {
  std::string from = *s.from ? std::string(" FROM ") + s.from : "";
  return with_row(std::string("SELECT ") + cols + from + " WHERE " + s.where, "NEW");
}

std::string select_all(const Source& s, const char* cols) {
  std::string from = std::string(" FROM ") + s.table + " r" + (*s.from ? ", " : "") + s.from;
  return with_row(std::string("SELECT ") + cols + from + " WHERE " + s.where, "r");
}

std::string trigger_name(const Source& s, const char* event) {
  return std::string("search_") + s.table + "_" + event;
}

std::vector<std::string> drop_statements() {
  std::vector<std::string> out;
  for (const auto& s : kSources)
    for (const char* event : {"insert", "update", "delete"})
      out.push_back("DROP TRIGGER IF EXISTS " + trigger_name(s, event));
  out.push_back("DROP TABLE IF EXISTS search_docs");
  out.push_back("DROP TABLE IF EXISTS search_text");
  return out;
}

std::vector<std::string> create_statements() {
  std::vector<std::string> out{
      "CREATE TABLE search_docs (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, "
      "owner_id INTEGER NOT NULL, group_id INTEGER, instance_id INTEGER, session_id INTEGER, "
      "ts_ms INTEGER NOT NULL)",
      "CREATE INDEX search_docs_owner ON search_docs(owner_id, ts_ms, id)",
      "CREATE VIRTUAL TABLE search_text USING fts5(head, body, tokenize = 'trigram')"};
  for (const auto& s : kSources) {
    const std::string add = "INSERT INTO search_docs " + select_new(s, s.docs) +
                            "; INSERT INTO search_text (rowid, head, body) " +
                            select_new(s, s.text) + ";";
    const std::string row = "OLD.id * 8 + " + std::to_string(s.code);
    const std::string remove = "DELETE FROM search_docs WHERE id = " + row +
                               "; DELETE FROM search_text WHERE rowid = " + row + ";";
    const std::string on = std::string(" ON ") + s.table + " BEGIN ";
    out.push_back("CREATE TRIGGER " + trigger_name(s, "insert") + " AFTER INSERT" + on + add +
                  " END");
    out.push_back("CREATE TRIGGER " + trigger_name(s, "update") + " AFTER UPDATE" + on + remove +
                  " " + add + " END");
    out.push_back("CREATE TRIGGER " + trigger_name(s, "delete") + " AFTER DELETE" + on + remove +
                  " END");
  }
  return out;
}

std::int64_t fill(db::Connection& c) {
  for (const auto& s : kSources) {
    c.exec_script(("INSERT INTO search_docs " + select_all(s, s.docs)).c_str());
    c.exec_script(("INSERT INTO search_text (rowid, head, body) " + select_all(s, s.text)).c_str());
  }
  auto st = c.prepare("SELECT count(*) FROM search_docs");
  return st.step() ? st.int64(0) : 0;
}

}  // namespace

void prepare_index(db::Database& db) {
  db.run([](db::Connection& c) {
    c.exec_script("CREATE TABLE IF NOT EXISTS search_meta (key TEXT PRIMARY KEY, value INTEGER)");
  });
  const auto started = std::chrono::steady_clock::now();
  const auto count = db.transaction([](db::Connection& c) -> std::optional<std::int64_t> {
    {
      auto st = c.prepare("SELECT value FROM search_meta WHERE key = 'version'");
      if (st.step() && st.int64(0) == kIndexVersion) return std::nullopt;
    }  // reset: no table is dropped while a statement reads
    for (const auto& sql : drop_statements()) c.exec_script(sql.c_str());
    for (const auto& sql : create_statements()) c.exec_script(sql.c_str());
    const auto n = fill(c);
    c.execute("INSERT OR REPLACE INTO search_meta (key, value) VALUES ('version', ?)",
              kIndexVersion);
    return n;
  });
  if (!count) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  std::cout << "orvanta-platform: search index built: " << *count << " records in " << ms << " ms"
            << std::endl;
}

}  // namespace orvanta::search
