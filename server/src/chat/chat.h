// Group chat: the agents of a group answer the user's message.
//
//   POST /api/chat/groups/{groupId}/chat/stream   turn-based, streamed
//                                                 (free, streamed: `mode` "free")
//   POST /api/chat/groups/{groupId}/chat          free, one answer
//
// Body: `message` (non-blank text) and `member_ids` (texts naming members of
// the group, in the order they are to answer; a member may appear twice).
// Optional `retry_of`: the id of a stored reply that one member (the only id
// in `member_ids`) is to give again; the member sees the conversation as it
// stood when that reply was first asked for (400 when no such message).
// Only the group's owner may call them (404 for anybody else's group).
// One user has at most 16 requests of either endpoint in progress at once
// (until the last member call and its upstream connection are over); one
// more answers 429 {"detail": "进行中的对话请求过多（每位用户最多 16 个），请等回复结束后再试"}.
//
// Turn-based: the members answer one after another; each sees the replies
// given before it in this turn. The answer is a chunked text/event-stream,
// written as the upstream produces it. Every event is two lines and a blank:
//
//   event: member_start   data: {"member_id","member_name","role_icon","message_id"}
//   event: content        data: {"member_id","chunk"}         one per text delta
//   event: member_done    data: {"member_id","full_content","message_id","usage"}
//   event: error          data: {"member_id","error"}         reason in Chinese
//
// `message_id` is the id the client stores the reply under (for `retry_of`,
// that id); `usage` ({"input_tokens","output_tokens","cost_yuan","estimated"},
// absent when only a gateway that reports no usage answered) is also set on
// that stored message by the server (chat/reply_usage.h).
//
// Free: the members are asked in parallel (at most --chat-concurrency at a
// time) and the answer is {"responses":[{member_id, member_name, role_icon,
// content, message_id, usage}]} in the order asked; a failed member's content
// starts with "❌".
// The stream endpoint with the body key `mode` "free" asks them the same way
// and streams their events as they happen: each member's events in order, the
// members' interleaved, each member opened by its member_start (in the order
// asked, as the calls begin). Any other `mode` than "free" and "turn-based"
// is refused (400).
//
// Budgets (budget/budget.h): a group at its limit, or a user at the monthly
// one, answers 409 {"detail","code"} before any member is asked; the body key
// `over_budget` true goes past the group's limit (never the user's). A member
// call that would start past a limit ends with the limit's text as its error.
//
// Each member's call is routed (agents/routing.h), falls back to the other
// route once when it fails before any content, and leaves a route record per
// attempt (agents/agent_call.h). Live pushes to the group's connections surround
// each reply. The replies are not stored here: the client appends them.
#pragma once

namespace orvanta {

class App;

void install_chat(App& app);

}  // namespace orvanta
