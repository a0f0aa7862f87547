// The prompt a group member receives: a system text that tells it who it is
// and which group it works in, the group's latest messages within a budget of
// characters, the replies other members gave earlier in the same turn, then
// the new message (with its images) last.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace orvanta::agents {

inline constexpr std::size_t kHistoryBudgetChars = 12000;
// The text a reply's placeholder holds until the reply is stored.
inline constexpr std::string_view kThinking = "💭 正在思考...";

struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
};

struct Prompt {
  std::string system;
  std::vector<ChatMessage> messages;  // oldest first; the new message last
  std::vector<std::string> images;    // data: or http(s) addresses, sent with the new message
};

struct TurnReply {
  std::string sender;  // member name
  std::string content;
};

struct PromptInput {
  const boost::json::object* member = nullptr;  // the GroupMemberRecord answering
  const boost::json::object* group = nullptr;   // name, description, members
  const boost::json::array* history = nullptr;  // stored messages, oldest first; may be null
  std::string message;                          // the outgoing text of the user
  std::vector<std::string> images;
  std::vector<TurnReply> turn_replies;  // earlier replies of this turn, in order
  std::size_t budget_chars = kHistoryBudgetChars;
};

// Builds the prompt. History messages count against the budget (in
// characters, as sent, with their sender's name), newest first; the first one
// that does not fit ends the history, so it never has gaps. Thinking
// placeholders are left out, and so is the stored copy of the new message
// when it is the newest message (the client stores it before asking).
Prompt build_prompt(const PromptInput& in);

using text::char_count;

// The images of a message's attachments of type "image" (`base64`, else `url`).
std::vector<std::string> attachment_images(const boost::json::array& attachments);

}  // namespace orvanta::agents
