/*
 * Registers the two group chat routes, both asynchronous and both requiring the kGroupsWrite
 * permission. Each handler reads the HTTP request into one immutable ChatRequest and hands it,
 * with the responder, to the runner that asks the members in turn or in parallel.
 */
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
  app.router.post_async("/api/chat/groups/{groupId}/chat/stream", Access::need(perm::kGroupsWrite),
                        [&app](Request& req, Responder res) {
                          // Input that read_chat_request rejects throws here, before any member is
                          // asked.
                          chat::run_turns(std::make_shared<const chat::ChatRequest>(
                                              chat::read_chat_request(app, req)),
                                          std::move(res));
                        });
  app.router.post_async(
      "/api/chat/groups/{groupId}/chat", Access::need(perm::kGroupsWrite),
      [&app](Request& req, Responder res) {
        chat::run_free(std::make_shared<const chat::ChatRequest>(chat::read_chat_request(app, req)),
                       std::move(res));
      });
}

}  // namespace orvanta
