// One group member's reply: the routing decision, the upstream call with its
// limits, one fallback to the other route when the first fails before any
// content, a route record per attempt, and the live pushes around it
// (member_status "thinking" and typing_start before, typing_end and
// member_status "online" after; none for a call outside a group, group_id 0).
// A request with its own `prompt` (ChatRequest) sends that instead of the
// group conversation. Calls to the same upstream share kept-alive
// connections (outbound/pool.h).
//
//   auto call = MemberCall::create(request, index, earlier_replies, on_text, on_done);
//   call->start();                  // prepares and sends the request, then returns
//   call->cancel(kClientGone);       // from any thread; ends the reply with that reason
//
// on_text gets every piece of reply text as the upstream produces it (never
// more than the reply cap in all); on_done is called once, last. Both run on
// a server thread and must not block.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/attempt.h"
#include "chat/chat_request.h"
#include "outbound/client.h"

namespace orvanta::chat {

struct CallOutcome {
  bool ok = false;
  std::string text;   // the reply (as far as it came)
  std::string error;  // why it failed, in Chinese; empty on success
};

class MemberCall : public std::enable_shared_from_this<MemberCall> {
 public:
  using OnText = std::function<void(std::string_view)>;
  using OnDone = std::function<void(CallOutcome)>;

  // `index` is the member's place in request->members.
  static std::shared_ptr<MemberCall> create(std::shared_ptr<const ChatRequest> request,
                                            std::size_t index,
                                            std::vector<agents::TurnReply> earlier, OnText on_text,
                                            OnDone on_done);

  void start();
  void cancel(const std::string& reason);

  MemberCall(std::shared_ptr<const ChatRequest> request, std::size_t index,
             std::vector<agents::TurnReply> earlier, OnText on_text, OnDone on_done);

 private:
  void begin();
  void try_route(agents::RouteDecision decision);
  void on_chunk(std::string_view chunk);
  void on_end(const outbound::Response& response);
  // Ends the attempt: writes its record, then falls back or finishes.
  void attempt_over(const std::string& error);
  void finish(CallOutcome outcome);
  // Keeps the attempt's record; write_records stores those kept. Records are
  // stored when the call finishes, and a failed attempt's record as soon as
  // the fallback's first text has been passed on, not before it.
  void record(bool ok, const std::string& error);
  void write_records();
  std::string failure_text(const outbound::Response& response) const;

  std::shared_ptr<const ChatRequest> req_;
  const boost::json::object& member_;
  std::vector<agents::TurnReply> earlier_;
  OnText on_text_;
  OnDone on_done_;
  agents::RouteInput input_;
  agents::Prompt prompt_;
  std::chrono::steady_clock::time_point deadline_;

  // The attempt in flight; touched on its call's strand only.
  std::optional<agents::Attempt> attempt_;
  unsigned status_ = 0;
  std::string error_body_;                 // of an answer outside 2xx
  std::optional<std::string> stop_error_;  // the attempt was ended here for this reason
  bool stream_done_ = false;               // the upstream's end marker arrived
  std::size_t emitted_ = 0;                // bytes of text passed to on_text
  // Route records not yet stored, with the time each attempt ended.
  std::vector<std::pair<agents::RouteRecord, std::int64_t>> records_;

  std::mutex mutex_;  // guards the members below
  std::shared_ptr<outbound::Call> call_;
  std::optional<std::string> cancelled_;
  bool finished_ = false;
};

}  // namespace orvanta::chat
