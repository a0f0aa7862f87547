#include "ws_client.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <stdexcept>

namespace orvanta::test {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct WsClient::State {
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  // Touched on the io thread only.
  bool reading = false;
  bool paused = false;
  // Shared with the test's thread.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<json::object> frames;
  bool closed = false;
  int close_code = 0;
  std::string close_reason;
};

namespace {

void connect(websocket::stream<beast::tcp_stream>& ws, unsigned short port, int receive_buffer) {
  auto& socket = beast::get_lowest_layer(ws).socket();
  socket.open(tcp::v4());
  // Set between open and connect: the option needs an open socket, and TCP settles its window
  // scaling during the connect.
  if (receive_buffer > 0) socket.set_option(net::socket_base::receive_buffer_size(receive_buffer));
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
}

}  // namespace

WsClient::WsClient(unsigned short port, const std::string& target, Options options)
    : state_(std::make_shared<State>()) {
  connect(state_->ws, port, options.receive_buffer);
  state_->ws.read_message_max(256 * 1024 * 1024);
  state_->ws.handshake("127.0.0.1:" + std::to_string(port), target);
  thread_ = std::thread([s = state_.get()] { s->io.run(); });
  // The first read has to be posted before next(), which would otherwise wait out its timeout with
  // nothing filling the list.
  resume();
  auto hello = next("connected");
  if (!hello) throw std::runtime_error("no \"connected\" frame after the handshake");
  connection_id_ = std::string(hello->at("data").at("connection_id").as_string());
}

WsClient::~WsClient() {
  // Closing the socket ends a pending read with an error, so no further read starts, and without
  // the work guard run() can return. The handlers hold raw pointers to this object and its state,
  // so the join must come before either is destroyed.
  net::post(state_->io, [s = state_.get()] {
    beast::get_lowest_layer(s->ws).close();
    s->work.reset();
  });
  thread_.join();
}

unsigned WsClient::handshake_status(unsigned short port, const std::string& target,
                                    const std::string& host) {
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  connect(ws, port, 0);
  websocket::response_type res;
  beast::error_code ec;
  // The error_code overload keeps a refusal from throwing, so the status can be taken from the
  // response.
  ws.handshake(res, host.empty() ? "127.0.0.1:" + std::to_string(port) : host, target, ec);
  return res.result_int();
}

void WsClient::read_loop() {
  State* s = state_.get();
  s->reading = true;
  s->ws.async_read(s->buffer, [s, this](beast::error_code ec, std::size_t) {
    s->reading = false;
    if (ec) {
      std::lock_guard lock(s->mutex);
      s->closed = true;
      s->close_code = ec == websocket::error::closed ? s->ws.reason().code : 0;
      if (ec == websocket::error::closed) {
        const auto& reason = s->ws.reason().reason;
        s->close_reason.assign(reason.data(), reason.size());
      }
      s->cv.notify_all();
      return;
    }
    boost::system::error_code jec;
    auto value = json::parse(beast::buffers_to_string(s->buffer.data()), jec);
    s->buffer.consume(s->buffer.size());
    if (!jec && value.is_object()) {
      std::lock_guard lock(s->mutex);
      s->frames.push_back(std::move(value.as_object()));
      s->cv.notify_all();
    }
    if (!s->paused) read_loop();
  });
}

void WsClient::pause() {
  net::post(state_->io, [s = state_.get()] { s->paused = true; });
}

void WsClient::resume() {
  net::post(state_->io, [s = state_.get(), this] {
    s->paused = false;
    // If the read begun before pause() is still pending, clearing the flag is enough: its handler
    // carries on the loop.
    if (!s->reading) read_loop();
  });
}

bool WsClient::send(const json::value& frame) { return send_text(json::serialize(frame)); }

bool WsClient::send_text(std::string text) {
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  net::post(state_->io, [s = state_.get(), done, text = std::move(text)]() mutable {
    // The bytes must outlive the asynchronous write, so the completion handler shares ownership of
    // them.
    auto owned = std::make_shared<std::string>(std::move(text));
    s->ws.async_write(net::buffer(*owned),
                      [done, owned](beast::error_code ec, std::size_t) { done->set_value(!ec); });
  });
  // Giving up does not cancel the write. The handler's share of the promise keeps it valid for a
  // late completion.
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
  return result.get();
}

std::optional<json::object> WsClient::next(const std::string& type,
                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  std::optional<json::object> found;
  // The predicate itself takes the frame, under the lock. Frames of other types keep their place,
  // and the list is searched before `closed` is tested, so frames received before the end can
  // still be taken.
  state_->cv.wait_for(lock, timeout, [&] {
    auto& frames = state_->frames;
    for (auto it = frames.begin(); it != frames.end(); ++it) {
      const auto* t = it->if_contains("type");
      if (t && t->is_string() && t->get_string() == type) {
        found = std::move(*it);
        frames.erase(it);
        return true;
      }
    }
    return state_->closed;
  });
  return found;
}

bool WsClient::round_trip() { return send(json::object{{"type", "ping"}}) && next("pong"); }

std::optional<int> WsClient::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Only a read's handler sets `closed`, so with reading paused and no read pending the end goes
  // unnoticed until resume().
  if (!state_->cv.wait_for(lock, timeout, [&] { return state_->closed; })) return std::nullopt;
  return state_->close_code;
}

std::string WsClient::close_reason() {
  std::lock_guard lock(state_->mutex);
  return state_->close_reason;
}

}  // namespace orvanta::test
