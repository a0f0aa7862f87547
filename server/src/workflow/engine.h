// The workflow engine of a group: one run per group, persisted (store.h),
// moved on by the user's actions, by the first stage's actor answering in the
// group chat (chat/observer.h) and by the server's own calls of the stages
// that follow.
//
// A stage whose actor the server calls ("calling") is queued; at most
// `concurrency` such calls run at once across the server. Each reply is
// stored as a group message and pushed live (typing_start, new_message,
// typing_end). A call is no longer wanted once the run's generation moved on
// (reset, retry, another hand-off) or the group is gone: it is cancelled and
// its result dropped.
//
// Each stage the server calls is a hand-off; a run makes at most its group's
// hand-off limit (retries count), and none while the group's or the owner's
// budget is reached (budget/store.h): the run's step is then blocked with the
// reason, and "retry" goes on once the limit was raised.
//
// Every saved change of a run is pushed live to the group as
// "workflow_update" {status, stage, step}, so that an open board follows it.
//
// Every action answers {success, ...}; an action that does not fit where the
// run stands answers success false with an `error` that says why. A group the
// user does not own is 404 (http::not_found).
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/agent_call.h"
#include "chat/observer.h"
#include "http/request.h"
#include "workflow/casting.h"
#include "workflow/store.h"
#include "workflow/templates.h"

namespace orvanta {
class App;
}

namespace orvanta::workflow {

// No progress for this long reports the stage as timed out.
inline constexpr std::int64_t kStallMs = 10 * 60 * 1000;

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(App& app, std::size_t concurrency);

  // Marks stages cut by a restart and starts watching for deleted groups.
  void start();
  void stop();

  boost::json::object start_run(const http::AuthUser& user, std::int64_t group,
                                const std::string& user_input);
  boost::json::object retry(const http::AuthUser& user, std::int64_t group,
                            const std::optional<std::string>& stage_id);
  boost::json::object reset(const http::AuthUser& user, std::int64_t group);
  boost::json::object testing_pass(const http::AuthUser& user, std::int64_t group);
  boost::json::object assign_issue(const http::AuthUser& user, std::int64_t group,
                                   const std::string& issue_type, const std::string& issues);
  boost::json::object user_acceptance(const http::AuthUser& user, std::int64_t group, bool passed,
                                      const std::string& issues);

  boost::json::object status(const http::AuthUser& user, std::int64_t group);
  boost::json::object kanban(const http::AuthUser& user, std::int64_t group);
  boost::json::object interrupted(const http::AuthUser& user, std::int64_t group);

  // A member's reply in the group chat: the first stage's output when its actor gave it.
  void on_reply(const chat::MemberReply& reply);

 private:
  // One stage's calls: its actors asked one after another (runner.cpp).
  struct Flight {
    std::int64_t group = 0, generation = 0;
    http::AuthUser owner;
    std::string stage_name;
    boost::json::object group_record;  // name, description, members
    std::vector<boost::json::object> actors;
    std::size_t next = 0;
    std::string message;
    std::vector<std::pair<std::string, std::string>> outputs;  // actor name, reply
    std::shared_ptr<agents::AgentCall> call;                   // guarded by mutex_
    bool stale = false;                                        // guarded by mutex_
  };
  using Change = std::function<boost::json::object(db::Connection&, Run&, const Template&,
                                                   const boost::json::object& group)>;

  // Runs `change` on the user's running or finished run inside one
  // transaction, saves it, then cancels and schedules calls as the run now needs.
  boost::json::object act(const http::AuthUser& user, std::int64_t group, const Change& change);
  // After a change: cancel the group's call when its generation is stale, and
  // queue a call when the run now waits for one.
  void follow_up(const Run& run);
  // Tells the group's open screens that the run changed (live "workflow_update").
  void announce(const Run& run);

  // State changes, inside a transaction.
  void complete_stage(db::Connection& c, Run& run, const Template& tpl,
                      const std::vector<std::pair<std::string, std::string>>& outputs);
  void enter_stage(db::Connection& c, Run& run, const Template& tpl, int index,
                   const boost::json::array& members);
  void log(db::Connection& c, const Run& run, std::string_view action, std::string_view message,
           std::string_view actor = {});
  std::string now() const;

  // Background calls (runner.cpp).
  void schedule(std::int64_t group, std::int64_t generation);
  void pump();
  void begin(std::int64_t group, std::int64_t generation);
  void call_next(const std::shared_ptr<Flight>& flight);
  void call_done(const std::shared_ptr<Flight>& flight, agents::CallOutcome outcome);
  void finish_flight(const std::shared_ptr<Flight>& flight, const std::string& error);
  std::string refusal_reason(const std::shared_ptr<Flight>& flight, const std::string& detail);
  void sweep();
  void arm_sweep();

  App& app_;
  std::size_t concurrency_;
  std::mutex mutex_;  // guards the members below; never held while cancelling a call
  std::deque<std::pair<std::int64_t, std::int64_t>> queue_;  // group, generation
  std::size_t running_ = 0;
  std::map<std::int64_t, std::shared_ptr<Flight>> flights_;  // by group
  std::unique_ptr<boost::asio::steady_timer> sweep_timer_;
  bool stopped_ = false;
};

// The text a stage's actor is asked with: the stage's instruction, the
// project's need, the deliverables of the stages before it and any extra
// instructions (the tester's or the user's issues).
std::string stage_message(const Template& tpl, const Stage& stage, const Run& run,
                          const std::vector<StoredDeliverable>& earlier);

}  // namespace orvanta::workflow
