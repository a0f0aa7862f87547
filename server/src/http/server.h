// HTTP/1.1 server on Boost.Beast.
//
// One acceptor; each connection is a session on its own strand of the shared
// io_context, so the server scales with the threads that run the context (the
// App runs a small pool). Sessions keep connections alive, time out idle ones,
// and hand every complete request to the handler (normally Router::handle).
//
// Connections: at most ServerConfig::limits.max_connections at once; one more
// is answered 503 {"detail": ...} and closed. A connection waits at most the
// idle limit for a request and the header limit for its header (see
// connections.h), a fresh one at most the first-byte limit for its first
// byte; accept errors back off instead of spinning.
//
// Before sign-in: a connection none of whose requests showed a signed-in
// caller (a valid bearer token; every caller when signed_in is empty) holds a
// place in an AnonymousPool of limits.anonymous_total() places, at most
// limits.anonymous_per_group() of them for one address group
// (address_group.h). A newcomer past either takes the place of the
// connection that has waited longest (silent ones first), which is closed,
// unless its request is being answered; so idle or trickling connections
// cannot keep a signed-in caller out. With every such place held by a request
// being answered, the newcomer gets the 503 above.
//
// Host: a request whose Host header does not name this listener answers 421
// {"detail": "主机名不被允许"} (see request_guard.h).
//
// Transfer coding: a request whose Transfer-Encoding is anything but
// "chunked" answers 400 {"detail": "不支持的传输编码（仅支持 chunked）"} once its
// header is in; what follows is read and thrown away and the connection
// closed, so no part of it is served as a request.
//
// Limits: a body larger than ServerConfig::body_limit (or what
// ServerConfig::body_limit_for says for the request's target) answers 413
// {"detail": "请求体过大"}; the connection is then closed after the rest of the
// upload has been drained, so that the client still reads the answer.
//
// Bodies before sign-in: the bearer token is checked as soon as the header is
// in (ServerConfig::signed_in). Without a valid one the body may take at most
// anonymous_body_limit, whatever the target, and is never spooled to disk.
// Bodies kept in memory share ServerConfig::body_memory_limit across all
// connections (a declared length counts at once, a chunked body counts its
// target's limit); a body that would go past it answers 503.
//
// Files: a Response with `file` set is sent from disk in pieces.
//
// CORS: a request whose Origin is in ServerConfig::allowed_origins gets
// Access-Control-Allow-Origin (and Content-Disposition exposed for downloads).
// Preflights (OPTIONS) from an allowed origin answer 204 with the allowed
// methods and headers; from any other origin 403.
//
// WebSocket: an upgrade request for ServerConfig::upgrade_path (query aside)
// leaves the server: its connection and request go to ServerConfig::upgrade,
// with its place among the open connections (ConnectionSlot), which the
// connection keeps until it ends.
//
// The same class serves any other HTTP endpoint of the process (for example a
// second listener with its own router).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/connections.h"
#include "http/request.h"
#include "http/responder.h"

namespace orvanta::http {

// Held by an upgraded connection: it counts among the open connections until
// the last copy goes.
using ConnectionSlot = std::shared_ptr<const void>;

using UpgradeHandler = std::function<void(
    boost::asio::ip::tcp::socket, boost::beast::http::request<boost::beast::http::string_body>,
    ConnectionSlot)>;

struct ServerConfig {
  std::vector<std::string> allowed_origins;
  std::size_t body_limit = 8 * 1024 * 1024;
  // A larger (or smaller) limit for some targets; empty: body_limit for all.
  std::function<std::size_t(std::string_view target)> body_limit_for;
  // The directory to write a target's body to as it arrives (the handler
  // finds it in Request::body_file); "" or empty: the body stays in memory.
  std::function<std::string(std::string_view target)> spool_dir_for;
  // Whether a bearer token belongs to a signed-in user; empty: every caller
  // counts as signed in.
  std::function<bool(std::string_view token)> signed_in;
  std::size_t anonymous_body_limit = 64 * 1024;
  std::size_t body_memory_limit = 256 * 1024 * 1024;
  // Host header names accepted besides the listen address and "localhost"
  // (see request_guard.h); others answer 421.
  std::vector<std::string> allowed_hosts;
  ConnectionLimits limits;
  std::string upgrade_path;  // empty: no upgrades
  UpgradeHandler upgrade;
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
  // Ends every streamed answer still open with its stop notice (see
  // Responder::set_stop_notice) and its last chunk; the number ended.
  std::size_t end_streams();
  // Streamed answers whose connection is still open.
  std::size_t open_streams() const;

  struct Shared;

 private:
  boost::asio::io_context& io_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvanta::http
