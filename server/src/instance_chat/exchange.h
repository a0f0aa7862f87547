// One exchange of POST /api/instances/{id}/chat (instance_chat/instance_chat.h):
// the body's extra headers, the user's message, the detail of a failed call
// and the message log and routing record of a finished one.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/request.h"
#include "outbound/client.h"

namespace orvanta {
class App;
}

namespace orvanta::instance_chat {

// Times written into instance logs: the clock's time, but always later than
// the one taken before, so that the turns of exchanges that overlap within one
// millisecond keep the order in which they happened (a log orders by time).
class LogTimes {
 public:
  std::int64_t next(std::int64_t now_ms) {
    std::lock_guard lock(mutex_);
    last_ = now_ms > last_ ? now_ms : last_ + 1;
    return last_;
  }

 private:
  std::mutex mutex_;
  std::int64_t last_ = 0;
};

struct Exchange {
  std::int64_t owner = 0;
  std::int64_t instance = 0;
  std::string instance_name;
  std::string token;
  std::string model;            // the model the instance is asked for
  std::string user_message;     // text of the last user turn
  std::int64_t started_ms = 0;  // also the user turn's time in the log
  std::shared_ptr<LogTimes> times;
  std::int64_t reservation = 0;  // the call's place in the owner's budget (budget/store.h)
};

// The extra headers of the body: x-openclaw-model only, with a plain text
// value, which is also the model asked for (400 otherwise).
outbound::HeaderList checked_headers(const http::Fields& f, std::string& model);

// The text of the last user turn of a chat-completions message list.
std::string last_user_text(const boost::json::array& messages);

struct Failed {
  unsigned status = 502;
  std::string detail;
};
// Status and detail for an instance call that did not succeed; the detail
// never holds `token`.
Failed failure_of(const outbound::Response& answer, const std::string& token);
bool succeeded(const outbound::Response& answer);

// Message log and routing record of one finished call; the reply carries the
// tokens and cost the instance reported (`usage`), and the call's budget
// reservation is settled. Returns that `usage`, or nothing when the call
// failed or the instance reported none.
std::optional<boost::json::object> record(App& app, const Exchange& ex,
                                          const outbound::Response& answer);

}  // namespace orvanta::instance_chat
