// The cost side of a chat request: the budget check before any member is
// asked, the id of each member's reply message, and the tokens and cost a
// finished reply carries into its stream event and its stored message.
#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>

#include "agents/agent_call.h"
#include "budget/store.h"
#include "chat/chat_request.h"

namespace orvanta::chat {

// The group's or the user's limit refuses the request before any call
// (the group's only without `over_budget`).
std::optional<budget::Refusal> budget_refusal(const ChatRequest& request);

// The id the member's reply message is to be stored under: the reply asked
// again, else a new one.
std::string reply_message_id(const ChatRequest& request);

// Adds the outcome's `usage` to an event's data and keeps it for the stored
// reply `message_id` (set there now, or when the message is first written).
void add_usage(const ChatRequest& request, const std::string& message_id,
               const agents::CallOutcome& outcome, boost::json::object& data);

}  // namespace orvanta::chat
