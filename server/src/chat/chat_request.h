// One chat request as the runners see it: the group, the members asked, the
// message with its images and the limits of each member's call, read and
// checked once when the request arrives.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/prompt.h"
#include "http/request.h"

namespace orvanta {
class App;
}

namespace orvanta::chat {

// Limits of one member's upstream call.
struct CallLimits {
  std::chrono::milliseconds connect{10000};  // to open the connection (and TLS)
  std::chrono::milliseconds idle{60000};     // between two pieces of the answer
  std::chrono::milliseconds total{300000};   // the whole reply, fallback included
  std::size_t reply_cap = 256 * 1024;        // bytes of reply text
};

CallLimits limits_of(const App& app);

struct ChatRequest {
  App* app = nullptr;
  http::AuthUser user;
  // 0: a call outside any group's chat (nobody is told of it live).
  std::int64_t group_id = 0;
  std::string group_name;
  boost::json::object group;                 // name, description, members (messages moved out)
  boost::json::array history;                // the group's stored messages, oldest first
  std::vector<boost::json::object> members;  // the members asked, in order
  std::string message;
  std::vector<std::string> images;  // of the newest stored user message
  CallLimits limits;
  std::size_t concurrency = 4;
  // false: the caller pushes the member's typing and status itself.
  bool push_live = true;
  // Set: every member is sent this prompt instead of the group conversation.
  std::optional<agents::Prompt> prompt;
  // The caller's place among its chat requests in progress (UserSlots): held
  // by the request, so by every member call and its upstream connection, and
  // given up once the last of them is over.
  std::shared_ptr<const void> slot;
};

// Reads the request of either endpoint: 404 for a group the caller does not
// own, 400 for a blank message, a missing or malformed `member_ids`, or an id
// that names no member of the group.
ChatRequest read_chat_request(App& app, const http::Request& req);

// One event of the reply stream: "event: NAME\ndata: {json}\n\n".
std::string stream_event(std::string_view name, const boost::json::object& data);

}  // namespace orvanta::chat
