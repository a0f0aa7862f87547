/*
 * Moves a group's workflow between SQLite rows and the structs of store.h. String lists and issues
 * sit in TEXT columns as JSON arrays, and text that does not parse as an array reads back as an
 * empty one. A run travels whole: load_run fills every field from one row and save_run writes
 * every column back, so a new field has to go into the schema and both functions. Log entries and
 * deliverables are inserted and deleted here, never updated, and are read in id order. The tables
 * have to exist before anything else is called, which is the work of migrate_store.
 */
#include "workflow/store.h"

#include <algorithm>
#include <cstdio>

namespace orvanta::workflow {

namespace json = boost::json;

namespace {

// Reports no error: text that fails to parse and valid JSON of another type, such as {"a":1}, both
// give an empty array. Passing ec keeps json::parse from throwing on bad syntax.
json::array parse_array(const std::string& text) {
  boost::system::error_code ec;
  auto v = json::parse(text, ec);
  return !ec && v.is_array() ? std::move(v.as_array()) : json::array();
}

// Elements that are not strings are dropped, so ["a",1,"b"] gives {"a","b"}.
std::vector<std::string> string_list(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& v : parse_array(text)) {
    if (v.is_string()) out.emplace_back(v.get_string());
  }
  return out;
}

// Counterpart of string_list. Order is kept, and an empty list becomes "[]", the same text as the
// column default.
std::string list_text(const std::vector<std::string>& list) {
  json::array a;
  for (const auto& s : list) a.emplace_back(s);
  return json::serialize(a);
}

}  // namespace

std::string_view to_text(RunStatus s) {
  switch (s) {
    case RunStatus::Running:
      return "running";
    case RunStatus::Completed:
      return "completed";
    case RunStatus::Idle:
      // Leaves the switch for the final return, which also covers a value outside the enum.
      break;
  }
  return "idle";
}

// Has to mirror to_text: a status added there but not here would be saved and then load as Idle.
RunStatus run_status_from(std::string_view text) {
  if (text == "running") return RunStatus::Running;
  if (text == "completed") return RunStatus::Completed;
  return RunStatus::Idle;
}

bool Run::is_completed(std::string_view stage_id) const {
  return std::find(completed.begin(), completed.end(), stage_id) != completed.end();
}

// Works out no order itself: the caller passes every id to drop. With completed {a,b,c} and
// stage_ids {b,c}, {a} is left. Ids that were not completed are ignored, and the rest keep their
// order.
void Run::uncomplete_from(const std::vector<std::string>& stage_ids) {
  std::erase_if(completed, [&](const std::string& id) {
    return std::find(stage_ids.begin(), stage_ids.end(), id) != stage_ids.end();
  });
}

void migrate_store(db::Database& db) {
  // Logs and deliverables reference groups, not workflow_runs, so the row replacement in save_run
  // cannot cascade into them. Both (group_id, id) indexes match the reads below, which filter by
  // group and sort by id.
  db.migrate("workflow.1",
             {"CREATE TABLE workflow_runs ("
              "  group_id INTEGER PRIMARY KEY REFERENCES groups(id) ON DELETE CASCADE,"
              "  owner_id INTEGER NOT NULL,"
              "  template_name TEXT NOT NULL,"
              "  status TEXT NOT NULL,"
              "  stage_index INTEGER NOT NULL DEFAULT 0,"
              "  step TEXT NOT NULL DEFAULT '',"
              "  completed TEXT NOT NULL DEFAULT '[]',"
              "  user_input TEXT NOT NULL DEFAULT '',"
              "  context TEXT NOT NULL DEFAULT '',"
              "  assigned_roles TEXT NOT NULL DEFAULT '[]',"
              "  issues TEXT NOT NULL DEFAULT '[]',"
              "  blocked_reason TEXT NOT NULL DEFAULT '',"
              "  progress_at INTEGER NOT NULL DEFAULT 0,"
              "  generation INTEGER NOT NULL DEFAULT 0)",
              "CREATE TABLE workflow_logs ("
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
              "  group_id INTEGER NOT NULL REFERENCES groups(id) ON DELETE CASCADE,"
              "  action TEXT NOT NULL,"
              "  message TEXT NOT NULL,"
              "  actor_name TEXT NOT NULL DEFAULT '',"
              "  created_at TEXT NOT NULL)",
              "CREATE INDEX workflow_logs_group ON workflow_logs(group_id, id)",
              "CREATE TABLE workflow_deliverables ("
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
              "  group_id INTEGER NOT NULL REFERENCES groups(id) ON DELETE CASCADE,"
              "  stage_id TEXT NOT NULL,"
              "  code TEXT NOT NULL,"
              "  type TEXT NOT NULL,"
              "  format TEXT NOT NULL,"
              "  title TEXT NOT NULL,"
              "  content TEXT NOT NULL,"
              "  produced_by TEXT NOT NULL DEFAULT '',"
              "  created_at TEXT NOT NULL)",
              "CREATE INDEX workflow_deliverables_group ON workflow_deliverables(group_id, id)"});
  // A step of its own, so that tables made by the first one gain the column too. SQLite adds a NOT
  // NULL column only with a non-null default, hence DEFAULT 0 for existing rows.
  db.migrate("workflow.2",
             {"ALTER TABLE workflow_runs ADD COLUMN handoffs INTEGER NOT NULL DEFAULT 0"});
}

// Matches on the step alone, whatever group the run belongs to, so running it while calls are live
// would block those as well. The status stays "running" and only the step changes; raising
// generation marks the cut call as no longer wanted.
void mark_cut_calls(db::Database& db, const std::string& reason) {
  db.run([&](db::Connection& c) {
    c.execute(
        "UPDATE workflow_runs SET step = ?, blocked_reason = ?, generation = generation + 1 "
        "WHERE status = ? AND step = ?",
        step::kBlocked, reason, to_text(RunStatus::Running), step::kCalling);
  });
}

// Gives nullopt when the group has no row. Columns are read by position, so the SELECT list and
// the indexes 0 to 13 must change together.
std::optional<Run> load_run(db::Connection& c, std::int64_t group_id) {
  auto st = c.prepare(
      "SELECT owner_id, template_name, status, stage_index, step, completed, user_input, "
      "context, assigned_roles, issues, blocked_reason, progress_at, generation, handoffs "
      "FROM workflow_runs WHERE group_id = ?");
  st.bind_all(group_id);
  if (!st.step()) return std::nullopt;
  Run r;
  r.group_id = group_id;
  r.owner_id = st.int64(0);
  r.template_name = st.text(1);
  r.status = run_status_from(st.text(2));
  r.stage_index = static_cast<int>(st.int64(3));
  r.step = st.text(4);
  r.completed = string_list(st.text(5));
  r.user_input = st.text(6);
  r.context = st.text(7);
  r.assigned_roles = string_list(st.text(8));
  r.issues = parse_array(st.text(9));
  r.blocked_reason = st.text(10);
  r.progress_at = st.int64(11);
  r.generation = st.int64(12);
  r.handoffs = st.int64(13);
  return r;
}

// OR REPLACE deletes the row with the same group_id and inserts a new one, so a column left out of
// the list would fall back to its default: without handoffs, each save would reset that count to
// 0.
void save_run(db::Connection& c, const Run& r) {
  c.execute(
      "INSERT OR REPLACE INTO workflow_runs (group_id, owner_id, template_name, status, "
      "stage_index, step, completed, user_input, context, assigned_roles, issues, "
      "blocked_reason, progress_at, generation, handoffs) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      r.group_id, r.owner_id, r.template_name, to_text(r.status), r.stage_index, r.step,
      list_text(r.completed), r.user_input, r.context, list_text(r.assigned_roles),
      json::serialize(r.issues), r.blocked_reason, r.progress_at, r.generation, r.handoffs);
}

void add_log(db::Connection& c, std::int64_t group_id, std::string_view action,
             std::string_view message, std::string_view actor_name, const std::string& now) {
  c.execute(
      "INSERT INTO workflow_logs (group_id, action, message, actor_name, created_at) "
      "VALUES (?, ?, ?, ?, ?)",
      group_id, std::string(action), std::string(message), std::string(actor_name), now);
}

// Sorting by id keeps the order of insertion even where created_at is equal.
json::array logs_json(db::Connection& c, std::int64_t group_id) {
  auto st = c.prepare(
      "SELECT action, message, actor_name, created_at FROM workflow_logs WHERE group_id = ? "
      "ORDER BY id");
  st.bind_all(group_id);
  json::array out;
  while (st.step()) {
    json::object e{{"action", st.text(0)}, {"message", st.text(1)}, {"created_at", st.text(3)}};
    // The key is left out when the entry was logged without an actor, so readers must expect it to
    // be absent.
    if (auto name = st.text(2); !name.empty()) e["actor_name"] = name;
    out.push_back(std::move(e));
  }
  return out;
}

// Leaves the workflow_runs row alone. With AUTOINCREMENT the ids of deleted rows are not handed
// out again, so an old deliverable id does not come to mean a new one.
void clear_history(db::Connection& c, std::int64_t group_id) {
  c.execute("DELETE FROM workflow_logs WHERE group_id = ?", group_id);
  c.execute("DELETE FROM workflow_deliverables WHERE group_id = ?", group_id);
}

void delete_stage_deliverables(db::Connection& c, std::int64_t group_id,
                               std::string_view stage_id) {
  c.execute("DELETE FROM workflow_deliverables WHERE group_id = ? AND stage_id = ?", group_id,
            stage_id);
}

// Numbers go on from how many rows the stage holds, counted once before the loop. With prefix
// "REQ", two rows stored and two items given, the new codes are REQ-003 and REQ-004. Deleting a
// stage's deliverables first makes its codes start at 001 again.
void add_deliverables(db::Connection& c, std::int64_t group_id, const Stage& stage,
                      const std::vector<Deliverable>& items, const std::string& now) {
  auto count =
      c.prepare("SELECT COUNT(*) FROM workflow_deliverables WHERE group_id = ? AND stage_id = ?");
  count.bind_all(group_id, stage.id);
  std::int64_t n = count.step() ? count.int64(0) : 0;
  for (const auto& d : items) {
    char number[24];
    // %03 is a minimum width: 7 prints as 007 and 1000 as 1000. The buffer has room for any 64-bit
    // value, its sign and the terminator.
    std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(++n));
    c.execute(
        "INSERT INTO workflow_deliverables (group_id, stage_id, code, type, format, title, "
        "content, produced_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        group_id, stage.id, stage.code_prefix + "-" + number, d.type, d.format, d.title, d.content,
        d.produced_by, now);
  }
}

std::vector<StoredDeliverable> load_deliverables(db::Connection& c, std::int64_t group_id) {
  auto st = c.prepare(
      "SELECT id, stage_id, code, type, format, title, content, produced_by "
      "FROM workflow_deliverables WHERE group_id = ? ORDER BY id");
  st.bind_all(group_id);
  std::vector<StoredDeliverable> out;
  while (st.step()) {
    // The inner braces fill the Deliverable in the order type, format, title, content,
    // produced_by, so the SELECT has to keep that order.
    out.push_back({st.int64(0),
                   st.text(1),
                   st.text(2),
                   {st.text(3), st.text(4), st.text(5), st.text(6), st.text(7)}});
  }
  return out;
}

}  // namespace orvanta::workflow
