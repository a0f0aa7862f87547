// The server's own calls of a stage's actors: queued, at most `concurrency_`
// at once, each reply stored as a group message and pushed live.
#include <atomic>
#include <boost/asio/post.hpp>
#include <iostream>

#include "app.h"
#include "auth/users.h"
#include "budget/store.h"
#include "chat/chat_request.h"
#include "groups/groups.h"
#include "groups/member_view.h"
#include "workflow/engine.h"

namespace orvanta::workflow {

namespace json = boost::json;

namespace {

constexpr const char* kNotWanted = "工作流已变更，本次调用已取消";
constexpr const char* kCutByStop = "服务停止，阶段执行被中断";
constexpr auto kSweepInterval = std::chrono::seconds(2);

// The counter tells apart ids made in the same millisecond, such as wf-7-1000-1 and wf-7-1000-2.
// It restarts with the process, so the time is needed as well.
std::string message_id(std::int64_t group, std::int64_t now_ms) {
  static std::atomic<std::uint64_t> counter{0};
  return "wf-" + std::to_string(group) + "-" + std::to_string(now_ms) + "-" +
         std::to_string(++counter);
}

// Why the run may not hand off to the server's next call: its cap of
// hand-offs (retries count) or a budget of the group or of its owner.
// Nothing: it may, and the hand-off is counted.
std::optional<std::string> handoff_refusal(db::Connection& c, Run& run, std::int64_t now_ms) {
  const auto b = budget::load_group_budget(c, run.group_id);
  // With a limit of 3, a run at 0, 1 or 2 passes this check and one at 3 is refused. The count
  // goes up only after both checks, and only in `run`, so the caller has to save it.
  if (run.handoffs >= b.handoff_limit) {
    return "自动流转次数已达上限（" + std::to_string(b.handoff_limit) + " 次）";
  }
  if (const auto r = budget::check(c, {run.group_id, run.owner_id, false}, now_ms)) {
    return budget::workflow_reason(*r);
  }
  ++run.handoffs;
  return std::nullopt;
}

}  // namespace

// The engine must already be owned by a shared_ptr: arm_sweep uses weak_from_this, and with an
// empty pointer the timer's handler would do nothing and not arm itself again.
void Engine::start() {
  mark_cut_calls(app_.db, "服务重启，阶段执行被中断");
  sweep_timer_ = std::make_unique<boost::asio::steady_timer>(app_.io());
  arm_sweep();
}

// Runs once the server's threads have ended. Stages still calling are recorded
// as cut by the stop, so that the next start offers them for retry. The timer
// and the calls belong to the io_context, which the application destroys
// before the routes that keep this engine alive, so they are let go here.
void Engine::stop() {
  try {
    mark_cut_calls(app_.db, kCutByStop);
  } catch (const std::exception& e) {
    std::cerr << "[workflow] 中断的阶段无法记录: " << e.what() << std::endl;
  }
  std::vector<std::shared_ptr<agents::AgentCall>> calls;
  std::unique_ptr<boost::asio::steady_timer> timer;
  decltype(flights_) flights;
  {
    // Flights are marked and collected under the lock and cancelled after it, because call_done
    // takes the same lock. From here on stopped_ keeps follow_up from queuing and pump from
    // starting more.
    std::lock_guard lock(mutex_);
    stopped_ = true;
    queue_.clear();
    for (auto& [group, f] : flights_) {
      f->stale = true;
      if (f->call) calls.push_back(f->call);
    }
    if (sweep_timer_) sweep_timer_->cancel();
    timer = std::move(sweep_timer_);
    flights.swap(flights_);
  }
  for (const auto& c : calls) c->cancel("服务器正在停止");
}

void Engine::announce(const Run& run) {
  std::string stage;
  // A run that is idle or completed is announced with an empty stage.
  if (run.status == RunStatus::Running) {
    if (const auto* tpl = find_template(run.template_name);
        tpl && run.stage_index >= 0 &&
        static_cast<std::size_t>(run.stage_index) < tpl->stages.size()) {
      stage = tpl->stages[static_cast<std::size_t>(run.stage_index)].id;
    }
  }
  app_.live.workflow_update(
      run.group_id,
      json::object{{"status", to_text(run.status)}, {"stage", stage}, {"step", run.step}});
}

void Engine::follow_up(const Run& run) {
  announce(run);
  std::shared_ptr<agents::AgentCall> stale_call;
  {
    std::lock_guard lock(mutex_);
    // Only a flight needs cancelling. A queued job of an older generation stays in queue_ until
    // begin() compares the numbers and drops it.
    if (auto it = flights_.find(run.group_id);
        it != flights_.end() && it->second->generation != run.generation && !it->second->stale) {
      it->second->stale = true;
      stale_call = it->second->call;
    }
    if (run.status == RunStatus::Running && run.step == step::kCalling && !stopped_) {
      bool known = false;
      for (const auto& [g, gen] : queue_)
        known = known || (g == run.group_id && gen == run.generation);
      // Stages that follow one another share a generation, so a flight still listed here would
      // pass for the next stage's call and keep it from being queued. finish_flight therefore
      // erases its flight before it calls follow_up.
      if (auto it = flights_.find(run.group_id);
          it != flights_.end() && it->second->generation == run.generation) {
        known = true;
      }
      if (!known) queue_.emplace_back(run.group_id, run.generation);
    }
  }
  if (stale_call) stale_call->cancel(kNotWanted);
  pump();
}

// Slots are taken under the lock as jobs leave the queue: with concurrency 2, one call running and
// three jobs queued, one job starts and two wait. A slot is given back by begin() when no flight
// comes of the job, otherwise by finish_flight. The jobs are posted to the io_context, so the
// caller does not wait for them.
void Engine::pump() {
  std::vector<std::pair<std::int64_t, std::int64_t>> starting;
  {
    std::lock_guard lock(mutex_);
    while (!stopped_ && running_ < concurrency_ && !queue_.empty()) {
      starting.push_back(queue_.front());
      queue_.pop_front();
      ++running_;
    }
  }
  for (const auto& [group, generation] : starting) {
    boost::asio::post(app_.io().get_executor(),
                      [self = shared_from_this(), group = group, generation = generation] {
                        self->begin(group, generation);
                      });
  }
}

// Turns a queued job into a flight. The job carries just two numbers, so run, group and owner are
// loaded anew, and a job the run has outgrown ends here without a trace in the run.
void Engine::begin(std::int64_t group, std::int64_t generation) {
  std::shared_ptr<Flight> flight;
  std::optional<Run> blocked;
  {
    std::lock_guard lock(mutex_);
    try {
      app_.db.transaction([&](db::Connection& c) {
        auto run = load_run(c, group);
        if (!run || run->generation != generation || run->status != RunStatus::Running ||
            run->step != step::kCalling) {
          return;
        }
        const auto* tpl = find_template(run->template_name);
        auto record = find_group(c, run->owner_id, group);
        const auto owner = auth::find_user(c, run->owner_id);
        if (!tpl || !record || !owner) return;
        const auto& stage = tpl->stages[static_cast<std::size_t>(run->stage_index)];
        const auto& members = groups::members_of(*record);
        std::vector<json::object> actors;
        // Roles set by assign_issue come first; if no member holds any of them by now, the stage's
        // usual actors are asked.
        for (const auto& role : run->assigned_roles) {
          if (const auto* m = member_of_role(members, role)) actors.push_back(*m);
        }
        if (actors.empty()) actors = stage_actors(stage, members);
        // A missing actor is tested first, so that no hand-off is counted when there is nobody to
        // ask. One hand-off covers the whole stage, however many actors it has.
        auto refusal = actors.empty()
                           ? std::optional("群组中没有「" + stage.actor_role + "」角色的成员")
                           : handoff_refusal(c, *run, app_.clock.now_ms());
        if (refusal) {
          run->step = step::kBlocked;
          run->blocked_reason = *refusal;
          ++run->generation;
          add_log(c, group, "error", "「" + stage.name + "」阶段无法执行：" + run->blocked_reason,
                  "", now());
          save_run(c, *run);
          blocked = *run;
          return;
        }
        // Stores the hand-off that handoff_refusal has just counted.
        save_run(c, *run);
        flight = std::make_shared<Flight>();
        flight->group = group;
        flight->generation = generation;
        flight->owner = http::AuthUser{owner->id, owner->username, owner->role, {}};
        flight->stage_name = stage.name;
        flight->group_record = json::object{{"name", record->at("name")},
                                            {"description", record->at("description")},
                                            {"members", members}};
        flight->actors = std::move(actors);
        flight->message = stage_message(*tpl, stage, *run, load_deliverables(c, group));
      });
    } catch (const std::exception& e) {
      std::cerr << "[workflow] 阶段无法开始: " << e.what() << std::endl;
    }
    if (flight) {
      // This may replace a stale flight of the same group that has not ended yet, which is why
      // finish_flight compares the pointer before it erases the entry.
      flights_[group] = flight;
    } else {
      --running_;
    }
  }
  if (blocked) announce(*blocked);
  if (flight) return call_next(flight);
  pump();
}

// Asks the actor at `next`; call_done takes the reply, advances `next` and comes back here, so the
// actors answer in turn. Each gets the same message plus the replies so far: the second actor sees
// the first one's in `earlier`.
void Engine::call_next(const std::shared_ptr<Flight>& f) {
  if (f->next == f->actors.size()) return finish_flight(f, {});
  const auto& actor = f->actors[f->next];
  auto group = std::make_shared<agents::GroupPart>();
  group->id = f->group;
  group->name = f->group_record.at("name").as_string();
  group->record = f->group_record;
  auto req = std::make_shared<agents::AgentRequest>();
  req->app = &app_;
  req->user = f->owner;
  req->group = std::move(group);
  req->member = actor;
  req->message = f->message;
  req->limits = chat::limits_of(app_);
  req->push_live = false;  // typing ends after the reply is stored (call_done)
  req->source = "workflow";
  for (const auto& [name, text] : f->outputs) req->earlier.push_back({name, text});

  const auto id = groups::member_view(actor).id;
  app_.live.member_status(f->group, id, "thinking");
  app_.live.typing_start(f->group, id);
  auto call = agents::AgentCall::create(
      std::move(req), nullptr, [self = shared_from_this(), f](agents::CallOutcome outcome) {
        self->call_done(f, std::move(outcome));
      });
  bool stale = false;
  {
    // Storing the call and reading `stale` under one lock leaves no gap: if the flight was marked
    // before this, there was no call to cancel and it is cancelled below; if it is marked later,
    // f->call is there to be found.
    std::lock_guard lock(mutex_);
    f->call = call;
    stale = f->stale;
  }
  if (stale) call->cancel(kNotWanted);
  call->start();
}

void Engine::call_done(const std::shared_ptr<Flight>& f, agents::CallOutcome outcome) {
  const auto actor = groups::member_view(f->actors[f->next]);
  const auto& id = actor.id;
  const auto& name = actor.name;
  bool stale = false;
  {
    std::lock_guard lock(mutex_);
    // The callback given to the call holds the flight, and the flight holds the call; letting go
    // here breaks that ring.
    f->call.reset();
    stale = f->stale;
  }
  if (outcome.ok && !stale) {
    const auto at = app_.clock.now_ms();
    json::object reply{
        {"id", message_id(f->group, at)},   {"senderId", id},          {"senderName", name},
        {"senderIcon", actor.shown_icon()}, {"content", outcome.text}, {"timestamp", iso_utc(at)}};
    if (outcome.usage) reply["usage"] = *outcome.usage;
    json::array message{std::move(reply)};
    try {
      auto added = app_.db.transaction([&](db::Connection& c) {
        // The run may have moved on or vanished since `stale` was read, so its generation is
        // checked again inside the transaction. The empty array then means that nothing is pushed.
        auto run = load_run(c, f->group);
        if (!run || run->generation != f->generation) return json::array();
        return append_group_messages(c, f->group, message);
      });
      if (!added.empty()) app_.live.new_messages(f->group, added);
    } catch (const std::exception& e) {
      std::cerr << "[workflow] 回复保存失败: " << e.what() << std::endl;
    }
  }
  app_.live.typing_end(f->group, id);
  app_.live.member_status(f->group, id, "online");
  if (stale) return finish_flight(f, kNotWanted);
  if (!outcome.refusal.empty()) return finish_flight(f, refusal_reason(f, outcome.error));
  if (!outcome.ok) return finish_flight(f, name + "：" + outcome.error);
  // Moved only now, since the stored reply above still needed the text.
  f->outputs.emplace_back(name, std::move(outcome.text));
  ++f->next;
  call_next(f);
}

// A call the budget refused blocks the run with the reason a hand-off
// refused before it would have.
std::string Engine::refusal_reason(const std::shared_ptr<Flight>& f, const std::string& detail) {
  // The budget is checked again for the wording of its reason. If it passes by now, or the check
  // throws, the call's own error text is used.
  try {
    const auto r = app_.db.run([&](db::Connection& c) {
      return budget::check(c, {f->group, f->owner.id, false}, app_.clock.now_ms());
    });
    if (r) return budget::workflow_reason(*r);
  } catch (const std::exception& e) {
    std::cerr << "[workflow] 预算检查失败: " << e.what() << std::endl;
  }
  return detail;
}

// An empty `error` means that all actors have answered. A stale flight changes nothing in the run,
// but still gives back its slot and lets pump() start the next job.
void Engine::finish_flight(const std::shared_ptr<Flight>& f, const std::string& error) {
  std::optional<Run> after;
  {
    std::lock_guard lock(mutex_);
    if (!f->stale) {
      try {
        app_.db.transaction([&](db::Connection& c) {
          auto run = load_run(c, f->group);
          const auto* tpl = run ? find_template(run->template_name) : nullptr;
          if (!run || !tpl || run->generation != f->generation || run->step != step::kCalling) {
            return;
          }
          if (error.empty()) {
            complete_stage(c, *run, *tpl, f->outputs);
          } else {
            run->step = step::kBlocked;
            run->blocked_reason = error;
            log(c, *run, "error", "「" + f->stage_name + "」阶段执行失败：" + error);
          }
          run->progress_at = app_.clock.now_ms();
          save_run(c, *run);
          after = *run;
        });
      } catch (const std::exception& e) {
        std::cerr << "[workflow] 阶段结果保存失败: " << e.what() << std::endl;
      }
    }
    --running_;
    if (auto it = flights_.find(f->group); it != flights_.end() && it->second == f) {
      flights_.erase(it);
    }
  }
  if (after) follow_up(*after);
  pump();
}

void Engine::arm_sweep() {
  if (!sweep_timer_) return;
  sweep_timer_->expires_after(kSweepInterval);
  // The weak pointer keeps a waiting timer from holding the engine alive. A cancelled wait reports
  // an error and ends the chain; otherwise the next wait is armed only after sweep() returns, so
  // sweeps do not overlap.
  sweep_timer_->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) {
      try {
        self->sweep();
      } catch (const std::exception& e) {
        // Storage failed for now; the next sweep looks again.
        std::cerr << "[workflow] 检查已删除的群组失败: " << e.what() << std::endl;
      }
      self->arm_sweep();
    }
  });
}

// Calls of groups that were deleted (their run went with them) end at once.
void Engine::sweep() {
  std::vector<std::shared_ptr<agents::AgentCall>> gone;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    for (auto& [group, f] : flights_) {
      if (f->stale) continue;
      const bool exists = app_.db.run([&, g = group](db::Connection& c) {
        auto st = c.prepare("SELECT 1 FROM workflow_runs WHERE group_id = ?");
        st.bind_all(g);
        return st.step();
      });
      if (exists) continue;
      // running_ stays as it is, for the flight keeps its slot until finish_flight. If f->call is
      // empty because the next call is just being made, call_next sees the mark and cancels it.
      f->stale = true;
      if (f->call) gone.push_back(f->call);
    }
    // Queued jobs have not taken a slot yet, so they can simply be dropped.
    std::erase_if(queue_, [&](const auto& job) {
      return app_.db.run([&](db::Connection& c) { return !load_run(c, job.first); });
    });
  }
  // A cancelled call may finish at once, on this thread, and take the lock.
  for (const auto& call : gone) call->cancel("群组已删除");
}

}  // namespace orvanta::workflow
