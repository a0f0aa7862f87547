/*
 * Passes one HTTP call on to an instance and its answer back to the caller. The outbound client
 * drives three handlers that share one Relayed: the head decides between streaming and collecting,
 * the chunks follow that choice, and the end either closes the stream or sends the collected
 * answer. A caller that disconnects cancels the outbound call.
 */
#include "platform_instances/relay.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/json.hpp>
#include <memory>

#include "app.h"
#include "outbound/client.h"
#include "probe/diagnosis.h"

namespace orvanta {

namespace {

constexpr std::chrono::seconds kSilenceLimit{30};
constexpr std::chrono::minutes kCallLimit{5};

// What the handlers of one call share; touched on the call's strand only.
struct Relayed {
  bool streaming = false;
  std::string body;  // the whole answer when it is not streamed
};

// The blank line at the end closes the server-sent event; without it the caller's parser would
// keep waiting for more fields.
std::string cut_short_event(const std::string& reason) {
  const boost::json::object error{
      {"error", {{"message", "实例应答中断：" + reason}, {"type", "upstream_error"}}}};
  return "data: " + boost::json::serialize(error) + "\n\n";
}

}  // namespace

void relay_to_instance(App& app, const http::Responder& res, const probe::InstanceAddress& address,
                       const std::string& method, const std::string& target,
                       const std::string& body) {
  auto request = probe::instance_request(address, method, target, body);
  request.limits.idle = kSilenceLimit;
  request.limits.total = kCallLimit;
  // Shared by the handlers, which run after this function has returned.
  auto relayed = std::make_shared<Relayed>();
  outbound::Handlers handlers;
  handlers.on_head = [res, relayed](const outbound::Response& head) {
    const auto type = head.header("content-type");
    // Compares the start without regard to case, because parameters may follow the type, as in
    // "text/event-stream; charset=utf-8".
    if (!boost::algorithm::istarts_with(type, "text/event-stream")) return;
    // When begin_stream returns false, the pieces are collected in body and the answer takes the
    // unstreamed path in on_done.
    relayed->streaming = res.begin_stream(head.status, type, {{"Cache-Control", "no-cache"}});
  };
  handlers.on_chunk = [res, relayed](std::string_view piece) {
    if (relayed->streaming) {
      res.write(std::string(piece));
    } else {
      relayed->body.append(piece);
    }
  };
  handlers.on_done = [res, relayed](outbound::Response answer) {
    if (relayed->streaming) {
      // A cancelled call gets no closing event, since on_disconnect cancels it when nobody is left
      // to read one.
      if (!answer.completed() && answer.failure != outbound::Failure::cancelled) {
        res.write(cut_short_event(answer.error));
      }
      return res.end_stream();
    }
    // Nothing has been sent yet on this path, so the status can still be 502; a partly collected
    // body is dropped.
    if (!answer.completed()) {
      return res.send(http::Response::error(502, "实例没有应答：" + answer.error));
    }
    http::Response out;
    out.status = answer.status;
    out.body = std::move(relayed->body);
    // Without a content type from the instance, the default of http::Response stays.
    if (auto type = answer.header("content-type"); !type.empty()) out.content_type = type;
    res.send(std::move(out));
  };
  auto call = outbound::start(app.io().get_executor(), std::move(request), std::move(handlers));
  res.on_disconnect([call] { call->cancel(); });
}

}  // namespace orvanta
