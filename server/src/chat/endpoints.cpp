/*
 * Takes each chat request from HTTP to the runner that answers it. A request takes one of its
 * user's places, is read and checked, and then has to pass the budget check; after that the runner
 * owns both the request and the responder. The two routes share one UserSlots, so a user's places
 * are counted over both together.
 */
#include "app.h"
#include "chat/chat.h"
#include "chat/chat_request.h"
#include "chat/reply_usage.h"
#include "chat/runners.h"
#include "chat/user_slots.h"
#include "permissions/catalogue.h"

namespace orvanta {

namespace {

std::shared_ptr<const chat::ChatRequest> read_request(App& app, http::Request& req,
                                                      chat::UserSlots& slots) {
  // Taken before the request is read, so a user with no place left is refused without that work.
  // If read_chat_request throws, `slot` goes out of scope and the place is free again.
  auto slot = slots.take(req.auth().id);
  if (!slot) {
    throw http::too_many("进行中的对话请求过多（每位用户最多 " +
                         std::to_string(app.options.chat_requests_per_user) +
                         " 个），请等回复结束后再试");
  }
  auto request = chat::read_chat_request(app, req);
  // Set here because the runners get the request as const.
  request.slot = std::move(slot);
  return std::make_shared<const chat::ChatRequest>(std::move(request));
}

// 409 {"detail", "code"} for a request the group's or the user's limit
// refuses before any member is asked.
bool refused_for_budget(const chat::ChatRequest& request, const http::Responder& res) {
  const auto refusal = chat::budget_refusal(request);
  if (!refusal) return false;
  res.send(http::Response::json(
      boost::json::object{{"detail", refusal->detail}, {"code", refusal->code}}, 409));
  return true;
}

}  // namespace

void install_chat(App& app) {
  using http::Access;
  using http::Request;
  using http::Responder;
  auto slots = std::make_shared<chat::UserSlots>(
      static_cast<std::size_t>(app.options.chat_requests_per_user));
  app.router.post_async("/api/chat/groups/{groupId}/chat/stream", Access::need(perm::kGroupsWrite),
                        [&app, slots](Request& req, Responder res) {
                          // Without `mode` the turn-based run is used. A wrong mode is refused
                          // before a place is taken.
                          const auto mode = req.fields().opt_string("mode").value_or("turn-based");
                          if (mode != "free" && mode != "turn-based") {
                            throw http::bad_request("mode 只能是 free 或 turn-based");
                          }
                          auto request = read_request(app, req, *slots);
                          // On a refusal `request` is dropped by this return, and its place with
                          // it.
                          if (refused_for_budget(*request, res)) return;
                          if (mode == "free") {
                            return chat::run_free_streamed(std::move(request), std::move(res));
                          }
                          chat::run_turns(std::move(request), std::move(res));
                        });
  app.router.post_async("/api/chat/groups/{groupId}/chat", Access::need(perm::kGroupsWrite),
                        [&app, slots](Request& req, Responder res) {
                          auto request = read_request(app, req, *slots);
                          if (refused_for_budget(*request, res)) return;
                          chat::run_free(std::move(request), std::move(res));
                        });
}

}  // namespace orvanta
