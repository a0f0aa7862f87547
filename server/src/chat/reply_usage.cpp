/*
 * Connects chat replies to the budget store: the check before a run, the message ids, and the
 * usage kept after a reply.
 */
#include "chat/reply_usage.h"

#include <atomic>
#include <iostream>

#include "app.h"

namespace orvanta::chat {

std::optional<budget::Refusal> budget_refusal(const ChatRequest& r) {
  const budget::Scope scope{r.group->id, r.user.id, r.over_budget};
  return r.app->db.run(
      [&](db::Connection& c) { return budget::check(c, scope, r.app->clock.now_ms()); });
}

std::string reply_message_id(const ChatRequest& r) {
  if (!r.retry_of.empty()) return r.retry_of;
  // Shared by all requests, so two ids made for a group in the same millisecond still differ in
  // their last number.
  static std::atomic<std::uint64_t> counter{0};
  return "reply-" + std::to_string(r.group->id) + "-" + std::to_string(r.app->clock.now_ms()) +
         "-" + std::to_string(++counter);
}

void add_usage(const ChatRequest& r, const std::string& message_id,
               const agents::CallOutcome& outcome, boost::json::object& data) {
  data["message_id"] = message_id;
  if (!outcome.usage) return;
  data["usage"] = *outcome.usage;
  try {
    r.app->db.transaction([&](db::Connection& c) {
      budget::keep_reply_usage(c, r.group->id, message_id, *outcome.usage, r.app->clock.now_ms());
    });
  } catch (const std::exception& e) {
    // Only logged: the reply is already complete, and its event goes out with the usage even if
    // storing it failed.
    std::cerr << "[chat] 回复用量保存失败: " << e.what() << std::endl;
  }
}

}  // namespace orvanta::chat
