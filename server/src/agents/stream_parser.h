// Readers of the upstream event streams, fed with chunks split anywhere.
//
// SseDecoder splits server-sent events into (event, data) pairs: lines end in
// LF, CR LF or CR (also when the CR ends one chunk and the LF starts the
// next), "data:" lines of one event are joined with LF, comment lines are
// skipped, a blank line ends the event.
//
// StreamParser reads the events of one protocol into text deltas, token usage
// and errors:
//   openai     `data: {...}` chunks with choices[0].delta.content, a `usage`
//              object, an `error` object; `data: [DONE]` ends the stream
//   anthropic  content_block_delta (text_delta), message_start and
//              message_delta usage, error; message_stop ends the stream
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/upstream.h"

namespace orvanta::agents {

struct SseEvent {
  std::string event;  // empty: the default "message"
  std::string data;
};

class SseDecoder {
 public:
  // A line longer than this is an error (the stream is not one of events).
  static constexpr std::size_t kMaxLine = 1 << 20;

  // The events completed by this chunk. Throws std::length_error past kMaxLine.
  std::vector<SseEvent> feed(std::string_view chunk);

 private:
  void line(std::string_view text, std::vector<SseEvent>& out);

  std::string pending_;  // an unfinished line
  bool after_cr_ = false;
  SseEvent event_;
  bool has_data_ = false;
};

struct Usage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

struct StreamUpdate {
  std::string text;                  // new reply text (may be empty)
  std::optional<Usage> usage;        // set when the stream reported usage
  std::optional<std::string> error;  // the upstream reported a failure
  bool done = false;                 // the stream's end marker arrived
};

class StreamParser {
 public:
  explicit StreamParser(Protocol protocol) : protocol_(protocol) {}

  // Everything this chunk completed, merged. After an error or the end
  // marker, further input is ignored.
  StreamUpdate feed(std::string_view chunk);

  bool done() const { return done_; }
  const Usage& usage() const { return usage_; }

 private:
  void apply(const SseEvent& event, StreamUpdate& out);

  Protocol protocol_;
  SseDecoder decoder_;
  Usage usage_;
  bool done_ = false;
};

// The reason of a refused upstream call (status outside 2xx), in Simplified
// Chinese, with the upstream's own error message when its body carries one.
std::string upstream_failure(unsigned status, std::string_view body);

}  // namespace orvanta::agents
