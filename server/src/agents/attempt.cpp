/*
 * Follows one upstream call through to its route record. The constructor fixes the routing part of
 * the record and the prompt's size, feed() runs each body chunk through the stream parser and
 * gathers the text, and finish() works on a copy of the base record, adding outcome, time, usage
 * and cost.
 */
#include "agents/attempt.h"

#include "agents/prices.h"

namespace orvanta::agents {

namespace {

// Anthropic parsing needs a direct route with a configuration whose provider is exactly
// "anthropic"; every other case, the openclaw route included, is read as the OpenAI protocol.
Protocol protocol_of(const RouteDecision& d) {
  return d.route == Route::direct && d.direct && d.direct->config.provider == "anthropic"
             ? Protocol::anthropic
             : Protocol::openai;
}

}  // namespace

std::int64_t prompt_chars(const Prompt& prompt) {
  auto n = static_cast<std::int64_t>(char_count(prompt.system));
  for (const auto& m : prompt.messages) n += static_cast<std::int64_t>(char_count(m.content));
  return n;
}

namespace {

Usage usage_of(std::int64_t prompt_chars, const std::string& reply) {
  Usage u;
  u.input_tokens = prompt_chars;
  u.output_tokens = static_cast<std::int64_t>(char_count(reply));
  return u;
}

}  // namespace

Usage estimated_usage(const Prompt& prompt, const std::string& reply) {
  return usage_of(prompt_chars(prompt), reply);
}

// base_ and parser_ read decision_, not the moved-from parameter, so decision_ must stay declared
// before them.
Attempt::Attempt(RouteDecision decision, const RouteInput& input, const Prompt& prompt)
    : decision_(std::move(decision)),
      base_(record_of(decision_, input)),
      prompt_chars_(prompt_chars(prompt)),
      parser_(protocol_of(decision_)) {}

StreamUpdate Attempt::feed(std::string_view chunk) {
  auto update = parser_.feed(chunk);
  text_ += update.text;
  if (update.usage) reported_usage_ = true;
  return update;
}

RouteRecord Attempt::finish(bool success, const std::string& error, std::int64_t group_id,
                            const std::string& group_name, std::int64_t user_id) const {
  RouteRecord r = base_;
  r.group_id = group_id;
  r.group_name = group_name;
  r.user_id = user_id;
  r.success = success;
  r.error = error;
  r.response_time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started_)
                           .count();
  // A call that produced nothing is taken to have cost nothing.
  if (reported_usage_) {
    r.usage = parser_.usage();
    r.usage_reported = true;
  } else if (!text_.empty()) {
    // One character counts as one token: a 300-character prompt with a 50-character reply gives
    // 300 input and 50 output.
    r.usage = usage_of(prompt_chars_, text_);
  }
  r.cost_yuan = PriceTable::builtin().cost_yuan(r.provider, r.model, r.usage);
  return r;
}

}  // namespace orvanta::agents
