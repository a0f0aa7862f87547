/*
 * Runs the members as a chain: next() starts one call, and that call's on_done writes the closing
 * event and calls next() again until the members are used up or the client has left. Successful
 * replies collect in replies_ and go into each later member's request. The mutex covers the
 * position, the left flag and the current call, which the disconnect handler also uses.
 */
#include <mutex>

#include "agents/agent_call.h"
#include "chat/observer.h"
#include "chat/reply_usage.h"
#include "chat/runners.h"
#include "groups/member_view.h"

namespace orvanta::chat {

namespace json = boost::json;

namespace {

// Asks the members one after another, each with the replies of those before
// it, and streams every event as it happens.
class TurnRun : public std::enable_shared_from_this<TurnRun> {
 public:
  TurnRun(std::shared_ptr<const ChatRequest> request, http::Responder res)
      : req_(std::move(request)), res_(std::move(res)) {}

  void start() {
    if (!res_.begin_stream(200, "text/event-stream; charset=utf-8",
                           {{"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}})) {
      return;
    }
    std::weak_ptr<TurnRun> weak = shared_from_this();
    res_.on_disconnect([weak] {
      if (auto self = weak.lock()) self->client_left();
    });
    next();
  }

 private:
  void next() {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      if (left_ || next_ == req_->members.size()) {
        // The call's callbacks hold the run, so the run must let go of its last call or neither
        // would be freed. An index equal to the member count then means the end.
        current_.reset();
        index = req_->members.size();
      } else {
        index = next_++;
      }
    }
    if (index == req_->members.size()) return res_.end_stream();

    const auto member = groups::member_view(req_->members[index]);
    const auto id = member.id;
    const auto message_id = reply_message_id(*req_);
    res_.write(stream_event("member_start", {{"member_id", id},
                                             {"member_name", member.name},
                                             {"role_icon", member.shown_icon()},
                                             {"message_id", message_id}}));
    // One member answers at a time, so the notice names just this one.
    res_.set_stop_notice(stream_event("error", {{"member_id", id}, {"error", kServerStopping}}));
    auto self = shared_from_this();
    auto on_text = [self, id](std::string_view chunk) {
      self->res_.write(stream_event("content", {{"member_id", id}, {"chunk", chunk}}));
    };
    auto on_done = [self, id, message_id, name = member.name](agents::CallOutcome outcome) {
      if (outcome.ok) {
        json::object data{{"member_id", id}, {"full_content", outcome.text}};
        add_usage(*self->req_, message_id, outcome, data);
        self->res_.write(stream_event("member_done", data));
        // Added before next() copies the list for the following member. Failed replies are left
        // out: if the second of three members fails, the third sees only the first one's reply.
        self->replies_.push_back({name, outcome.text});
        notify_reply(*self->req_, id, outcome.text);
      } else {
        self->res_.write(stream_event("error", {{"member_id", id}, {"error", outcome.error}}));
      }
      self->next();
    };
    auto call = agents::AgentCall::create(agent_request(*req_, index, replies_), std::move(on_text),
                                          std::move(on_done));
    bool left = false;
    {
      std::lock_guard lock(mutex_);
      current_ = call;
      // Read in the same locked step that stores the call. A client that left earlier is noticed
      // here, and one that leaves later finds the call in current_, so the cancel is not missed
      // either way.
      left = left_;
    }
    if (left) call->cancel(kClientGone);
    call->start();
  }

  void client_left() {
    std::shared_ptr<agents::AgentCall> call;
    {
      std::lock_guard lock(mutex_);
      left_ = true;
      call = current_;
    }
    if (call) call->cancel(kClientGone);
  }

  std::shared_ptr<const ChatRequest> req_;
  http::Responder res_;
  std::vector<agents::TurnReply> replies_;  // one member at a time touches it

  std::mutex mutex_;
  std::size_t next_ = 0;
  bool left_ = false;
  std::shared_ptr<agents::AgentCall> current_;
};

}  // namespace

void run_turns(std::shared_ptr<const ChatRequest> request, http::Responder res) {
  std::make_shared<TurnRun>(std::move(request), std::move(res))->start();
}

}  // namespace orvanta::chat
