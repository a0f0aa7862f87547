/*
 * Answers HTTP requests for the embedded assets on the loopback address with asynchronous
 * Boost.Asio and Beast operations. The accept loop gives a new socket its own strand and wraps it
 * in a Session, which alternates between reading a request and writing its answer until an error,
 * a deadline or a request without keep-alive ends it. Sessions share the asset table, limits and
 * connection count through Shared. Callers construct the server, call run(), which blocks, and end
 * it with stop() from another thread.
 */
#include "main/serve.h"

#include <atomic>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace orvanta {
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Held by shared_ptr from the server and from its sessions, so a session can still give its place
// back while it is being destroyed. The table is a plain reference and must outlive them all. The
// count is atomic because sessions end on different threads.
struct InterfaceServer::Shared {
  const AssetTable& table;
  std::string base_url;
  ServeLimits limits;
  std::atomic<std::size_t> open{0};
};

namespace {

using Response = http::response<http::string_body>;

Response text_response(http::status status, unsigned version, std::string text) {
  Response res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::move(text);
  return res;
}

Response answer(const http::request<http::string_body>& req, const AssetTable& table,
                const std::string& base_url) {
  Response res;
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    res = text_response(http::status::method_not_allowed, req.version(), "method not allowed");
    res.set(http::field::allow, "GET, HEAD");
  } else {
    ServedAsset asset;
    try {
      asset = serve_asset(table, std::string(req.target()), base_url);
    } catch (const std::exception& e) {
      // A throwing lookup must not end the serving thread, so its text is kept as the error for
      // the not-found answer.
      asset.error = e.what();
    }
    if (asset.found) {
      res.result(http::status::ok);
      res.version(req.version());
      res.set(http::field::content_type, asset.content_type);
      if (!asset.policy.empty()) res.set("Content-Security-Policy", asset.policy);
      res.body() = std::move(asset.body);
    } else {
      res = text_response(http::status::not_found, req.version(), asset.error);
    }
  }
  res.keep_alive(req.keep_alive());
  // Sets Content-Length from the current body, so it has to come before the body is cleared: for a
  // 120-byte asset, HEAD reports 120 and sends nothing.
  res.prepare_payload();
  // HEAD: the length of the body that GET would send, and no body.
  if (req.method() == http::verb::head) res.body().clear();
  return res;
}

// One connection, on its own strand. It lives as long as an operation of its
// own is pending; every operation has a deadline.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<InterfaceServer::Shared> shared, bool counted)
      : stream_(std::move(socket)), shared_(std::move(shared)), counted_(counted) {}
  ~Session() {
    // A refused session had its place taken back in accept() already and must not lower the count
    // twice.
    if (counted_) --shared_->open;
  }

  void serve() { read(shared_->limits.request_timeout); }

  // Over the connection cap: a short answer, then the connection is closed.
  void refuse() {
    // No request has been read, so there is no version to copy; 11 is Beast's form of HTTP/1.1.
    res_ = text_response(http::status::service_unavailable, 11, "server busy, try again");
    res_.keep_alive(false);
    res_.prepare_payload();
    write();
  }

 private:
  void read(std::chrono::milliseconds deadline) {
    // A parser handles one message, so every request needs a fresh one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(1 << 20);
    // The deadline covers the whole request and is not extended by bytes that trickle in.
    stream_.expires_after(deadline);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) return close();  // closed, timed out or malformed
    res_ = answer(parser_->get(), shared_->table, shared_->base_url);
    write();
  }

  void write() {
    stream_.expires_after(shared_->limits.write_timeout);
    // The write refers to res_ until it completes, which is why the response is a member. The
    // bound shared_from_this() keeps the session alive for the same time.
    http::async_write(stream_, res_,
                      beast::bind_front_handler(&Session::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    if (ec || !res_.keep_alive()) return close();
    read(shared_->limits.idle_timeout);
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Response res_;
  std::shared_ptr<InterfaceServer::Shared> shared_;
  bool counted_;
};

}  // namespace

// The acceptor is listening once this returns, so port() is valid and clients can connect before
// run() is called; they wait in the system's queue.
InterfaceServer::InterfaceServer(const AssetTable& table, std::string base_url, unsigned short port,
                                 ServeLimits limits)
    : shared_(std::make_shared<Shared>(table, std::move(base_url), limits)),
      strand_(net::make_strand(io_)),
      acceptor_(strand_, tcp::endpoint(net::ip::address_v4::loopback(), port)),
      backoff_(strand_) {}

InterfaceServer::~InterfaceServer() = default;

unsigned short InterfaceServer::port() const { return acceptor_.local_endpoint().port(); }

void InterfaceServer::accept() {
  acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor_.is_open()) return;
    if (ec) {
      // Out of descriptors (EMFILE, ENFILE) and the like: wait a little
      // instead of retrying at full speed.
      backoff_.expires_after(std::chrono::milliseconds(100));
      backoff_.async_wait([this](beast::error_code) { accept(); });
      return;
    }
    // fetch_add returns the count before this connection. With a cap of 3, earlier counts 0, 1 and
    // 2 get a place; 3 does not, and its increment is undone.
    const bool room = shared_->open.fetch_add(1) < shared_->limits.max_connections;
    if (!room) --shared_->open;
    auto session = std::make_shared<Session>(std::move(socket), shared_, room);
    room ? session->serve() : session->refuse();
    accept();
  });
}

void InterfaceServer::run() {
  // Must come before io_.run(), which returns at once when there is no pending work.
  accept();
  std::vector<std::thread> helpers;
  // Starts at 1 because the calling thread serves too: 2 threads means one helper, and 0 is
  // treated as 1.
  for (unsigned i = 1; i < std::max(1u, shared_->limits.threads); ++i) {
    helpers.emplace_back([this] { io_.run(); });
  }
  io_.run();
  for (auto& t : helpers) t.join();
}

void InterfaceServer::stop() {
  // The acceptor and timer are used on strand_, so closing them is posted there instead of being
  // done on the caller's thread.
  net::post(strand_, [this] {
    beast::error_code ec;
    acceptor_.close(ec);
    backoff_.cancel();
  });
  io_.stop();
}

}  // namespace orvanta
