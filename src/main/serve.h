// Serve mode: the embedded interface over HTTP on 127.0.0.1, with the same
// lookup, content types and policy header as the window's custom scheme.
//
// A few threads serve every connection asynchronously. Each connection has a
// deadline for its request to arrive whole, a shorter one while idle between
// requests and one for writing the answer; past `max_connections` open ones a
// new connection is answered 503 and closed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "main/assets.h"

namespace orvanta {

struct ServeLimits {
  std::size_t max_connections = 128;
  std::chrono::milliseconds request_timeout{10000};  // a new connection's first request
  std::chrono::milliseconds idle_timeout{5000};      // a kept-alive connection's next one
  std::chrono::milliseconds write_timeout{30000};
  unsigned threads = 2;
};

class InterfaceServer {
 public:
  // Listens on 127.0.0.1:`port` (0 picks a free port); throws on failure.
  InterfaceServer(const AssetTable& table, std::string base_url, unsigned short port,
                  ServeLimits limits = {});
  ~InterfaceServer();
  unsigned short port() const;
  // Serves on `limits.threads` threads (the calling one among them) until stop().
  void run();
  // May be called from any thread.
  void stop();

  struct Shared;

 private:
  void accept();

  std::shared_ptr<Shared> shared_;
  boost::asio::io_context io_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer backoff_;
};

}  // namespace orvanta
