// A small WebSocket client for integration tests of the live channel.
//
//   WsClient ws(server.port(), "/ws?token=" + token);
//   ws.send(json::object{{"type", "ping"}});
//   auto pong = ws.next("pong");                 // nullopt after the timeout
//
// Frames are read on the client's own thread into a list, from which next()
// takes them by type. pause() stops reading after the frame in progress (the
// socket's buffers then fill up, as with a slow reader); resume() goes on.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvanta::test {

namespace json = boost::json;

class WsClient {
 public:
  struct Options {
    // SO_RCVBUF set before connecting (0: the system's default).
    int receive_buffer = 0;
  };

  // Connects and completes the handshake; throws when it is refused.
  WsClient(unsigned short port, const std::string& target, Options options);
  WsClient(unsigned short port, const std::string& target) : WsClient(port, target, Options{}) {}
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // The HTTP status the server answers a handshake with (101 when accepted).
  // `host` is the Host header; empty means the listener's own address.
  static unsigned handshake_status(unsigned short port, const std::string& target,
                                   const std::string& host = "");

  // Sends one text frame; false when the send failed (the connection is gone).
  bool send(const json::value& frame);
  bool send_text(std::string text);

  // Takes the first received frame of the type, waiting up to `timeout`.
  std::optional<json::object> next(const std::string& type,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // A ping answered by a pong: every frame the server queued before it has arrived.
  bool round_trip();

  void pause();
  void resume();

  // Waits until the connection has ended. Returns the close code of the
  // server's close frame, 0 when the connection was dropped without one, or
  // nullopt when it is still open after `timeout`.
  std::optional<int> wait_closed(std::chrono::milliseconds timeout);
  // The reason text of the server's close frame ("" before the close or without one).
  std::string close_reason();

  // The id the server gave this connection in its "connected" frame.
  const std::string& connection_id() const { return connection_id_; }

 private:
  struct State;
  void read_loop();

  std::shared_ptr<State> state_;
  std::thread thread_;
  std::string connection_id_;
};

}  // namespace orvanta::test
