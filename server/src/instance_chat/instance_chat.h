// POST /api/instances/{id}/chat: one chat-completions exchange with one of
// the caller's own instances, relayed by the platform with the instance's
// token (which the caller never sees). The route is in endpoints.cpp; the
// exchange's checks, failure details and records in instance_chat/exchange.h.
//
// Body: `body`, the chat-completions request (passed on as it is, image
// parts included, but always asking for an answer that is not streamed), and
// `headers`, extra request headers for the instance; only x-openclaw-model is
// allowed (400 for any other name or a value that is not a plain text).
// A 2xx answer of the instance is passed back as it came. Any other outcome
// answers 502 (504 when the instance took too long) with a `detail` in
// Chinese that never repeats the instance's token.
//
// A user at the monthly budget gets 409 {"detail","code":"user_budget_reached"}
// before any call (budget/budget.h); the stored reply carries `usage` when
// the instance reported its tokens.
//
// Limits: 120 s for the whole call, a request body of at most
// kInstanceChatBodyLimit (pasted images travel inside it) and an answer of at
// most the same size.
//
// Every call appends the user's message (and the reply, when there is one)
// to the instance's message log and stores a routing record: route
// "openclaw", reason "实例直连对话", member type "instance". The relay is
// the log's one writer for exchanges; calls that overlap each add their own
// exchange. The user's message is the optional body field `user_text` (the
// text as the user typed it, without the prefixes and attachment blocks sent
// to the instance), or else the text of the last user turn.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvanta {

class App;

constexpr std::size_t kInstanceChatBodyLimit = 20 * 1024 * 1024;

void install_instance_chat(App& app);

// The request body limit of `target`: kInstanceChatBodyLimit for the chat
// path, `fallback` for every other.
std::size_t request_body_limit(std::string_view target, std::size_t fallback);

}  // namespace orvanta
