// The persisted workflow of a group: one run per group (workflow_runs), its
// execution log (workflow_logs) and its deliverables (workflow_deliverables).
// All three go with the group when it is deleted.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "workflow/deliverables.h"

namespace orvanta::workflow {

// Where the current stage stands.
namespace step {
inline constexpr const char* kAwaitingUser =
    "awaiting_user";                                         // the user asks the actor in the chat
inline constexpr const char* kCalling = "calling";           // the server asks the actor
inline constexpr const char* kWaitingGate = "waiting_gate";  // a person decides
inline constexpr const char* kBlocked = "blocked";           // the call failed or was cut
inline constexpr const char* kDone = "done";                 // the run is over
}  // namespace step

// Where the run as a whole stands. Stored and answered as "idle", "running",
// "completed".
enum class RunStatus { Idle, Running, Completed };

std::string_view to_text(RunStatus s);
// A stored text this server did not write reads as Idle.
RunStatus run_status_from(std::string_view text);

struct Run {
  std::int64_t group_id = 0;
  std::int64_t owner_id = 0;
  std::string template_name;
  RunStatus status = RunStatus::Idle;
  int stage_index = 0;
  std::string step;
  std::vector<std::string> completed;  // stage ids, in the order they finished
  std::string user_input;
  std::string context;                      // extra instructions for the current stage
  std::vector<std::string> assigned_roles;  // who fixes the tester's issues
  boost::json::array issues;                // {id, name, issue_type, description, status}
  std::string blocked_reason;
  std::int64_t progress_at = 0;  // ms of the last change
  std::int64_t generation = 0;   // bumped whenever a call in flight is no longer wanted
  std::int64_t handoffs = 0;     // stages the server called in this run, retries included

  bool is_completed(std::string_view stage_id) const;
  void uncomplete_from(const std::vector<std::string>& stage_ids);
};

struct StoredDeliverable {
  std::int64_t id = 0;
  std::string stage_id;
  std::string code;
  Deliverable d;
};

void migrate_store(db::Database& db);
// Runs whose stage was being called when the server stopped become blocked.
void mark_cut_calls(db::Database& db, const std::string& reason);

std::optional<Run> load_run(db::Connection& c, std::int64_t group_id);
void save_run(db::Connection& c, const Run& run);

void add_log(db::Connection& c, std::int64_t group_id, std::string_view action,
             std::string_view message, std::string_view actor_name, const std::string& now);
boost::json::array logs_json(db::Connection& c, std::int64_t group_id);
// Forgets the log and the deliverables (a new start).
void clear_history(db::Connection& c, std::int64_t group_id);

void delete_stage_deliverables(db::Connection& c, std::int64_t group_id, std::string_view stage_id);
// Adds deliverables to a stage; codes go on from those it holds ("REQ-001", ...).
void add_deliverables(db::Connection& c, std::int64_t group_id, const Stage& stage,
                      const std::vector<Deliverable>& items, const std::string& now);
std::vector<StoredDeliverable> load_deliverables(db::Connection& c, std::int64_t group_id);

}  // namespace orvanta::workflow
