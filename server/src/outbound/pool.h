// Kept-alive connections of the outbound client, one pool per io_context (an
// Asio service of it, closed with it).
//
// A call whose Request asks for reuse takes an idle connection to the same
// scheme, host and port when there is one, and gives its connection back
// once the answer ended cleanly with keep-alive (client.h). The pool holds at
// most PoolLimits::per_peer idle connections per peer and PoolLimits::total
// in all (a connection beyond them is closed), and closes a connection idle
// for PoolLimits::idle. A connection the peer has closed meanwhile, or with
// bytes nobody asked for, is closed instead of handed out.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::outbound {

struct PoolLimits {
  std::size_t per_peer = 64;
  std::size_t total = 256;
  // Below the usual idle limit of servers (15 s on the platform's own
  // listeners), so that the pool closes first.
  std::chrono::milliseconds idle{10000};
};

// One connection: plain, or TLS over TCP.
struct Connection {
  std::optional<boost::asio::ip::tcp::socket> plain;
  std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls;
  std::shared_ptr<boost::asio::ssl::context> context;  // kept alive for `tls`

  boost::asio::ip::tcp::socket& socket() { return tls ? tls->next_layer() : *plain; }
};

class ConnectionPool : public boost::asio::execution_context::service {
 public:
  using key_type = ConnectionPool;
  static inline boost::asio::execution_context::id id;

  explicit ConnectionPool(boost::asio::execution_context& context);

  // The pool of the io_context the executor runs on.
  static ConnectionPool& of(const boost::asio::any_io_executor& executor);

  // An idle connection to `peer` that is still open, or nothing.
  std::unique_ptr<Connection> take(const std::string& peer);
  // Keeps the connection for `peer` (or closes it when the pool is full).
  void give(const std::string& peer, std::unique_ptr<Connection> connection);

  void set_limits(const PoolLimits& limits);
  std::size_t idle_count() const;

 private:
  struct Entry {
    std::string peer;
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point since;
  };

  void shutdown() override;
  // Closes the connections idle too long; arms the timer for the next one.
  void sweep();
  void arm_locked();

  mutable std::mutex mutex_;
  PoolLimits limits_;
  std::vector<Entry> idle_;  // oldest first
  std::optional<boost::asio::steady_timer> timer_;
  bool armed_ = false;
  bool shut_ = false;
};

}  // namespace orvanta::outbound
