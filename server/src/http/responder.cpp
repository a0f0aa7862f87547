/*
 * Makes sure that one answer wins when several threads hold copies of a Responder. The copies
 * share one State, and whoever first flips its answered flag, by a plain answer or by opening a
 * stream, owns the exchange; later attempts do nothing. Stream calls take effect only between
 * begin_stream and end_stream.
 */
#include "http/responder.h"

#include <iostream>

namespace orvanta::http {

// HttpError derives from std::exception, so its handler must come first or every refusal would
// become a 500.
Response guarded(const Request& req, const std::function<Response()>& fn) {
  try {
    return fn();
  } catch (const HttpError& e) {
    return Response::error(e.status(), e.detail());
  } catch (const std::exception& e) {
    std::cerr << "[http] 500 " << req.method << ' ' << req.path << ": " << e.what() << std::endl;
    return Response::error(500, "服务器内部错误");
  }
}

Responder::Responder(std::shared_ptr<Request> request, std::shared_ptr<Exchange> exchange)
    : state_(std::make_shared<State>()) {
  state_->request = std::move(request);
  state_->exchange = std::move(exchange);
}

// Runs when the last copy goes. An open stream is closed, since its status is already out and a
// 500 could no longer be sent.
Responder::State::~State() {
  if (!exchange) return;
  if (streaming && !ended) {
    exchange->close_stream();
  } else if (!answered.exchange(true)) {
    std::cerr << "[http] 500 " << request->method << ' ' << request->path << ": no answer"
              << std::endl;
    exchange->deliver(Response::error(500, "服务器内部错误"));
  }
}

void Responder::send(Response response) const {
  if (state_->answered.exchange(true)) return;
  state_->exchange->deliver(std::move(response));
}

void Responder::answer(const std::function<Response()>& fn) const {
  // Saves running fn for nothing; if another thread answers meanwhile, send() still settles who
  // wins.
  if (answered()) return;
  send(guarded(*state_->request, fn));
}

bool Responder::begin_stream(unsigned status, std::string content_type, HeaderPairs headers) const {
  if (state_->answered.exchange(true)) return false;
  state_->streaming = true;
  state_->exchange->open_stream(status, std::move(content_type), std::move(headers));
  return true;
}

void Responder::write(std::string chunk) const {
  // An empty chunk is dropped because a zero-length chunk marks the end of a chunked body.
  if (!state_->streaming || state_->ended || chunk.empty()) return;
  state_->exchange->write(std::move(chunk));
}

void Responder::after_written(std::function<void()> callback) const {
  if (!state_->streaming || state_->ended) return;
  state_->exchange->after_written(std::move(callback));
}

void Responder::end_stream() const {
  // The exchange lets only the first caller close the stream.
  if (!state_->streaming || state_->ended.exchange(true)) return;
  state_->exchange->close_stream();
}

void Responder::on_disconnect(std::function<void()> callback) const {
  state_->exchange->on_disconnect(std::move(callback));
}

void Responder::set_stop_notice(std::string notice) const {
  state_->exchange->set_stop_notice(std::move(notice));
}

}  // namespace orvanta::http
