// The ways a chat request is answered (see chat.h): turn by turn as a
// stream, or all members at once, in one answer or as a stream. Both return at once; the
// answer is written through the responder as the members reply, and a client
// that goes away cancels the member calls still running and starts no more.
#pragma once

#include <memory>

#include "chat/chat_request.h"
#include "http/responder.h"

namespace orvanta::chat {

// The reason a member's call ends with when the client left: the user pressed
// stop (the client then closes its request) or the window went away.
inline constexpr const char* kClientGone = "已停止（客户端已断开）";
// The error a streamed reply ends with when the server stops.
inline constexpr const char* kServerStopping = "服务器正在停止";

void run_turns(std::shared_ptr<const ChatRequest> request, http::Responder res);
void run_free(std::shared_ptr<const ChatRequest> request, http::Responder res);
// All members at once as in run_free, each reply streamed as it grows, the
// members' events interleaved in the stream of run_turns.
void run_free_streamed(std::shared_ptr<const ChatRequest> request, http::Responder res);

}  // namespace orvanta::chat
