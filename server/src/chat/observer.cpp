#include "chat/observer.h"

#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include "chat/chat_request.h"

namespace orvanta::chat {

namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::map<const App*, std::vector<ReplyObserver>>& registry() {
  static std::map<const App*, std::vector<ReplyObserver>> r;
  return r;
}

}  // namespace

void observe_replies(App& app, ReplyObserver observer) {
  std::lock_guard lock(registry_mutex());
  registry()[&app].push_back(std::move(observer));
}

void notify_reply(const ChatRequest& request, const std::string& member_id,
                  const std::string& text) {
  if (request.group_id <= 0) return;
  std::vector<ReplyObserver> observers;
  {
    std::lock_guard lock(registry_mutex());
    if (auto it = registry().find(request.app); it != registry().end()) observers = it->second;
  }
  const MemberReply reply{request.group_id, request.user.id, member_id, request.message, text};
  for (const auto& observer : observers) {
    try {
      observer(reply);
    } catch (const std::exception& e) {
      std::cerr << "[chat] 回复观察者出错: " << e.what() << std::endl;
    }
  }
}

}  // namespace orvanta::chat
