/*
 * Runs one agent reply from the routing decision to the final callback. begin loads the input,
 * picks a route and reserves budget; try_route sends the request, on_chunk passes text on, and
 * on_end judges how the answer ended. A failed attempt goes through attempt_over, which either
 * re-enters try_route with the fallback or finishes. Every path ends in finish, which stores the
 * records, settles the budget and calls on_done once. Only the members behind mutex_ are shared
 * with cancel, which may come from another thread.
 */
#include "agents/agent_call.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "agents/prices.h"
#include "agents/route_context.h"
#include "app.h"
#include "budget/store.h"
#include "groups/member_view.h"

namespace orvanta::agents {

namespace {

// Only this much of a failed answer's body is kept for the error text.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;
// The answer's events wrap the text; the body may be this much larger.
constexpr std::size_t kEnvelopeFactor = 64;
// The floor for small reply caps: a cap of 8 KB times 64 would give only 512 KB, so 1 MB applies,
// while the default 256 KB gives 16 MB.
constexpr std::size_t kMinBodyLimit = 1024 * 1024;

// Whole seconds, rounded down: 60000 ms gives "60", 1500 ms gives "1".
std::string seconds(std::chrono::milliseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// 262144 reads as "256 KB"; a cap that is no multiple of 1024, such as 1000, is given in bytes.
std::string cap_text(std::size_t cap) {
  const auto size =
      cap % 1024 == 0 ? std::to_string(cap / 1024) + " KB" : std::to_string(cap) + " 字节";
  return "回复超过大小上限（" + size + "）";
}

// Six decimals: 0.12345678 becomes 0.123457.
double rounded6(double v) { return std::round(v * 1e6) / 1e6; }

}  // namespace

// Adds up all attempts, the failed ones too. One attempt with reported usage, or a direct one with
// tokens, is enough for a result; one attempt with unreported tokens marks the whole sum as
// estimated. Without a priced attempt there is no usage at all, rather than zeros.
std::optional<boost::json::object> usage_of(const std::vector<RouteRecord>& records) {
  Usage sum;
  double cost = 0;
  bool priced = false, estimated = false;
  for (const auto& r : records) {
    const bool tokens = r.usage.input_tokens > 0 || r.usage.output_tokens > 0;
    // A gateway's own estimate is no cost the reply can show.
    priced = priced || r.usage_reported || (tokens && r.route == "direct");
    estimated = estimated || (tokens && !r.usage_reported);
    sum.input_tokens += r.usage.input_tokens;
    sum.output_tokens += r.usage.output_tokens;
    cost += r.cost_yuan;
  }
  if (!priced) return std::nullopt;
  return boost::json::object{{"input_tokens", sum.input_tokens},
                             {"output_tokens", sum.output_tokens},
                             {"cost_yuan", rounded6(cost)},
                             {"estimated", estimated}};
}

// The call must be owned by a shared_ptr, because try_route uses shared_from_this to stay alive
// while the upstream call runs.
std::shared_ptr<AgentCall> AgentCall::create(std::shared_ptr<const AgentRequest> request,
                                             OnText on_text, OnDone on_done) {
  return std::make_shared<AgentCall>(std::move(request), std::move(on_text), std::move(on_done));
}

// member_id_ is read through req_, which works because req_ is declared before it in the class.
AgentCall::AgentCall(std::shared_ptr<const AgentRequest> request, OnText on_text, OnDone on_done)
    : req_(std::move(request)),
      member_id_(groups::member_view(req_->member).id),
      on_text_(std::move(on_text)),
      on_done_(std::move(on_done)) {}

void AgentCall::start() { begin(); }

// The first reason stands; later calls and calls after the end do nothing. The upstream call is
// cancelled outside the lock, since its handlers take the same mutex. When no call exists yet,
// try_route finds cancelled_ and stops.
void AgentCall::cancel(const std::string& reason) {
  std::shared_ptr<outbound::Call> call;
  {
    std::lock_guard lock(mutex_);
    if (finished_ || cancelled_) return;
    cancelled_ = reason;
    call = call_;
  }
  if (call) call->cancel();
}

void AgentCall::begin() {
  auto& app = *req_->app;
  const auto& id = member_id_;
  if (pushes_live()) {
    app.live.member_status(group_id(), id, "thinking");
    app.live.typing_start(group_id(), id);
  }
  // Set before the input is loaded, so preparation counts against the total time as well.
  deadline_ = std::chrono::steady_clock::now() + req_->limits.total;
  try {
    input_ = app.db.run(
        [&](db::Connection& c) { return load_route_input(c, req_->user, req_->member); });
    prompt_ = make_prompt();
  } catch (const std::exception& e) {
    std::cerr << "[chat] 成员 " << id << " 的请求无法准备: " << e.what() << std::endl;
    return finish({false, {}, "服务器内部错误"});
  }
  auto decision = decide_route(input_);
  if (!decision.possible()) {
    // No request will be sent; the attempt exists only so that record has something to make the
    // failed route's record from.
    attempt_.emplace(decision, input_, *prompt_);
    record(false, decision.reason);
    return finish({false, {}, decision.reason});
  }
  if (!reserve(decision)) return;
  try_route(std::move(decision));
}

bool AgentCall::reserve(const RouteDecision& decision) {
  // A request without a source is neither checked against a budget nor counted.
  if (req_->source.empty()) return true;
  // The prompt's price stands for the first call's cost.
  const auto first = record_of(decision, input_);
  const budget::Scope scope{
      group_id(), req_->user.id, req_->over_budget,
      PriceTable::builtin().cost_yuan(first.provider, first.model, estimated_usage(*prompt_, {}))};
  budget::Reserved r;
  try {
    r = budget::reserve(req_->app->db, scope, req_->app->clock.now_ms());
  } catch (const std::exception& e) {
    std::cerr << "[chat] 预算检查失败: " << e.what() << std::endl;
    finish({false, {}, "服务器内部错误"});
    return false;
  }
  if (r.refusal) {
    CallOutcome refused{false, {}, r.refusal->detail};
    refused.refusal = r.refusal->code;
    finish(std::move(refused));
    return false;
  }
  // Kept until finish, where write_records settles it together with the last records.
  reservation_ = r.id;
  return true;
}

Prompt AgentCall::make_prompt() const {
  if (req_->prompt) return *req_->prompt;
  static const boost::json::object no_group;
  boost::json::array history;  // read for this prompt only
  if (req_->group && req_->group->history) history = req_->group->history();
  PromptInput in;
  in.member = &req_->member;
  in.group = req_->group ? &req_->group->record : &no_group;
  // Null means no group; a group without stored messages passes an empty array instead.
  in.history = req_->group ? &history : nullptr;
  in.message = req_->message;
  in.images = req_->images;
  in.turn_replies = req_->earlier;
  return build_prompt(in);
}

// Serves the first attempt and the fallback alike, so it clears what the previous attempt left
// behind. emitted_ is not cleared: the reply cap holds for the whole reply.
void AgentCall::try_route(RouteDecision decision) {
  if (!prompt_) {
    // A fallback: the prompt sent before is built again from the same history.
    try {
      prompt_ = make_prompt();
    } catch (const std::exception& e) {
      std::cerr << "[chat] 成员 " << member_id_ << " 的请求无法准备: " << e.what() << std::endl;
      // attempt_ is still the previous attempt here, because the prompt is only dropped once an
      // attempt has built its request.
      return finish({false, attempt_->text(), "服务器内部错误"});
    }
  }
  // Destroys the previous attempt, which is why the decision arrives by value and not as a
  // reference into it.
  attempt_.emplace(std::move(decision), input_, *prompt_);
  status_ = 0;
  error_body_.clear();
  stop_error_.reset();
  stream_done_ = false;
  std::optional<std::string> cancelled;
  {
    std::lock_guard lock(mutex_);
    cancelled = cancelled_;
  }
  // Catches a cancel that came before any upstream call existed to pass it to.
  if (cancelled) return attempt_over(*cancelled);
  // Rounded up: the call's own timer must not end the reply before it is due.
  const auto remaining =
      std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  if (remaining.count() <= 0) {
    return attempt_over("模型响应超时（超过 " + seconds(req_->limits.total) + " 秒的总时限）");
  }
  UpstreamRequest up;
  try {
    up = attempt_->request(*prompt_);
  } catch (const UpstreamError& e) {
    return attempt_over(e.what());
  }
  // The request carries the prompt from here on; the call does not keep a copy.
  prompt_.reset();
  outbound::Request r;
  r.method = up.method;
  r.scheme = up.scheme;
  r.host = up.host;
  r.port = up.port;
  r.target = up.target;
  r.headers = std::move(up.headers);
  r.body = std::move(up.body);
  const auto& limits = req_->limits;
  r.limits.resolve = r.limits.connect = r.limits.handshake = limits.connect;
  r.limits.idle = limits.idle;
  // What is left of the whole reply's time, so a fallback does not start with a fresh total: after
  // 100 of 300 seconds it gets 200.
  r.limits.total = remaining;
  r.limits.max_body = std::max(kMinBodyLimit, limits.reply_cap * kEnvelopeFactor);
  r.reuse = true;

  outbound::Handlers handlers;
  // The handlers hold this object, so it lives until the upstream call lets go of them.
  auto self = shared_from_this();
  handlers.on_head = [self](const outbound::Response& head) { self->status_ = head.status; };
  handlers.on_chunk = [self](std::string_view chunk) { self->on_chunk(chunk); };
  handlers.on_done = [self](outbound::Response response) { self->on_end(response); };
  auto call = outbound::start(req_->app->io().get_executor(), std::move(r), std::move(handlers));
  bool stop = false;
  {
    std::lock_guard lock(mutex_);
    call_ = call;
    // A cancel between the check above and this lock found call_ empty and could stop nothing, so
    // it is carried out here.
    stop = cancelled_.has_value();
  }
  if (stop) call->cancel();
}

void AgentCall::on_chunk(std::string_view chunk) {
  // Pieces may still arrive after the attempt was stopped or its end marker was read; they are
  // ignored.
  if (stop_error_ || stream_done_) return;
  if (status_ < 200 || status_ > 299) {
    // With 60 KB kept, a 10 KB piece adds only 4 KB; once the limit is reached nothing more is
    // added.
    error_body_.append(
        chunk.substr(0, kErrorBodyLimit - std::min(kErrorBodyLimit, error_body_.size())));
    return;
  }
  StreamUpdate update;
  try {
    update = attempt_->feed(chunk);
  } catch (const std::exception&) {
    update.error = "模型服务的应答不是有效的事件流";
  }
  if (!update.text.empty() && !update.error) {
    // A piece that would pass the cap is held back whole, not cut: with a cap of 262144 and 262000
    // bytes sent, a piece of 200 bytes ends the attempt.
    if (emitted_ + update.text.size() > req_->limits.reply_cap) {
      update.error = cap_text(req_->limits.reply_cap);
    } else {
      emitted_ += update.text.size();
      if (on_text_) on_text_(update.text);
      // A failed first attempt's record waits until the fallback's text is on its way.
      write_records();
    }
  }
  if (update.error) {
    stop_error_ = *update.error;
  } else if (update.done) {
    stream_done_ = true;
  } else {
    return;
  }
  // Nothing more is wanted from this answer; after its end marker the
  // connection may serve the next call.
  std::shared_ptr<outbound::Call> call;
  {
    std::lock_guard lock(mutex_);
    call = call_;
  }
  // A stopped answer is cut off, while a finished one is released for reuse.
  if (call && stop_error_) call->cancel();
  if (call && !stop_error_) call->release();
}

// The order of the cases matters. A complete stream is a success whatever the connection did
// afterwards, and stop_error_ comes before the cancelled case, because on_chunk stops an attempt
// by cancelling it and its real reason would otherwise be lost.
void AgentCall::on_end(const outbound::Response& response) {
  if (stream_done_ && !stop_error_) {
    record(true, {});
    return finish({true, attempt_->text(), {}});
  }
  std::string error;
  if (stop_error_) {
    error = *stop_error_;
  } else if (response.failure == outbound::Failure::cancelled) {
    std::lock_guard lock(mutex_);
    error = cancelled_.value_or("请求已取消");
  } else if (!response.completed()) {
    error = failure_text(response);
  } else if (status_ < 200 || status_ > 299) {
    error = upstream_failure(status_, error_body_);
  } else if (!attempt_->has_content()) {
    error = "模型没有返回任何内容";
  } else {
    // The answer ended without its end marker, but with a reply.
    record(true, {});
    return finish({true, attempt_->text(), {}});
  }
  attempt_over(error);
}

void AgentCall::attempt_over(const std::string& error) {
  record(false, error);
  bool client_gone = false;
  {
    std::lock_guard lock(mutex_);
    client_gone = cancelled_.has_value();
    call_.reset();
  }
  // A fallback needs all three: nobody cancelled, no content came, and time is left. Once content
  // exists, a second route could only repeat or contradict what the reader has already seen.
  if (!client_gone && !attempt_->has_content() && std::chrono::steady_clock::now() < deadline_) {
    if (auto next = attempt_->decision().fallback(error)) return try_route(std::move(*next));
  }
  finish({false, attempt_->text(), error});
}

// The finished_ flag lets only the first caller through. Records are written and the live status
// reset before on_done, which runs without the lock, so it may call cancel.
void AgentCall::finish(CallOutcome outcome) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    call_.reset();
  }
  write_records(true);
  if (!all_records_.empty()) outcome.usage = usage_of(all_records_);
  if (pushes_live()) {
    auto& live = req_->app->live;
    live.typing_end(group_id(), member_id_);
    live.member_status(group_id(), member_id_, "online");
  }
  on_text_ = nullptr;
  // Both callbacks are dropped, so the call does not keep alive what they captured.
  auto done = std::move(on_done_);
  on_done_ = nullptr;
  if (done) done(std::move(outcome));
}

void AgentCall::record(bool ok, const std::string& error) {
  const auto& group_name = req_->group ? req_->group->name : req_->route_group_name;
  auto rec = attempt_->finish(ok, error, group_id(), group_name, req_->user.id);
  rec.source = req_->source;
  all_records_.push_back(rec);
  // The time is taken now, because a failed attempt's record may be stored only much later.
  records_.push_back({std::move(rec), req_->app->clock.now_ms()});
}

// With `settle`, the call's reservation goes with its last records, in the
// same transaction, so that its cost is counted once throughout.
void AgentCall::write_records(bool settle) {
  // A reservation must be settled even when no record is waiting.
  if (records_.empty() && !(settle && reservation_)) return;
  auto& app = *req_->app;
  try {
    app.db.transaction([&](db::Connection& c) {
      for (const auto& [rec, at] : records_) write_route_record(c, rec, at);
      if (settle) budget::settle(c, std::exchange(reservation_, 0));
    });
  } catch (const std::exception& e) {
    // Logged and not passed on, so a storage failure does not keep the reply from the caller.
    std::cerr << "[chat] 路由记录写入失败: " << e.what() << std::endl;
  }
  records_.clear();
}

std::string AgentCall::failure_text(const outbound::Response& response) const {
  const auto& limits = req_->limits;
  switch (response.failure) {
    case outbound::Failure::resolve:
    case outbound::Failure::connect:
    case outbound::Failure::tls:
      return "无法连接模型服务（" + response.error + "，连接时限 " + seconds(limits.connect) +
             " 秒）";
    case outbound::Failure::idle:
      return "模型响应超时（" + seconds(limits.idle) + " 秒内没有新内容）";
    case outbound::Failure::total:
      return "模型响应超时（超过 " + seconds(limits.total) + " 秒的总时限）";
    case outbound::Failure::too_large:
      // The body limit is derived from the reply cap, so passing it is reported as passing the
      // cap.
      return cap_text(limits.reply_cap);
    case outbound::Failure::refused:
      return "请求未发送：" + response.error;
    default:
      return "与模型服务的连接中断（" + response.error + "）";
  }
}

}  // namespace orvanta::agents
