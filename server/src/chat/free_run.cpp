/*
 * Asks the members independently of each other and answers with one JSON document or an
 * interleaved event stream. launch() starts calls up to the limit; each finished call comes back
 * through done(), which ends the response or calls launch() again. Callbacks may arrive on several
 * threads, so the counters and the call list share one mutex. The callbacks hold the run by
 * shared_ptr, which keeps it alive after the entry functions return.
 */
#include <algorithm>
#include <mutex>
#include <optional>

#include "agents/agent_call.h"
#include "chat/observer.h"
#include "chat/reply_usage.h"
#include "chat/runners.h"
#include "groups/member_view.h"

namespace orvanta::chat {

namespace json = boost::json;

namespace {

// Asks the members in parallel, at most `concurrency` at a time. Whole: one
// answer once every one has replied or failed. Streamed: every member's
// events as they happen, the members' events interleaved, and the stream ends
// when the last one has replied or failed.
class FreeRun : public std::enable_shared_from_this<FreeRun> {
 public:
  // req_ is declared before outcomes_ and calls_, so both can be sized from it after the argument
  // was moved away. At least one member is needed, because only done() ends the response.
  FreeRun(std::shared_ptr<const ChatRequest> request, http::Responder res, bool streamed)
      : req_(std::move(request)),
        res_(std::move(res)),
        streamed_(streamed),
        outcomes_(req_->members.size()),
        calls_(req_->members.size()) {
    for (std::size_t i = 0; i < req_->members.size(); ++i)
      message_ids_.push_back(reply_message_id(*req_));
  }

  void start() {
    if (streamed_ &&
        !res_.begin_stream(200, "text/event-stream; charset=utf-8",
                           {{"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}})) {
      return;
    }
    // Weak, because the run owns the responder: a strong pointer in its handler would keep the run
    // alive through itself.
    std::weak_ptr<FreeRun> weak = shared_from_this();
    res_.on_disconnect([weak] {
      if (auto self = weak.lock()) self->client_left();
    });
    launch();
  }

 private:
  void launch() {
    std::vector<std::shared_ptr<agents::AgentCall>> starting;
    {
      std::lock_guard lock(mutex_);
      // A concurrency of 0 counts as 1. With 5 members and a limit of 2, indexes 0 and 1 start
      // first; when one is done, running_ falls to 1 and index 2 starts.
      while (!left_ && running_ < std::max<std::size_t>(1, req_->concurrency) &&
             next_ < req_->members.size()) {
        const auto index = next_++;
        ++running_;
        auto on_done = [self = shared_from_this(), index](agents::CallOutcome outcome) {
          self->done(index, std::move(outcome));
        };
        agents::AgentCall::OnText on_text;
        if (streamed_) {
          const auto member = groups::member_view(req_->members[index]);
          on_text = [self = shared_from_this(), id = member.id](std::string_view chunk) {
            self->res_.write(stream_event("content", {{"member_id", id}, {"chunk", chunk}}));
          };
          res_.write(stream_event("member_start", {{"member_id", member.id},
                                                   {"member_name", member.name},
                                                   {"role_icon", member.shown_icon()},
                                                   {"message_id", message_ids_[index]}}));
        }
        calls_[index] = agents::AgentCall::create(agent_request(*req_, index, {}),
                                                  std::move(on_text), std::move(on_done));
        starting.push_back(calls_[index]);
      }
      if (streamed_) update_stop_notice();
    }
    // Started after unlocking: done() takes the same mutex, so a call that ended inside start()
    // would otherwise block on it.
    for (const auto& call : starting) call->start();
  }

  void done(std::size_t index, agents::CallOutcome outcome) {
    const auto id = groups::member_view(req_->members[index]).id;
    json::object data{{"member_id", id}};
    if (outcome.ok) {
      data["full_content"] = outcome.text;
      // Adds message_id and usage to `data`, so it has to come before the event is written.
      add_usage(*req_, message_ids_[index], outcome, data);
    } else {
      data["error"] = outcome.error;
    }
    if (streamed_) res_.write(stream_event(outcome.ok ? "member_done" : "error", data));
    if (outcome.ok) notify_reply(*req_, id, outcome.text);
    bool all = false;
    {
      std::lock_guard lock(mutex_);
      outcomes_[index] = std::move(outcome);
      // Breaks the circle of run, call and callbacks, and takes the member out of the stop notice.
      calls_[index].reset();
      --running_;
      // Decided under the lock, so exactly one done() sees the full count, and by then every
      // member's closing event has been written.
      all = ++finished_ == req_->members.size();
      if (streamed_) update_stop_notice();
    }
    if (all) return streamed_ ? res_.end_stream() : answer();
    launch();
  }

  // A stop of the server ends every reply still running with an error event.
  // Called with mutex_ held, so that the notices reach the stream in order.
  void update_stop_notice() {
    // Rebuilt whole from calls_, where a set entry is a member not yet finished: with members 0
    // and 2 running it holds two error events.
    std::string notice;
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      if (!calls_[i]) continue;
      notice += stream_event("error", {{"member_id", groups::member_view(req_->members[i]).id},
                                       {"error", kServerStopping}});
    }
    res_.set_stop_notice(std::move(notice));
  }

  // Needs no lock, as every outcome is in by now. The entries follow the request's member order,
  // and a failed member keeps its place with the error as its content.
  void answer() {
    json::array responses;
    for (std::size_t i = 0; i < req_->members.size(); ++i) {
      const auto member = groups::member_view(req_->members[i]);
      const auto& o = *outcomes_[i];
      responses.push_back(json::object{
          {"member_id", member.id},
          {"member_name", member.name},
          {"role_icon", member.shown_icon()},
          {"content", o.ok ? o.text : "❌ 抱歉，我遇到了问题：" + o.error},
          {"message_id", message_ids_[i]},
      });
      if (o.ok && o.usage) responses.back().as_object()["usage"] = *o.usage;
    }
    res_.send(http::Response::json(json::object{{"responses", std::move(responses)}}));
  }

  // Cancels after unlocking, since a cancel may lead to done(). If members were still waiting,
  // finished_ never reaches the total and no end or answer is sent.
  void client_left() {
    std::vector<std::shared_ptr<agents::AgentCall>> running;
    {
      std::lock_guard lock(mutex_);
      left_ = true;
      for (const auto& c : calls_)
        if (c) running.push_back(c);
    }
    for (const auto& c : running) c->cancel(kClientGone);
  }

  std::shared_ptr<const ChatRequest> req_;
  http::Responder res_;
  const bool streamed_;

  std::mutex mutex_;
  std::vector<std::optional<agents::CallOutcome>> outcomes_;
  std::vector<std::shared_ptr<agents::AgentCall>> calls_;  // running ones
  std::vector<std::string> message_ids_;                   // of each member's reply
  // Whenever the mutex is free, next_ equals running_ + finished_.
  std::size_t next_ = 0, running_ = 0, finished_ = 0;
  bool left_ = false;
};

}  // namespace

void run_free(std::shared_ptr<const ChatRequest> request, http::Responder res) {
  std::make_shared<FreeRun>(std::move(request), std::move(res), false)->start();
}

void run_free_streamed(std::shared_ptr<const ChatRequest> request, http::Responder res) {
  std::make_shared<FreeRun>(std::move(request), std::move(res), true)->start();
}

}  // namespace orvanta::chat
