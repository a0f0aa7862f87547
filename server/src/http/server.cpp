#include "http/server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <iostream>

#include "http/connections.h"
#include "http/request_guard.h"

namespace orvanta::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct HttpServer::Shared {
  ServerConfig config;
  RequestHandler handler;
  std::unique_ptr<tcp::acceptor> acceptor;
  // Set by listen(); the accept loop and its retry timer run on the
  // acceptor's strand.
  net::ip::address listen_address;
  std::unique_ptr<net::steady_timer> retry_timer;
  AcceptBackoff backoff;
  mutable std::atomic<std::size_t> connections{0};

  bool origin_allowed(std::string_view origin) const {
    return !origin.empty() &&
           std::find(config.allowed_origins.begin(), config.allowed_origins.end(), origin) !=
               config.allowed_origins.end();
  }
};

namespace {

constexpr auto kDrainTimeout = std::chrono::seconds(5);
constexpr std::size_t kDrainLimit = 64 * 1024 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

void parse_query(std::string_view q, Request& req) {
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq), true);
    auto value = percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!key || !value) throw bad_request("查询参数无效");
    req.query.emplace(std::move(*key), std::move(*value));
  }
}

// Refuses a request whose Host header does not name this listener.
std::optional<Response> guard(const HttpServer::Shared& shared,
                              const bhttp::request<bhttp::string_body>& msg) {
  const auto host = msg.find(bhttp::field::host);
  if (host == msg.end() ||
      !host_allowed(host->value(), shared.listen_address, shared.config.allowed_hosts)) {
    return Response::error(421, "主机名不被允许");
  }
  return std::nullopt;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  // The caller has counted the connection in shared->connections.
  Session(tcp::socket socket, std::shared_ptr<const HttpServer::Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}
  ~Session() { --shared_->connections; }

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(shared_->config.body_limit);
    async_read_request(stream_, buffer_, *parser_, shared_->config.limits,
                       [self = shared_from_this()](beast::error_code ec) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) {
      Response r = Response::error(413, "请求体过大");
      send(r, parser_->get()[bhttp::field::origin], /*keep_alive=*/false, /*drain=*/true);
      return;
    }
    if (ec) return close();

    const auto& msg = parser_->get();
    std::string origin(msg[bhttp::field::origin]);
    if (auto refused = guard(*shared_, msg)) return send(*refused, origin, msg.keep_alive(), false);
    if (upgrade()) return;
    Response res = handle(msg, origin);
    send(res, origin, msg.keep_alive(), false);
  }

  // Hands a WebSocket upgrade of the configured path over, with the connection.
  bool upgrade() {
    const auto& cfg = shared_->config;
    const auto& msg = parser_->get();
    if (!cfg.upgrade || !boost::beast::websocket::is_upgrade(msg)) return false;
    std::string_view target = msg.target();
    if (target.substr(0, target.find('?')) != cfg.upgrade_path) return false;
    stream_.expires_never();
    cfg.upgrade(stream_.release_socket(), parser_->release());
    return true;
  }

  Response handle(const bhttp::request<bhttp::string_body>& msg, const std::string& origin) {
    const bool allowed = shared_->origin_allowed(origin);
    if (msg.method() == bhttp::verb::options) {
      if (!allowed) return Response::error(403, "来源不被允许");
      Response r;
      r.status = 204;
      r.content_type.clear();
      r.headers = {{"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, PATCH, OPTIONS"},
                   {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                   {"Access-Control-Max-Age", "600"}};
      return r;
    }
    Request req;
    try {
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      std::string_view target = req.target;
      std::size_t qpos = target.find('?');
      req.path = std::string(target.substr(0, qpos));
      if (qpos != std::string_view::npos) parse_query(target.substr(qpos + 1), req);
      for (const auto& f : msg) req.headers[lower(f.name_string())] = std::string(f.value());
      req.body = msg.body();
      beast::error_code peer_ec;
      const auto peer = stream_.socket().remote_endpoint(peer_ec);
      if (!peer_ec) req.remote_address = peer.address().to_string();
    } catch (const HttpError& e) {
      return Response::error(e.status(), e.detail());
    }
    return shared_->handler(req);
  }

  void send(const Response& r, std::string_view origin, bool keep_alive, bool drain) {
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(
        static_cast<bhttp::status>(r.status), 11);
    res->set(bhttp::field::server, "orvanta-platform");
    if (!r.content_type.empty()) res->set(bhttp::field::content_type, r.content_type);
    for (const auto& [name, value] : r.headers) res->set(name, value);
    if (shared_->origin_allowed(origin)) {
      res->set(bhttp::field::access_control_allow_origin, origin);
      res->set(bhttp::field::access_control_expose_headers, "Content-Disposition");
      res->set(bhttp::field::vary, "Origin");
    }
    res->body() = r.body;
    res->keep_alive(keep_alive);
    res->prepare_payload();
    bhttp::async_write(
        stream_, *res,
        [self = shared_from_this(), res, keep_alive, drain](beast::error_code ec, std::size_t) {
          if (ec) return self->close();
          if (drain) return self->drain();
          if (!keep_alive) return self->close();
          self->read();
        });
  }

  // Reads and discards what the client still sends, so that it sees the answer
  // rather than a reset, then closes.
  void drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainTimeout);
    drain_buf_.resize(64 * 1024);
    drain_step();
  }

  void drain_step() {
    stream_.async_read_some(net::buffer(drain_buf_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainLimit) return self->close();
                              self->drain_step();
                            });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<const HttpServer::Shared> shared_;
  std::vector<char> drain_buf_;
  std::size_t drained_ = 0;
};

void start_session(const std::shared_ptr<HttpServer::Shared>& shared, tcp::socket socket) {
  if (++shared->connections > shared->config.limits.max_connections) {
    --shared->connections;
    static const std::string busy =
        close_response(503, "Service Unavailable", "orvanta-platform",
                       json::serialize(json::object{{"detail", "服务器连接数已满，请稍后重试"}}));
    return refuse_connection(std::move(socket), busy);
  }
  std::make_shared<Session>(std::move(socket), shared)->run();
}

void accept_loop(std::shared_ptr<HttpServer::Shared> shared, net::io_context& io) {
  tcp::acceptor& acceptor = *shared->acceptor;
  acceptor.async_accept(net::make_strand(io),
                        [shared, &io](beast::error_code ec, tcp::socket socket) {
                          if (!shared->acceptor || !shared->acceptor->is_open()) return;
                          if (!ec) {
                            shared->backoff.reset();
                            start_session(shared, std::move(socket));
                            return accept_loop(shared, io);
                          }
                          const auto delay = shared->backoff.after(ec, "http");
                          if (delay.count() == 0) return accept_loop(shared, io);
                          shared->retry_timer->expires_after(delay);
                          shared->retry_timer->async_wait([shared, &io](beast::error_code) {
                            if (shared->acceptor && shared->acceptor->is_open())
                              accept_loop(shared, io);
                          });
                        });
}

}  // namespace

HttpServer::HttpServer(net::io_context& io, ServerConfig config, RequestHandler handler)
    : io_(io), shared_(std::make_shared<Shared>()) {
  shared_->config = std::move(config);
  shared_->handler = std::move(handler);
}

HttpServer::~HttpServer() { stop(); }

tcp::endpoint HttpServer::listen(const std::string& host, unsigned short port) {
  tcp::endpoint ep(net::ip::make_address(host), port);
  auto acceptor = std::make_unique<tcp::acceptor>(net::make_strand(io_));
  acceptor->open(ep.protocol());
  acceptor->set_option(net::socket_base::reuse_address(true));
  acceptor->bind(ep);
  acceptor->listen(net::socket_base::max_listen_connections);
  tcp::endpoint bound = acceptor->local_endpoint();
  shared_->listen_address = bound.address();
  shared_->retry_timer = std::make_unique<net::steady_timer>(acceptor->get_executor());
  shared_->acceptor = std::move(acceptor);
  accept_loop(shared_, io_);
  return bound;
}

void HttpServer::stop() {
  if (shared_ && shared_->acceptor) {
    auto acceptor = shared_->acceptor.get();
    net::post(acceptor->get_executor(), [shared = shared_] {
      beast::error_code ignored;
      if (shared->acceptor) shared->acceptor->close(ignored);
      if (shared->retry_timer) shared->retry_timer->cancel();
    });
  }
}

}  // namespace orvanta::http
