// Scripted, role-aware replies of the demo agent gateway.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::gateway {

// The role of a request whose system prompt asks for a team plan as JSON (it
// names the key "task_breakdown"): the answer is such a plan.
inline constexpr std::string_view kTeamPlanner = "团队组建顾问";

// The role a system prompt gives the agent itself ("你是…"), as one of the
// scripted role names ("产品经理", "前端开发", ...), or kTeamPlanner. The group
// section the platform appends (its member list names every member's role) is
// not read. Empty when the prompt names none of them.
std::string detect_role(std::string_view system_prompt);

// The scripted role a role name plays ("前端开发" plays "前端工程师"); the
// name itself when it has no other.
std::string_view script_role(std::string_view role);

// The scripted answer of an agent playing `role` (empty: a general assistant)
// to the user's latest message. Deterministic for the same inputs.
std::string scripted_reply(std::string_view role, std::string_view user_message);

// Messages that ask for a workflow stage's output start with this mark; the
// scripted answer is then that stage's document (stage_replies.cpp).
inline constexpr std::string_view kStageMark = "【项目工作流 · ";

// The document an agent playing `role` writes for a workflow stage: a title,
// one section per 「heading」 the request's first line names, and what the
// role adds (a Mermaid diagram for designers, a code block for developers).
std::string stage_reply(std::string_view role, std::string_view request);

// Splits a text into pieces of at most `max_chars` UTF-8 characters without
// cutting a character apart; used for streamed answers.
std::vector<std::string> split_utf8(std::string_view text, std::size_t max_chars);

}  // namespace orvanta::gateway
