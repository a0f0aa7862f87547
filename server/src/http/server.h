// HTTP/1.1 server on Boost.Beast.
//
// One acceptor; each connection is a session on its own strand of the shared
// io_context, so the server scales with the threads that run the context (the
// App runs a small pool). Sessions keep connections alive, time out idle ones,
// and hand every complete request to the handler (normally Router::handle).
//
// Limits: a body larger than ServerConfig::body_limit answers 413
// {"detail": "请求体过大"}; the connection is then closed after the rest of the
// upload has been drained, so that the client still reads the answer.
//
// CORS: a request whose Origin is in ServerConfig::allowed_origins gets
// Access-Control-Allow-Origin (and Content-Disposition exposed for downloads).
// Preflights (OPTIONS) from an allowed origin answer 204 with the allowed
// methods and headers; from any other origin 403.
//
// The same class serves any other HTTP endpoint of the process (for example a
// second listener with its own router).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/responder.h"

namespace orvanta::http {

struct ServerConfig {
  std::vector<std::string> allowed_origins;
  std::size_t body_limit = 8 * 1024 * 1024;
};

using RequestHandler = std::function<void(Responder)>;

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, ServerConfig config, RequestHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts accepting. Port 0 picks a free port. Returns the bound
  // endpoint. Throws boost::system::system_error when the address is taken.
  boost::asio::ip::tcp::endpoint listen(const std::string& host, unsigned short port);
  // Stops accepting; open sessions end when their connection closes.
  void stop();

  struct Shared;

 private:
  boost::asio::io_context& io_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvanta::http
