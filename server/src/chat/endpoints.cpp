#include "app.h"
#include "chat/chat.h"
#include "chat/request.h"
#include "chat/runners.h"
#include "permissions/catalogue.h"

namespace orvanta {

void install_chat(App& app) {
  using http::Access;
  using http::Request;
  using http::Responder;
  app.router.post_async(
      "/api/chat/groups/{groupId}/chat/stream", Access::need(perm::kGroupsWrite),
      [&app](Request& req, Responder res) {
        const auto mode = req.fields().opt_string("mode").value_or("turn-based");
        if (mode != "free" && mode != "turn-based") {
          throw http::bad_request("mode 只能是 free 或 turn-based");
        }
        auto request = std::make_shared<const chat::ChatRequest>(chat::read_chat_request(app, req));
        if (mode == "free") return chat::run_free_streamed(request, std::move(res));
        chat::run_turns(request, std::move(res));
      });
  app.router.post_async(
      "/api/chat/groups/{groupId}/chat", Access::need(perm::kGroupsWrite),
      [&app](Request& req, Responder res) {
        chat::run_free(std::make_shared<const chat::ChatRequest>(chat::read_chat_request(app, req)),
                       std::move(res));
      });
}

}  // namespace orvanta
