/*
 * Answers one chat request by asking its members in parallel and replying once with a JSON list in
 * the order asked. launch fills the free places, done stores an outcome and launches again, and
 * the done that completes the count calls answer. Counters, outcomes and running calls are shared
 * between threads under one mutex, which is not held while a member call is started or cancelled.
 */
#include <algorithm>
#include <mutex>
#include <optional>

#include "chat/member_call.h"
#include "chat/observer.h"
#include "chat/runners.h"

namespace orvanta::chat {

namespace json = boost::json;

namespace {

// Asks the members in parallel, at most `concurrency` at a time, and answers
// once every one has replied or failed.
class FreeRun : public std::enable_shared_from_this<FreeRun> {
 public:
  FreeRun(std::shared_ptr<const ChatRequest> request, http::Responder res)
      : req_(std::move(request)),
        res_(std::move(res)),
        outcomes_(req_->members.size()),
        calls_(req_->members.size()) {}

  void start() {
    // The run owns the responder, so a strong pointer in the responder's own handler would form a
    // cycle.
    std::weak_ptr<FreeRun> weak = shared_from_this();
    res_.on_disconnect([weak] {
      if (auto self = weak.lock()) self->client_left();
    });
    launch();
  }

 private:
  void launch() {
    std::vector<std::shared_ptr<MemberCall>> starting;
    {
      std::lock_guard lock(mutex_);
      // With five members and a concurrency of 2, members 0 and 1 start at once and member 2 when
      // either is done. A concurrency of 0 still lets one run, so the request can't stall.
      while (!left_ && running_ < std::max<std::size_t>(1, req_->concurrency) &&
             next_ < req_->members.size()) {
        const auto index = next_++;
        ++running_;
        auto on_done = [self = shared_from_this(), index](CallOutcome outcome) {
          self->done(index, std::move(outcome));
        };
        calls_[index] = MemberCall::create(req_, index, {}, nullptr, std::move(on_done));
        starting.push_back(calls_[index]);
      }
    }
    // A call that can't be prepared finishes inside start() and comes straight back to done, which
    // locks mutex_; starting under the lock would deadlock.
    for (const auto& call : starting) call->start();
  }

  void done(std::size_t index, CallOutcome outcome) {
    if (outcome.ok) notify_reply(*req_, member_id(req_->members[index]), outcome.text);
    bool all = false;
    {
      std::lock_guard lock(mutex_);
      outcomes_[index] = std::move(outcome);
      calls_[index].reset();
      --running_;
      // Counted under the lock, so exactly one done sees the full count and answers. Members left
      // unstarted after a disconnect keep it from being reached.
      all = ++finished_ == req_->members.size();
    }
    if (all) return answer();
    launch();
  }

  void answer() {
    json::array responses;
    for (std::size_t i = 0; i < req_->members.size(); ++i) {
      const auto& member = req_->members[i];
      const auto& o = *outcomes_[i];
      responses.push_back(json::object{
          {"member_id", member_id(member)},
          {"member_name", member_name(member)},
          {"role_icon", role_icon(member)},
          {"content", o.ok ? o.text : "❌ 抱歉，我遇到了问题：" + o.error},
      });
    }
    res_.send(http::Response::json(json::object{{"responses", std::move(responses)}}));
  }

  void client_left() {
    std::vector<std::shared_ptr<MemberCall>> running;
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

  std::mutex mutex_;
  std::vector<std::optional<CallOutcome>> outcomes_;
  std::vector<std::shared_ptr<MemberCall>> calls_;  // running ones
  std::size_t next_ = 0, running_ = 0, finished_ = 0;
  bool left_ = false;
};

}  // namespace

void run_free(std::shared_ptr<const ChatRequest> request, http::Responder res) {
  std::make_shared<FreeRun>(std::move(request), std::move(res))->start();
}

}  // namespace orvanta::chat
