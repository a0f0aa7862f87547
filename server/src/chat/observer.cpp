/*
 * Passes a member's reply to the App's observers in turn, on the caller's thread; calls without a
 * group or an App are skipped.
 */
#include "chat/observer.h"

#include <iostream>

#include "app.h"
#include "chat/chat_request.h"

namespace orvanta::chat {

void notify_reply(const ChatRequest& request, const std::string& member_id,
                  const std::string& text) {
  const auto group_id = request.group ? request.group->id : 0;
  if (group_id <= 0 || request.app == nullptr) return;
  const MemberReply reply{group_id, request.user.id, member_id, request.message, text};
  for (const auto& observer : request.app->on_reply) {
    // Caught for each observer, so one that throws does not keep the reply from the next.
    try {
      observer(reply);
    } catch (const std::exception& e) {
      std::cerr << "[chat] 回复观察者出错: " << e.what() << std::endl;
    }
  }
}

}  // namespace orvanta::chat
