// Serve mode: the embedded interface over HTTP on 127.0.0.1, with the same
// lookup, content types and policy header as the window's custom scheme.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "main/assets.h"

namespace orvanta {

class InterfaceServer {
 public:
  // Listens on 127.0.0.1:`port` (0 picks a free port); throws on failure.
  InterfaceServer(const AssetTable& table, std::string base_url, unsigned short port);
  unsigned short port() const;
  // Serves until stop(); each connection is answered on a thread of its own.
  void run();
  void stop();

 private:
  void accept();

  const AssetTable& table_;
  std::string base_url_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace orvanta
