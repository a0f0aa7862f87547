/*
 * Relays a chat request from a signed-in caller to one of their instances and sends the answer
 * back. relay_chat checks the request, looks up the instance, reserves budget and starts an
 * asynchronous outbound call; the handler returns while that call is still running. What the later
 * steps need travels in an Exchange, filled in piece by piece and then copied into the completion
 * handler. There relayed has the exchange recorded before it builds the client's response.
 */
#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app.h"
#include "budget/store.h"
#include "instance_chat/exchange.h"
#include "instance_chat/instance_chat.h"
#include "instances/instances.h"
#include "modules.h"
#include "outbound/client.h"
#include "permissions/catalogue.h"
#include "probe/address.h"
#include "probe/diagnosis.h"

namespace orvanta {

using instance_chat::Exchange;

namespace {

constexpr std::chrono::seconds kCallLimit{120};

// The chat-completions request of the body, always asking for a whole answer;
// fills in the model and the user's message of `ex`.
json::object read_body(const http::Fields& f, Exchange& ex) {
  const auto* body = f.opt_object("body");
  if (!body) throw http::bad_request("缺少对话请求 body");
  const auto* messages = body->if_contains("messages");
  if (!messages || !messages->is_array() || messages->as_array().empty()) {
    throw http::bad_request("body.messages 需要至少一条消息");
  }
  json::object upstream = *body;
  upstream["stream"] = false;  // the relay answers whole replies only
  // A model already set by the x-openclaw-model header wins over body.model. The result is only
  // for the records: with neither present "openclaw" is recorded, but no model is added to the
  // forwarded body.
  if (ex.model.empty()) {
    const auto* model = body->if_contains("model");
    ex.model = model && model->is_string() ? std::string(model->as_string()) : "openclaw";
  }
  // user_text replaces the last user message in the log only; the instance still gets the messages
  // as they came.
  const auto typed = f.opt_string("user_text");
  ex.user_message = typed ? *typed : instance_chat::last_user_text(messages->as_array());
  return upstream;
}

// The address of the caller's instance {id}; fills in the instance of `ex`.
probe::InstanceAddress instance_of(App& app, const Request& req, Exchange& ex) {
  // The lookup goes by ex.owner, so the caller has to set that first.
  const auto record_of =
      app.db.run([&](db::Connection& c) { return find_instance(c, ex.owner, req.id_param()); });
  if (!record_of) throw http::not_found("实例不存在");
  const auto& inst = *record_of;
  auto text_of = [&inst](const char* key) {
    const auto* v = inst.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  // id and port have to be present and numeric, since at() and the conversions throw otherwise;
  // the text fields may be missing and then count as empty.
  ex.instance = inst.at("id").as_int64();
  ex.instance_name = text_of("name");
  const auto address = probe::instance_address(text_of("connection_mode"), text_of("host"),
                                               inst.at("port").to_number<std::int64_t>(),
                                               text_of("instance_url"), text_of("token"));
  if (!address) throw http::conflict("实例没有可用的地址，请先在实例设置中填写地址");
  // Kept so that the token can be masked in error texts later.
  ex.token = address->token;
  return *address;
}

// The instance's answer as it came, with the reply's tokens and cost beside the
// instance's own keys (`reply_usage`), when the answer is a JSON object.
std::string with_reply_usage(std::string body, const std::optional<json::object>& usage) {
  if (!usage) return body;
  boost::system::error_code ec;
  // A body that does not parse as a JSON object goes back untouched; otherwise it is serialized
  // anew, and a reply_usage key of the instance's own is overwritten.
  auto parsed = json::parse(body, ec);
  if (ec || !parsed.is_object()) return body;
  parsed.as_object()["reply_usage"] = *usage;
  return json::serialize(parsed);
}

// The answer to the client once the instance has answered (or failed to).
Response relayed(App& app, const Exchange& ex, outbound::Response answer) {
  // Runs for failed calls too, since it also settles the reservation, and before the body is moved
  // out below, since it reads the reply from it.
  const auto usage = instance_chat::record(app, ex, answer);
  if (!instance_chat::succeeded(answer)) {
    const auto failed = instance_chat::failure_of(answer, ex.token);
    return Response::error(failed.status, failed.detail);
  }
  Response out;
  out.status = answer.status;
  out.body = with_reply_usage(std::move(answer.body), usage);
  if (auto type = answer.header("content-type"); !type.empty()) out.content_type = type;
  return out;
}

void relay_chat(App& app, const std::shared_ptr<instance_chat::LogTimes>& times, Request& req,
                http::Responder res) {
  const auto f = req.fields();
  Exchange ex;
  // Goes before read_body, which looks at ex.model to see whether a header has named the model.
  auto headers = instance_chat::checked_headers(f, ex.model);
  const auto upstream = read_body(f, ex);
  ex.owner = req.auth().id;
  const auto address = instance_of(app, req, ex);
  // Comes after the checks that can throw, so that a bad request or an unknown instance does not
  // leave a reservation behind.
  const auto reserved = budget::reserve(app.db, {0, ex.owner, false}, app.clock.now_ms());
  if (reserved.refusal) {
    return res.send(Response::json(
        json::object{{"detail", reserved.refusal->detail}, {"code", reserved.refusal->code}}, 409));
  }
  ex.reservation = reserved.id;
  ex.times = times;
  ex.started_ms = times->next(app.clock.now_ms());

  auto request = probe::instance_request(address, "POST", address.base_path + "/chat/completions",
                                         json::serialize(upstream));
  for (auto& h : headers) request.headers.push_back(std::move(h));
  // Because streaming is off, an instance may stay silent until its whole reply is ready; the idle
  // limit is therefore as long as the total one.
  request.limits.idle = kCallLimit;
  request.limits.total = kCallLimit;
  request.limits.max_body = kInstanceChatBodyLimit;
  outbound::Handlers handlers;
  // ex is copied here, so every field has to be filled in by now.
  handlers.on_done = [&app, res, ex](outbound::Response answer) {
    res.answer([&] { return relayed(app, ex, std::move(answer)); });
  };
  auto call = outbound::start(app.io().get_executor(), std::move(request), std::move(handlers));
  // A client that goes away cancels the outbound call.
  res.on_disconnect([call] { call->cancel(); });
}

}  // namespace

// Works on the raw target and so repeats the shape of the route in install_instance_chat; the two
// have to change together. "/api/instances/7/chat?x=1" loses its query and leaves "7" between
// prefix and suffix, which gives the chat limit. "/api/instances/7/x/chat" leaves "7/x" and gets
// the fallback.
std::size_t request_body_limit(std::string_view target, std::size_t fallback) {
  constexpr std::string_view prefix = "/api/instances/", suffix = "/chat";
  const auto path = target.substr(0, target.find('?'));
  // Strictly longer than both together: "/api/instances//chat" is exactly 15 + 5 characters and
  // has no id.
  const bool chat =
      path.size() > prefix.size() + suffix.size() && path.starts_with(prefix) &&
      path.ends_with(suffix) &&
      path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()).find('/') ==
          std::string_view::npos;
  return chat ? kInstanceChatBodyLimit : fallback;
}

void install_instance_chat(App& app) {
  // One LogTimes serves all calls of this route; the handler and each Exchange share its
  // ownership.
  auto times = std::make_shared<instance_chat::LogTimes>();
  app.router.post_async("/api/instances/{id}/chat", Access::need(perm::kInstancesWrite),
                        [&app, times](Request& req, http::Responder res) {
                          relay_chat(app, times, req, std::move(res));
                        });
}

}  // namespace orvanta
