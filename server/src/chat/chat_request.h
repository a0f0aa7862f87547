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

#include "agents/agent_call.h"
#include "http/request.h"

namespace orvanta {
class App;
}

namespace orvanta::chat {

agents::CallLimits limits_of(const App& app);

struct ChatRequest {
  App* app = nullptr;
  http::AuthUser user;
  // The group asked in: its id, name, record and stored messages.
  std::shared_ptr<const agents::GroupPart> group;
  std::vector<boost::json::object> members;  // the members asked, in order
  std::string message;
  std::vector<std::string> images;  // of the newest stored user message
  agents::CallLimits limits;
  std::size_t concurrency = 4;
  // The caller's place among its chat requests in progress (UserSlots): held
  // by the request, so by every member call and its upstream connection, and
  // given up once the last of them is over.
  std::shared_ptr<const void> slot;
  bool over_budget = false;  // body `over_budget`: go on past the group's limit
  std::string retry_of;      // the reply asked again, if any
};

// Reads the request of either endpoint: 404 for a group the caller does not
// own, 400 for a blank message, a missing or malformed `member_ids`, or an id
// that names no member of the group.
ChatRequest read_chat_request(App& app, const http::Request& req);

// The call of the member at `index` in request.members, after the replies
// `earlier` of the same turn; it pushes the member's typing and status live.
std::shared_ptr<const agents::AgentRequest> agent_request(const ChatRequest& request,
                                                          std::size_t index,
                                                          std::vector<agents::TurnReply> earlier);

// One event of the reply stream: "event: NAME\ndata: {json}\n\n".
std::string stream_event(std::string_view name, const boost::json::object& data);

}  // namespace orvanta::chat
