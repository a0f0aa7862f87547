// One WebSocket connection of the live channel (see hub.h for the protocol).
//
// Everything a connection does runs on its socket's strand; send() may be
// called from any thread and only posts to it. Outgoing frames wait in a
// queue and are written one at a time.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "live/hub.h"

namespace orvanta::live {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Checks the token of the upgrade request: refuses with 401, or starts a
  // connection that registers with the hub once the handshake is done.
  // Over the user's cap it refuses with 429.
  static void open(Hub& hub, boost::asio::ip::tcp::socket socket, Hub::UpgradeRequest request,
                   http::ConnectionSlot slot);

  // The caller has taken the user's place (Hub::take_place); it is left here.
  Connection(Hub& hub, boost::asio::ip::tcp::socket socket, http::AuthUser user, std::string token,
             http::ConnectionSlot slot);
  ~Connection();

  // Queues a frame; safe from any thread.
  void send(Hub::Frame frame);
  // Closes with 1001 because the server stops; safe from any thread.
  void close_for_stop();
  // Closes with `code` and `reason` (Hub::recheck); safe from any thread.
  void end(std::uint16_t code, std::string_view reason);

 private:
  using Clock = std::chrono::steady_clock;

  void start(const Hub::UpgradeRequest& request);
  void on_accept(boost::beast::error_code ec);
  void read();
  void on_read(boost::beast::error_code ec);
  void handle(std::string_view text);
  void join(const boost::json::value* group_id);

  void enqueue(Hub::Frame frame);
  void write_next();
  void watch_idle();
  // Closing with a close frame, and dropping the connection at once.
  void close(boost::beast::websocket::close_code code, std::string_view reason);
  void drop();
  void finish();

  Hub& hub_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  boost::asio::steady_timer idle_timer_;
  Clock::time_point last_heard_;
  http::AuthUser user_;
  std::string token_;
  http::ConnectionSlot slot_;
  std::string id_;
  std::deque<Hub::Frame> queue_;   // the frame being written first
  std::size_t waiting_bytes_ = 0;  // queued behind the frame being written
  bool writing_ = false;
  bool closing_ = false;
  bool registered_ = false;
};

}  // namespace orvanta::live
