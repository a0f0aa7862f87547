// Replies that members give through the chat endpoints, for modules that act
// on what a member said (the workflow takes a stage's output from them).
//
//   app.on_reply.push_back([](const chat::MemberReply& r) { ... });
//
// Observers (App::on_reply) run on a server thread after the member's reply
// is complete and has been sent on; they must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvanta::chat {

struct ChatRequest;

struct MemberReply {
  std::int64_t group_id = 0;
  std::int64_t user_id = 0;
  std::string member_id;
  std::string message;  // the user's message the member answered
  std::string text;     // the member's whole reply
};

using ReplyObserver = std::function<void(const MemberReply&)>;

// Tells the observers of the request's App about a member's successful reply.
void notify_reply(const ChatRequest& request, const std::string& member_id,
                  const std::string& text);

}  // namespace orvanta::chat
