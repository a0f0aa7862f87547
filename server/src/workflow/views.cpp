// What the board reads: the status, the task board and the interrupted stages.
#include "app.h"
#include "groups/groups.h"
#include "workflow/engine.h"

namespace orvanta::workflow {

namespace json = boost::json;

namespace {

json::object stage_ref(const Stage& s) {
  return json::object{{"id", s.id}, {"name", s.name}, {"actor_role", s.actor_role}};
}

// One consistent reading shared by the three answers below. tpl is borrowed, not owned, and is set
// by the time view_of returns.
struct View {
  Run run;
  const Template* tpl = nullptr;
  json::array members;
};

// The user's run (an idle one when never started) and its template.
View view_of(App& app, const http::AuthUser& user, std::int64_t group_id) {
  // Group, run and members are read within one db.run. A group that find_group does not return for
  // this user ends in a 404 before any run is loaded.
  return app.db.run([&](db::Connection& c) {
    auto group = find_group(c, user.id, group_id);
    if (!group) throw http::not_found("群组不存在");
    View v;
    if (auto run = load_run(c, group_id)) v.run = std::move(*run);
    if (const auto* m = group->if_contains("members"); m && m->is_array())
      v.members = m->get_array();
    // A run whose template name is not found, as with one never started, gets the template that
    // suits the members best, so the board has stages to show. The members must be filled in
    // before this.
    v.tpl = find_template(v.run.template_name);
    if (!v.tpl) v.tpl = &best_template(v.members);
    return v;
  });
}

// The returned text is also the key of a list in kanban, so a new status needs a list there. For a
// running run at stage_index 2 in step "calling", with stages 0 and 1 completed: those two give
// 100, stage 2 gives "in_progress" with 50, and stage 3 "pending" with 0.
std::string task_status(const Run& run, const Stage& s, int index, int& progress) {
  // Comes first, so a finished stage stays completed whatever stage the run is at.
  if (run.status == RunStatus::Completed || run.is_completed(s.id)) {
    progress = 100;
    return "completed";
  }
  if (run.status != RunStatus::Running || index != run.stage_index) {
    progress = 0;
    return "pending";
  }
  if (run.step == step::kBlocked) {
    progress = 50;
    return "blocked";
  }
  // Fixed marks, not measurements: 90 while a person decides, 50 during a call, 10 for any other
  // step.
  progress = run.step == step::kWaitingGate ? 90 : run.step == step::kCalling ? 50 : 10;
  return "in_progress";
}

}  // namespace

json::object Engine::status(const http::AuthUser& user, std::int64_t group) {
  const auto v = view_of(app_, user, group);
  const auto& run = v.run;
  json::array completed;
  for (const auto& id : run.completed) completed.emplace_back(id);
  // stage_index is used only while the run is running; otherwise "stage" is an empty string. The
  // logs come from a second db.run, so they can hold an entry newer than the run shown beside
  // them.
  json::object out{{"status", to_text(run.status)},
                   {"template_name", v.tpl->name},
                   {"completed_stages", std::move(completed)},
                   {"stage", run.status == RunStatus::Running
                                 ? v.tpl->stages[static_cast<std::size_t>(run.stage_index)].id
                                 : std::string()},
                   {"casting", casting_json(*v.tpl, v.members)},
                   {"logs", app_.db.run([&](db::Connection& c) { return logs_json(c, group); })}};
  if (run.status == RunStatus::Running) {
    const auto i = static_cast<std::size_t>(run.stage_index);
    out["current_stage"] = stage_ref(v.tpl->stages[i]);
    // Left out at the last stage, so clients must not count on the key.
    if (i + 1 < v.tpl->stages.size()) out["next_stage"] = stage_ref(v.tpl->stages[i + 1]);
    out["step"] = run.step;
    if (!run.blocked_reason.empty()) out["blocked_reason"] = run.blocked_reason;
  } else {
    out["current_stage"] = nullptr;
  }
  return out;
}

json::object Engine::kanban(const http::AuthUser& user, std::int64_t group) {
  const auto v = view_of(app_, user, group);
  json::object lists{{"pending", json::array()},
                     {"in_progress", json::array()},
                     {"completed", json::array()},
                     {"blocked", json::array()}};
  for (std::size_t i = 0; i < v.tpl->stages.size(); ++i) {
    const auto& s = v.tpl->stages[i];
    int progress = 0;
    const auto status = task_status(v.run, s, static_cast<int>(i), progress);
    // The status must be one of the four keys above: operator[] would add a null for another, and
    // as_array would throw on it.
    lists[status].as_array().push_back(json::object{{"id", "stage-" + s.id},
                                                    {"name", s.name},
                                                    {"stage_id", s.id},
                                                    {"actor_role", s.actor_role},
                                                    {"status", status},
                                                    {"progress", progress}});
  }
  for (const auto& value : v.run.issues) {
    // Works on a copy, as the view is const. Any status but "completed", a missing one included,
    // shows as in progress, and a completed run shows all its issues as done.
    auto issue = value.as_object();
    const bool done = issue["status"] == "completed" || v.run.status == RunStatus::Completed;
    issue["status"] = done ? "completed" : "in_progress";
    issue["progress"] = done ? 100 : 50;
    lists[done ? "completed" : "in_progress"].as_array().push_back(std::move(issue));
  }
  return json::object{{"kanban", std::move(lists)}};
}

// Holds one entry at most, for the current stage. A blocked stage is listed at once, a call or a
// wait for the user only after kStallMs without progress, and a stage waiting at its gate not at
// all.
json::object Engine::interrupted(const http::AuthUser& user, std::int64_t group) {
  const auto v = view_of(app_, user, group);
  const auto& run = v.run;
  json::array out;
  if (run.status == RunStatus::Running) {
    const auto& s = v.tpl->stages[static_cast<std::size_t>(run.stage_index)];
    const auto since = app_.clock.now_ms() - run.progress_at;
    // Whole minutes, rounded down: 150000 ms gives 2. The max keeps a progress_at ahead of the
    // clock from showing a negative time.
    const auto minutes = std::to_string(std::max<std::int64_t>(0, since / 60000)) + " 分钟";
    json::object e{{"stage_id", s.id},
                   {"stage_name", s.name},
                   {"actor_role", s.actor_role},
                   {"time_since_last", minutes}};
    if (run.step == step::kBlocked) {
      e["status"] = "blocked";
      e["blocked_reason"] = run.blocked_reason;
      out.push_back(std::move(e));
    } else if ((run.step == step::kCalling || run.step == step::kAwaitingUser) &&
               since >= kStallMs) {
      e["status"] = "timeout";
      out.push_back(std::move(e));
    }
  }
  return json::object{{"interrupted", std::move(out)}};
}

}  // namespace orvanta::workflow
