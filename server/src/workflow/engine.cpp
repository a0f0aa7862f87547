/*
 * Turns the user's actions and the first actor's chat reply into changes of a group's stored run.
 * An action passes act() a lambda; act() loads the run, applies the lambda and saves the result in
 * one transaction under mutex_, with complete_stage and enter_stage doing the moves between
 * stages. Once the lock is released, follow_up compares the saved run with the calls held in
 * memory, cancels an outdated one and queues the next if the step is calling. The run's generation
 * ties it to those calls, so an action that makes a call obsolete raises it.
 */
#include "workflow/engine.h"

#include <algorithm>
#include <iostream>

#include "app.h"
#include "chat/chat_request.h"
#include "groups/groups.h"
#include "groups/member_view.h"
#include "text/utf8.h"

namespace orvanta::workflow {

namespace json = boost::json;

namespace {

json::object ok(std::string message = {}) {
  json::object o{{"success", true}};
  if (!message.empty()) o["message"] = std::move(message);
  return o;
}

// act() reads `success` and skips the save when it is false, so a change has to return this before
// it writes anything through its connection.
json::object refused(std::string error) {
  return json::object{{"success", false}, {"error", std::move(error)}};
}

using text::blank;

std::string actor_names(const Stage& stage, const json::array& members) {
  std::string out;
  for (const auto& a : stage_actors(stage, members)) {
    if (!out.empty()) out += "、";
    out += groups::member_view(a).name;
  }
  return out;
}

// Refusals of actions that need a running run.
std::optional<std::string> not_running(const Run& run) {
  if (run.status == RunStatus::Running) return std::nullopt;
  if (run.status == RunStatus::Completed) return "工作流已完成";
  return "工作流尚未启动";
}

int gate_index(const Template& tpl, std::string_view gate) {
  for (std::size_t i = 0; i < tpl.stages.size(); ++i) {
    if (tpl.stages[i].gate == gate) return static_cast<int>(i);
  }
  return -1;
}

// Refusal unless the run waits at the gate. A blocked stage moves on only
// through a retry, which the refusal says, with why it stopped.
std::optional<std::string> not_at_gate(const Run& run, const Template& tpl, std::string_view gate,
                                       std::string_view where) {
  if (auto why = not_running(run)) return why;
  const auto& stage = tpl.stages[static_cast<std::size_t>(run.stage_index)];
  if (run.step == step::kBlocked) {
    return "「" + stage.name + "」阶段已中断" +
           (run.blocked_reason.empty() ? std::string() : "：" + run.blocked_reason) +
           "。请点击「重试此阶段」重新执行";
  }
  if (stage.gate != gate) return "当前不在" + std::string(where) + "阶段";
  if (run.step != step::kWaitingGate) return "「" + stage.name + "」阶段尚未完成，请稍候";
  return std::nullopt;
}

}  // namespace

// At least one slot is kept: pump() starts jobs only while running_ is below this number, and a
// zero would leave the queue waiting for good.
Engine::Engine(App& app, std::size_t concurrency)
    : app_(app), concurrency_(std::max<std::size_t>(1, concurrency)) {}

std::string Engine::now() const { return iso_utc(app_.clock.now_ms()); }

void Engine::log(db::Connection& c, const Run& run, std::string_view action,
                 std::string_view message, std::string_view actor) {
  add_log(c, run.group_id, action, message, actor, now());
}

std::string stage_message(const Template& tpl, const Stage& stage, const Run& run,
                          const std::vector<StoredDeliverable>& earlier) {
  constexpr std::size_t kPerItem = 2000, kTotal = 10000;
  std::string out =
      "【项目工作流 · " + stage.name + "】" + stage.instruction + "\n\n项目需求：" +
      (blank(run.user_input) ? std::string("（请先向用户了解需求）") : run.user_input) + "\n";
  const int here = tpl.index_of(stage.id);
  std::string context;
  for (const auto& d : earlier) {
    const int at = tpl.index_of(d.stage_id);
    // Only stages before this one in the template count: with here = 2, stages 0 and 1 pass, while
    // the stage's own earlier output and ids the template does not know (-1) are skipped.
    if (at < 0 || at >= here) continue;
    const auto piece = "\n### " + d.code + " " + d.d.title + "（" + d.d.produced_by + "）\n" +
                       preview(d.d.content, kPerItem) + "\n";
    // Stops at the first piece that does not fit instead of cutting it: at 9000 bytes a piece of
    // 1200 would make 10200, so it and everything after it are left out, even a shorter piece.
    if (context.size() + piece.size() > kTotal) break;
    context += piece;
  }
  if (!context.empty()) out += "\n前序阶段产出物：\n" + context;
  if (!blank(run.context)) out += "\n" + run.context + "\n";
  return out;
}

// Load, change and save share one lock and one transaction, so two actions, or an action and a
// finishing call, cannot both start from the same state. The lambda runs with mutex_ held: it may
// read queue_ and flights_, but must not call follow_up or pump, which lock it again.
json::object Engine::act(const http::AuthUser& user, std::int64_t group_id, const Change& change) {
  std::optional<Run> after;
  json::object answer;
  {
    std::lock_guard lock(mutex_);
    answer = app_.db.transaction([&](db::Connection& c) {
      auto group = find_group(c, user.id, group_id);
      if (!group) throw http::not_found("群组不存在");
      auto run = load_run(c, group_id);
      // A group without a run gets one in memory first; it is stored only if the change succeeds.
      if (!run) {
        run.emplace();
        run->group_id = group_id;
        run->owner_id = user.id;
      }
      const auto* tpl = find_template(run->template_name);
      if (!tpl) tpl = &best_template(groups::members_of(*group));
      auto a = change(c, *run, *tpl, *group);
      if (a.at("success").as_bool()) {
        run->progress_at = app_.clock.now_ms();
        save_run(c, *run);
        after = *run;
      }
      return a;
    });
  }
  // Has to wait until the block above has released mutex_, which follow_up locks itself. A refusal
  // leaves `after` empty and so touches no call.
  if (after) follow_up(*after);
  return answer;
}

// The caller has checked that `index` is in range. The step set here decides who acts next: a
// manual stage waits for a person, any other becomes calling, which follow_up turns into a queued
// job after the save. run.context is left alone, so that text set just before, as in
// user_acceptance, reaches the stage.
void Engine::enter_stage(db::Connection& c, Run& run, const Template& tpl, int index,
                         const json::array& members) {
  run.stage_index = index;
  run.blocked_reason.clear();
  const auto& stage = tpl.stages[static_cast<std::size_t>(index)];
  if (stage.manual) {
    run.step = step::kWaitingGate;
    log(c, run, "start", "进入「" + stage.name + "」阶段，等待确认");
    return;
  }
  run.step = step::kCalling;
  log(c, run, "start", "「" + stage.name + "」阶段开始", actor_names(stage, members));
}

// Used for a reply from the chat (on_reply) as well as for a finished flight (finish_flight). It
// does not save the run itself: the caller does that in the same transaction and then calls
// follow_up.
void Engine::complete_stage(db::Connection& c, Run& run, const Template& tpl,
                            const std::vector<std::pair<std::string, std::string>>& outputs) {
  const auto& stage = tpl.stages[static_cast<std::size_t>(run.stage_index)];
  const auto stamp = now();
  // Old output goes first, so a stage that runs again replaces its deliverables instead of adding
  // to them. retry relies on this and deletes only those of later stages.
  delete_stage_deliverables(c, run.group_id, stage.id);
  std::string actors;
  for (const auto& [name, text] : outputs) {
    add_deliverables(c, run.group_id, stage, extract(stage, text, name), stamp);
    actors += (actors.empty() ? "" : "、") + name;
  }
  // A gated stage is done once the person at the gate lets it through.
  if (stage.gate.empty() && !run.is_completed(stage.id)) run.completed.push_back(stage.id);
  log(c, run, "complete", "「" + stage.name + "」阶段完成", actors);
  // Issues assigned to this stage are fixed once it has run again.
  if (!run.assigned_roles.empty()) {
    for (auto& v : run.issues) {
      auto& issue = v.as_object();
      if (issue["status"] == "in_progress") issue["status"] = "completed";
    }
    run.assigned_roles.clear();
  }
  // The extra text was meant for this stage; left in place, stage_message would hand the same
  // issues to the next one too.
  run.context.clear();
  // The report is stored by now, but the verdict is a person's: the run stops here until
  // testing_pass or assign_issue, and the stage stays out of `completed` until it has passed.
  if (stage.gate == "testing") {
    run.step = step::kWaitingGate;
    log(c, run, "gate", "测试报告已提交，等待测试结论");
    return;
  }
  const auto next = run.stage_index + 1;
  if (next >= static_cast<int>(tpl.stages.size())) {
    run.status = RunStatus::Completed;
    run.step = step::kDone;
    log(c, run, "complete", "工作流已完成");
    return;
  }
  auto group = find_group(c, run.owner_id, run.group_id);
  enter_stage(c, run, tpl, next, group ? groups::members_of(*group) : json::array());
}

// Replaces the old run and answers with the prompt for the first actor. No call is queued: the
// step is awaiting the user, and the run moves on when on_reply sees that actor's answer in the
// chat.
json::object Engine::start_run(const http::AuthUser& user, std::int64_t group,
                               const std::string& user_input) {
  return act(user, group, [&](db::Connection& c, Run& run, const Template&, const json::object& g) {
    if (run.status == RunStatus::Running) return refused("工作流正在运行中，请先完成或重置");
    const auto& members = groups::members_of(g);
    const auto& tpl = best_template(members);
    // Every stage finds a player among the active members (see casting.h).
    if (!has_active_member(members)) {
      return refused("群组中没有可参与的成员，无法启动「" + tpl.name + "」工作流");
    }
    clear_history(c, run.group_id);
    // The number is carried over from the old run. After a run at generation 4 the new one is 5,
    // so a late result of a call marked 4 does not match and is dropped; starting over from the
    // default could make the two equal.
    const auto generation = run.generation + 1;
    run = Run{};
    run.group_id = g.at("id").as_int64();
    run.owner_id = user.id;
    run.generation = generation;
    run.template_name = tpl.name;
    run.status = RunStatus::Running;
    run.user_input = user_input;
    log(c, run, "start", "工作流启动：" + tpl.name);
    const auto& first = tpl.stages.front();
    run.stage_index = 0;
    run.step = step::kAwaitingUser;
    const auto actor = groups::member_view(stage_actors(first, members).front());
    log(c, run, "start", "「" + first.name + "」阶段开始", actor.name);
    return json::object{{"success", true},
                        {"stage_name", first.name},
                        {"stage_id", first.id},
                        {"template_name", tpl.name},
                        {"prompt", stage_message(tpl, first, run, {})},
                        {"actor_id", actor.id}};
  });
}

// Without stage_id the current stage is repeated, unless it waits at a gate or its call is queued
// or under way. With a stage_id those checks are skipped, so a stage can be restarted in mid-call;
// the raised generation then makes follow_up cancel the old call.
json::object Engine::retry(const http::AuthUser& user, std::int64_t group,
                           const std::optional<std::string>& stage_id) {
  return act(user, group,
             [&](db::Connection& c, Run& run, const Template& tpl, const json::object& g) {
               if (auto why = not_running(run)) return refused(*why + "，无法重试");
               int index = run.stage_index;
               if (stage_id) {
                 index = tpl.index_of(*stage_id);
                 if (index < 0) return refused("工作流中没有阶段「" + *stage_id + "」");
               } else if (run.step == step::kWaitingGate) {
                 return refused("当前阶段正在等待人工确认");
               } else if (run.step == step::kCalling) {
                 // mutex_ is held by act().
                 for (const auto& [gid, gen] : queue_) {
                   if (gid == run.group_id && gen == run.generation)
                     return refused("当前阶段正在执行中，请稍候");
                 }
                 if (auto it = flights_.find(run.group_id);
                     it != flights_.end() && it->second->generation == run.generation) {
                   return refused("当前阶段正在执行中，请稍候");
                 }
               }
               const auto& stage = tpl.stages[static_cast<std::size_t>(index)];
               if (stage.manual) return refused("「" + stage.name + "」阶段由用户确认，无需重试");
               // Moving to another stage drops the instructions and roles meant for the current
               // one; repeating the same stage keeps them, so a retried fix still gets its issues.
               if (index != run.stage_index) {
                 run.context.clear();
                 run.assigned_roles.clear();
               }
               // Retrying index 1 of 4 lists stages 1, 2 and 3 as no longer completed, but deletes
               // the output of 2 and 3 only; that of 1 stays until complete_stage replaces it.
               std::vector<std::string> later;
               for (std::size_t i = static_cast<std::size_t>(index); i < tpl.stages.size(); ++i) {
                 later.push_back(tpl.stages[i].id);
                 if (static_cast<int>(i) > index)
                   delete_stage_deliverables(c, run.group_id, tpl.stages[i].id);
               }
               run.uncomplete_from(later);
               ++run.generation;
               run.stage_index = index;
               run.step = step::kCalling;
               run.blocked_reason.clear();
               log(c, run, "retry", "重新执行「" + stage.name + "」阶段",
                   actor_names(stage, groups::members_of(g)));
               return ok("已重新执行「" + stage.name + "」阶段");
             });
}

json::object Engine::reset(const http::AuthUser& user, std::int64_t group) {
  return act(user, group, [&](db::Connection& c, Run& run, const Template&, const json::object&) {
    if (run.status == RunStatus::Idle) return refused("工作流尚未启动，无需重置");
    // Makes follow_up cancel a running call and begin() drop a queued one.
    ++run.generation;
    run.status = RunStatus::Idle;
    run.step.clear();
    run.stage_index = 0;
    run.completed.clear();
    run.context.clear();
    run.assigned_roles.clear();
    run.blocked_reason.clear();
    log(c, run, "reset", "工作流已重置");
    return ok("工作流已重置");
  });
}

json::object Engine::testing_pass(const http::AuthUser& user, std::int64_t group) {
  return act(
      user, group, [&](db::Connection& c, Run& run, const Template& tpl, const json::object& g) {
        if (auto why = not_at_gate(run, tpl, "testing", "测试")) return refused(*why);
        const auto& here = tpl.stages[static_cast<std::size_t>(run.stage_index)];
        if (!run.is_completed(here.id)) run.completed.push_back(here.id);
        log(c, run, "testing_pass", "测试通过");
        const auto next = run.stage_index + 1;
        if (next >= static_cast<int>(tpl.stages.size())) {
          run.status = RunStatus::Completed;
          run.step = step::kDone;
          log(c, run, "complete", "工作流已完成");
          return ok("测试通过，项目已完成");
        }
        enter_stage(c, run, tpl, next, groups::members_of(g));
        return ok("测试通过，进入「" + tpl.stages[static_cast<std::size_t>(next)].name + "」阶段");
      });
}

json::object Engine::assign_issue(const http::AuthUser& user, std::int64_t group,
                                  const std::string& issue_type, const std::string& issues) {
  return act(
      user, group, [&](db::Connection& c, Run& run, const Template& tpl, const json::object& g) {
        if (auto why = not_at_gate(run, tpl, "testing", "测试")) return refused(*why);
        std::vector<std::string> roles;
        std::string label;
        if (issue_type == "frontend") {
          roles = {"前端工程师"}, label = "前端工程师";
        } else if (issue_type == "backend") {
          roles = {"后端工程师"}, label = "后端工程师";
        } else if (issue_type == "both") {
          roles = {"前端工程师", "后端工程师"}, label = "前后端工程师";
        } else {
          return refused("issue_type 只能是 frontend、backend 或 both");
        }
        if (blank(issues)) return refused("请描述问题");
        // Without a stage of this id, the one before the gate takes the fix: testing at index 2
        // gives 1, and testing at index 0 gives -1, which is refused.
        int dev = tpl.index_of("development");
        if (dev < 0) dev = run.stage_index - 1;
        if (dev < 0) return refused("工作流中没有开发阶段");
        const auto& stage = tpl.stages[static_cast<std::size_t>(dev)];
        // Roles that nobody in the group holds are dropped: `both` with only a 前端工程师 present
        // leaves that one. If none is left, the stage's own roles are assigned.
        std::erase_if(
            roles, [&](const std::string& r) { return !member_of_role(groups::members_of(g), r); });
        run.assigned_roles = roles.empty() ? stage.roles : roles;
        run.issues.push_back(json::object{{"id", "issue-" + std::to_string(run.issues.size() + 1)},
                                          {"name", "修复问题：" + preview(issues, 30)},
                                          {"issue_type", issue_type},
                                          {"description", issues},
                                          {"status", "in_progress"}});
        run.context =
            "测试工程师发现以下问题，请修复并说明修改内容，用代码块给出修改后的代码：\n" + issues;
        run.uncomplete_from({stage.id, tpl.stages[static_cast<std::size_t>(run.stage_index)].id});
        ++run.generation;
        run.stage_index = dev;
        run.step = step::kCalling;
        log(c, run, "assign", "测试发现问题，已分配给" + label);
        return ok("问题已分配给" + label + "，修复后将重新测试");
      });
}

json::object Engine::user_acceptance(const http::AuthUser& user, std::int64_t group, bool passed,
                                     const std::string& issues) {
  return act(
      user, group, [&](db::Connection& c, Run& run, const Template& tpl, const json::object& g) {
        if (auto why = not_at_gate(run, tpl, "user_acceptance", "用户验收")) {
          return refused(*why);
        }
        const auto& here = tpl.stages[static_cast<std::size_t>(run.stage_index)];
        if (passed) {
          if (!run.is_completed(here.id)) run.completed.push_back(here.id);
          run.status = RunStatus::Completed;
          run.step = step::kDone;
          log(c, run, "complete", "用户验收通过，项目完成");
          return ok("验收通过，项目已完成");
        }
        const auto testing = gate_index(tpl, "testing");
        if (testing < 0) return refused("工作流中没有测试阶段");
        const auto text = blank(issues) ? std::string("用户验收发现问题") : issues;
        run.uncomplete_from({tpl.stages[static_cast<std::size_t>(testing)].id, here.id});
        // Set before enter_stage, which keeps it, so that the testing stage is asked with the
        // user's complaint in its message.
        run.context = "用户验收未通过，发现以下问题，请分析原因并给出新的测试报告：\n" + text;
        ++run.generation;
        log(c, run, "reject", "用户验收未通过：" + preview(text, 60));
        enter_stage(c, run, tpl, testing, groups::members_of(g));
        return ok("验收未通过，已返回测试工程师分析");
      });
}

// A reply that does not fit is ignored without an error. It counts when it belongs to the run's
// owner, the run awaits an answer in the chat and the member is one of the stage's actors; the
// first such reply completes the stage, even if the stage has several actors.
void Engine::on_reply(const chat::MemberReply& reply) {
  std::optional<Run> after;
  {
    std::lock_guard lock(mutex_);
    try {
      app_.db.transaction([&](db::Connection& c) {
        auto run = load_run(c, reply.group_id);
        if (!run || run->owner_id != reply.user_id || run->status != RunStatus::Running ||
            run->step != step::kAwaitingUser) {
          return;
        }
        const auto* tpl = find_template(run->template_name);
        auto group = find_group(c, run->owner_id, run->group_id);
        if (!tpl || !group) return;
        const auto& stage = tpl->stages[static_cast<std::size_t>(run->stage_index)];
        for (const auto& record : stage_actors(stage, groups::members_of(*group))) {
          const auto actor = groups::member_view(record);
          if (actor.id != reply.member_id) continue;
          complete_stage(c, *run, *tpl, {{actor.name, reply.text}});
          run->progress_at = app_.clock.now_ms();
          save_run(c, *run);
          after = *run;
          return;
        }
      });
    } catch (const std::exception& e) {
      std::cerr << "[workflow] 阶段交接失败: " << e.what() << std::endl;
    }
  }
  if (after) follow_up(*after);
}

}  // namespace orvanta::workflow
