// One upstream call of a group member, from its routing decision to its
// route record: the chat endpoints build the request, feed the answer's body
// chunks in, forward the text and, at the end, write the record.
//
//   agents::Attempt attempt(decision, input, prompt);
//   send(attempt.request(prompt));            // UpstreamError: do not send
//   on body chunk:  auto u = attempt.feed(chunk);  emit u.text; stop on u.error
//   on the end:     write_route_record(c, attempt.finish(ok, error, group, user), now)
//   on failure:     if (!attempt.has_content())
//                     if (auto next = attempt.decision().fallback(error)) retry with *next
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "agents/prompt.h"
#include "agents/route_log.h"
#include "agents/routing.h"
#include "agents/stream_parser.h"
#include "agents/upstream.h"

namespace orvanta::agents {

class Attempt {
 public:
  // Keeps only the prompt's size (for the token estimate), not its text.
  Attempt(RouteDecision decision, const RouteInput& input, const Prompt& prompt);

  const RouteDecision& decision() const { return decision_; }
  // The request to send `prompt` (the one given at construction; throws
  // UpstreamError, see upstream.h).
  UpstreamRequest request(const Prompt& prompt) const {
    return build_upstream_request(decision_, prompt);
  }

  // Reads a chunk of the answer's body (status 2xx).
  StreamUpdate feed(std::string_view chunk);
  // Some reply text arrived: a failure from now on is not retried elsewhere.
  bool has_content() const { return !text_.empty(); }
  const std::string& text() const { return text_; }

  // The record of this attempt: time since construction, outcome, tokens
  // (reported by the stream, else estimated from the characters sent and
  // received; none when no text came) and their cost by the built-in price
  // table.
  RouteRecord finish(bool success, const std::string& error, std::int64_t group_id,
                     const std::string& group_name, std::int64_t user_id) const;

 private:
  RouteDecision decision_;
  RouteRecord base_;
  std::int64_t prompt_chars_ = 0;
  StreamParser parser_;
  std::string text_;
  bool reported_usage_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Tokens estimated from characters: every prompt text, and the reply.
Usage estimated_usage(const Prompt& prompt, const std::string& reply);
std::int64_t prompt_chars(const Prompt& prompt);

}  // namespace orvanta::agents
