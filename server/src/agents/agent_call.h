// One agent's reply to one request: the routing decision, the upstream call
// with its limits, one fallback to the other route when the first fails
// before any content, and a route record per attempt. Chat, the quick-group
// analysis and the workflow all ask through it.
//
// The request's group part, when there is one, gives the conversation the
// prompt is built from and the group the route records name; without it the
// records carry `route_group_name` and group id 0. With `push_live` (and a
// group part) the call pushes member_status "thinking" and typing_start
// before, typing_end and member_status "online" after; otherwise the caller
// pushes them itself. A request with its own `prompt` sends that instead of
// the conversation. Calls to the same upstream share kept-alive connections
// (outbound/pool.h).
//
//   auto call = AgentCall::create(request, on_text, on_done);
//   call->start();                  // prepares and sends the request, then returns
//   call->cancel(reason);            // from any thread; ends the reply with that reason
//
// on_text gets every piece of reply text as the upstream produces it (never
// more than the reply cap in all); on_done is called once, last. Both run on
// a server thread and must not block.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/attempt.h"
#include "agents/prompt.h"
#include "http/request.h"
#include "outbound/client.h"

namespace orvanta {
class App;
}

namespace orvanta::agents {

// Limits of one agent's upstream call.
struct CallLimits {
  std::chrono::milliseconds connect{10000};  // to open the connection (and TLS)
  std::chrono::milliseconds idle{60000};     // between two pieces of the answer
  std::chrono::milliseconds total{300000};   // the whole reply, fallback included
  std::size_t reply_cap = 256 * 1024;        // bytes of reply text
};

// The group a call answers in.
struct GroupPart {
  std::int64_t id = 0;
  std::string name;
  boost::json::object record;  // name, description, members (messages moved out)
  // Reads the history the call answers after (stored messages, oldest first)
  // when the call is built; the messages are not kept beyond that. Empty: none.
  std::function<boost::json::array()> history;
};

struct AgentRequest {
  App* app = nullptr;
  http::AuthUser user;
  // The stored member record: its view (groups/member_view.h) names the
  // agent, and routing and the prompt read the fields of its model call.
  boost::json::object member;
  CallLimits limits;
  std::string message;
  std::vector<std::string> images;         // of the newest stored user message
  std::vector<TurnReply> earlier;          // replies of this turn before this one
  std::optional<Prompt> prompt;            // set: sent instead of the conversation
  std::shared_ptr<const GroupPart> group;  // null: a call outside any group
  // The group name route records carry when there is no group part.
  std::string route_group_name;
  // true: the call pushes the member's typing and status to the group live.
  bool push_live = false;
  // The caller's place among its requests in progress (chat/user_slots.h),
  // held until the call and its upstream connection are over.
  std::shared_ptr<const void> slot;
  // What the call is for, as its route records name it ("chat", "workflow").
  // Set: the call starts only within the group's and the user's budgets
  // (budget/store.h) and is counted against them; empty: neither.
  std::string source;
  bool over_budget = false;  // the user confirmed going past the group's limit
};

struct CallOutcome {
  CallOutcome() = default;
  CallOutcome(bool ok_, std::string text_, std::string error_)
      : ok(ok_), text(std::move(text_)), error(std::move(error_)) {}

  bool ok = false;
  std::string text;   // the reply (as far as it came)
  std::string error;  // why it failed, in Chinese; empty on success
  // The call did not start for a budget: "budget_reached" or
  // "user_budget_reached" (and `error` says which limit).
  std::string refusal;
  // {"input_tokens","output_tokens","cost_yuan","estimated"} of every attempt;
  // absent when only gateways that report no usage answered.
  std::optional<boost::json::object> usage;
};

// The usage of a call's route records, as CallOutcome::usage.
std::optional<boost::json::object> usage_of(const std::vector<RouteRecord>& records);

class AgentCall : public std::enable_shared_from_this<AgentCall> {
 public:
  using OnText = std::function<void(std::string_view)>;
  using OnDone = std::function<void(CallOutcome)>;

  static std::shared_ptr<AgentCall> create(std::shared_ptr<const AgentRequest> request,
                                           OnText on_text, OnDone on_done);

  void start();
  void cancel(const std::string& reason);

  AgentCall(std::shared_ptr<const AgentRequest> request, OnText on_text, OnDone on_done);

 private:
  void begin();
  // Takes the call's place in its budgets; false: refused (and finished).
  bool reserve(const RouteDecision& decision);
  bool pushes_live() const { return req_->push_live && group_id() > 0; }
  std::int64_t group_id() const { return req_->group ? req_->group->id : 0; }
  // The prompt of this call: the request's own, else built from the group's
  // history, read now.
  Prompt make_prompt() const;
  void try_route(RouteDecision decision);
  void on_chunk(std::string_view chunk);
  void on_end(const outbound::Response& response);
  // Ends the attempt: writes its record, then falls back or finishes.
  void attempt_over(const std::string& error);
  void finish(CallOutcome outcome);
  // Keeps the attempt's record; write_records stores those kept. Records are
  // stored when the call finishes, and a failed attempt's record as soon as
  // the fallback's first text has been passed on, not before it.
  void record(bool ok, const std::string& error);
  void write_records(bool settle = false);
  std::string failure_text(const outbound::Response& response) const;

  std::shared_ptr<const AgentRequest> req_;
  std::string member_id_;
  OnText on_text_;
  OnDone on_done_;
  RouteInput input_;
  // The prompt until its request is built (again for a fallback, see make_prompt).
  std::optional<Prompt> prompt_;
  std::chrono::steady_clock::time_point deadline_;

  // The attempt in flight; touched on its call's strand only.
  std::optional<Attempt> attempt_;
  unsigned status_ = 0;
  std::string error_body_;                 // of an answer outside 2xx
  std::optional<std::string> stop_error_;  // the attempt was ended here for this reason
  bool stream_done_ = false;               // the upstream's end marker arrived
  std::size_t emitted_ = 0;                // bytes of text passed to on_text
  // Route records not yet stored, with the time each attempt ended.
  std::vector<std::pair<RouteRecord, std::int64_t>> records_;
  std::vector<RouteRecord> all_records_;  // every attempt's, for the reply's usage
  std::int64_t reservation_ = 0;

  std::mutex mutex_;  // guards the members below
  std::shared_ptr<outbound::Call> call_;
  std::optional<std::string> cancelled_;
  bool finished_ = false;
};

}  // namespace orvanta::agents
