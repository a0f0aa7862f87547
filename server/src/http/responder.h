// Answering a request later, from any thread.
//
// Every request reaches the router with a Responder. Ordinary handlers return
// their Response at once and the router sends it. A handler that waits on
// something slow (an outgoing call, a probe) is registered with add_async: it
// starts the work, keeps a copy of the Responder and returns; whoever finishes
// the work answers through the Responder, from any thread. No thread waits in
// between. The Responder keeps the Request alive, so the work may read it.
//
//   router.post_async("/api/things/{id}/check", Access::User, [](Request& req, Responder res) {
//     auto call = outbound::start(executor, ..., {.on_done = [res](outbound::Response r) {
//       res.answer([&] { return Response::json(...); });   // HttpError → its answer
//     }});
//     res.on_disconnect([call] { call->cancel(); });
//   });
//
// A request is answered exactly once: later answers are ignored. A Responder
// whose last copy goes away unanswered answers 500, so a lost continuation
// never leaves a client waiting for ever.
//
// Streaming: begin_stream sends the status and headers and starts a chunked
// body; write sends pieces as they are produced (in order); end_stream ends
// the body and the connection. on_disconnect fires when the client goes away
// before the answer is complete, so that the work can be cancelled, and when
// the server stops while the stream is open (it then ends with its stop
// notice and the last chunk).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/request.h"

namespace orvanta::http {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The connection's side of a deferred answer (implemented by the server; any
// thread may call it).
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual void deliver(Response response) = 0;
  virtual void open_stream(unsigned status, std::string content_type, HeaderPairs headers) = 0;
  virtual void write(std::string chunk) = 0;
  virtual void close_stream() = 0;
  // Calls `callback` on a server thread once every piece written so far has
  // gone out (at once when none waits); never when the client is gone.
  virtual void after_written(std::function<void()> callback) { callback(); }
  // Called once, on a server thread, when the client is gone before the
  // answer was complete; at once when it already is.
  virtual void on_disconnect(std::function<void()> callback) = 0;
  // A streamed answer cut by a stop of the server ends with `notice`.
  virtual void set_stop_notice(std::string) {}
  virtual void end_for_stop() {}
};

class Responder {
 public:
  Responder(std::shared_ptr<Request> request, std::shared_ptr<Exchange> exchange);

  Request& request() const { return *state_->request; }

  // Sends the answer unless the request was answered already.
  void send(Response response) const;
  // Sends what fn returns; exceptions become error answers as in the router.
  void answer(const std::function<Response()>& fn) const;
  bool answered() const { return state_->answered.load(); }

  // Streamed answer: false when the request was answered already.
  bool begin_stream(unsigned status, std::string content_type, HeaderPairs headers = {}) const;
  void write(std::string chunk) const;
  // Calls `callback` once the pieces written so far have gone out, so that a
  // long answer is produced no faster than the client reads it.
  void after_written(std::function<void()> callback) const;
  void end_stream() const;

  void on_disconnect(std::function<void()> callback) const;
  // The last piece of the stream when the server stops before it ended (the
  // default is an `error` event saying so); on_disconnect fires then too.
  void set_stop_notice(std::string notice) const;

 private:
  struct State {
    ~State();
    std::shared_ptr<Request> request;
    std::shared_ptr<Exchange> exchange;
    std::atomic<bool> answered{false};
    std::atomic<bool> streaming{false};
    std::atomic<bool> ended{false};
  };
  std::shared_ptr<State> state_;
};

// Runs fn; HttpError → its status and detail, anything else → 500
// "服务器内部错误" (logged with method and path only).
Response guarded(const Request& req, const std::function<Response()>& fn);

}  // namespace orvanta::http
