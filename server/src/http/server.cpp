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
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>

#include "http/address_group.h"
#include "http/anonymous_pool.h"
#include "http/connections.h"
#include "http/request_guard.h"
#include "http/spool_body.h"
#include "http/url.h"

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
  // Connections that have shown no signed-in caller yet.
  std::unique_ptr<AnonymousPool> anonymous;
  // Sessions that began a streamed answer, for end_streams().
  mutable std::mutex streams_mutex;
  mutable std::vector<std::weak_ptr<Exchange>> streams;
  // Bytes reserved by request bodies kept in memory, on all connections.
  mutable std::atomic<std::size_t> body_bytes{0};

  bool origin_allowed(std::string_view origin) const {
    // The comparison is byte for byte, so a configured origin must match the header in scheme,
    // case and port. A request without an Origin header gives "" and is not allowed.
    return !origin.empty() &&
           std::find(config.allowed_origins.begin(), config.allowed_origins.end(), origin) !=
               config.allowed_origins.end();
  }
};

namespace {

constexpr auto kDrainTimeout = std::chrono::seconds(5);
constexpr std::size_t kDrainLimit = 64 * 1024 * 1024;
// What a client may send ahead while its answer is outstanding.
constexpr std::size_t kWatchLimit = 64 * 1024;
constexpr const char* kBadTransferCoding = "不支持的传输编码（仅支持 chunked）";
// The last event of a stream cut by a stop, unless its handler named another.
constexpr const char* kStopNotice = "event: error\ndata: {\"error\":\"服务器正在停止\"}\n\n";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

void parse_query(std::string_view q, Request& req) {
  auto pairs = read_query(q);
  if (!pairs) throw bad_request(kBadQueryDetail);
  for (auto& [key, value] : *pairs) req.query.emplace(std::move(key), std::move(value));
}

// Refuses a request whose Host header does not name this listener.
std::optional<Response> guard(const HttpServer::Shared& shared,
                              const bhttp::request_header<>& msg) {
  const auto host = msg.find(bhttp::field::host);
  // A missing Host header is refused just like a wrong one.
  if (host == msg.end() ||
      !host_allowed(host->value(), shared.listen_address, shared.config.allowed_hosts)) {
    return Response::error(421, "主机名不被允许");
  }
  return std::nullopt;
}

// The answer to a preflight from an allowed origin.
Response preflight() {
  Response r;
  r.status = 204;
  // A 204 answer has no body, and decorate leaves the Content-Type header out when this is empty.
  r.content_type.clear();
  r.headers = {{"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, PATCH, OPTIONS"},
               {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
               {"Access-Control-Max-Age", "600"}};
  return r;
}

template <class Message>
void decorate(Message& res, const Response& r, const HttpServer::Shared& shared,
              std::string_view origin) {
  res.set(bhttp::field::server, "orvanta-platform");
  if (!r.content_type.empty()) res.set(bhttp::field::content_type, r.content_type);
  // set replaces a header of the same name, so an entry here overrides the two set above, and a
  // repeated name keeps its last value.
  for (const auto& [name, value] : r.headers) res.set(name, value);
  if (shared.origin_allowed(origin)) {
    res.set(bhttp::field::access_control_allow_origin, origin);
    res.set(bhttp::field::access_control_expose_headers, "Content-Disposition");
    // The answer differs by origin, so a cache must not reuse one site's copy for another.
    res.set(bhttp::field::vary, "Origin");
  }
}

// The answer to a connection over the cap, once its header is in: 503 with
// CORS headers for an allowed origin, so that its page can read the detail.
// A preflight is answered as usual, so that the request itself comes and
// meets the 503.
std::string busy_answer(const HttpServer::Shared& shared, const bhttp::request_header<>& header) {
  const auto origin = header[bhttp::field::origin];
  const bool preflighting =
      header.method() == bhttp::verb::options && shared.origin_allowed(origin);
  Response r = preflighting ? preflight() : Response::error(503, "服务器连接数已满，请稍后重试");
  if (!preflighting) r.headers.emplace_back("Retry-After", "1");
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), 11};
  decorate(res, r, shared, origin);
  res.body() = r.body;
  res.keep_alive(false);
  res.prepare_payload();
  std::ostringstream out;
  out << res;
  return out.str();
}

class Session : public Exchange, public std::enable_shared_from_this<Session> {
 public:
  // The caller has counted the connection in shared->connections.
  Session(tcp::socket socket, std::shared_ptr<const HttpServer::Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}
  ~Session() {
    release_body_bytes();
    // The place is given back only here, so a connection counts until the last reference to its
    // session is gone, including a Responder held by slow work.
    --shared_->connections;
  }

  // Takes a place among the connections before sign-in, on the accepting
  // thread before run(); false when there is none to be had.
  bool admit() {
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    const auto group = ec ? std::string("-") : address_group(peer.address());
    // A client that wrote its request right after connecting has it waiting.
    const bool talking = stream_.socket().available(ec) > 0 && !ec;
    std::weak_ptr<Session> weak = shared_from_this();
    place_ = shared_->anonymous->admit(
        group, talking ? AnonymousPool::State::talking : AnonymousPool::State::silent,
        [weak, executor = stream_.get_executor()] {
          net::dispatch(executor, [weak] {
            if (auto self = weak.lock()) self->evicted();
          });
        });
    return static_cast<bool>(place_);
  }

  tcp::socket take_socket() { return stream_.release_socket(); }

  void run() {
    // The caller runs on the acceptor's strand, so the first read has to be moved to this
    // connection's own.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    if (evicted_) return close();
    release_body_bytes();
    busy_ = false;
    reading_ = true;
    parser_.emplace();
    parser_->body_limit(boost::none);  // set once the header is in
    if (fresh_) {
      fresh_ = false;
      return read_first_bytes();
    }
    place_.set(AnonymousPool::State::silent);
    read_request();
  }

  // A fresh connection has a short time for its first byte: one that sends
  // nothing holds its place no longer than that.
  void read_first_bytes() {
    const auto& limits = shared_->config.limits;
    stream_.expires_after(std::min(limits.first_byte_timeout, limits.idle_timeout));
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->place_.set(AnonymousPool::State::talking);
                              self->read_request();
                            });
  }

  void read_request() {
    async_read_request(
        stream_, buffer_, *parser_, shared_->config.limits,
        [self = shared_from_this()](beast::error_code ec) { self->on_read(ec); },
        [this] { return on_header(); });
  }

  // Another connection took this one's place before sign-in: it ends now, or
  // once the request in hand is answered.
  void evicted() {
    if (signed_in_) return;
    evicted_ = true;
    if (reading_) close();
  }

  // The body's limit depends on the target and on whether the caller is
  // signed in; a declared length is checked here, chunks as they come. Some
  // targets of signed-in callers have their body written to a file.
  beast::error_code on_header() {
    const auto& cfg = shared_->config;
    auto& msg = parser_->get();
    std::vector<std::string_view> codings;
    for (auto [it, end] = msg.equal_range(bhttp::field::transfer_encoding); it != end; ++it)
      codings.push_back(it->value());
    if (!transfer_coding_allowed(codings)) return bhttp::error::bad_transfer_encoding;
    const auto target = msg.target();
    std::size_t limit = cfg.body_limit_for ? cfg.body_limit_for(target) : cfg.body_limit;
    const bool known =
        !cfg.signed_in ||
        cfg.signed_in(Request::bearer_of(std::string_view(msg[bhttp::field::authorization])));
    if (!known) limit = std::min(limit, cfg.anonymous_body_limit);
    if (known) {
      signed_in_ = true;
      place_.leave();
    } else {
      place_.set(AnonymousPool::State::talking);
    }
    parser_->body_limit(limit);
    const auto length = parser_->content_length();
    if (length && *length > limit) return bhttp::error::body_limit;
    if (known && cfg.spool_dir_for) msg.body().spool_dir = cfg.spool_dir_for(target);
    if (!msg.body().spool_dir.empty()) return {};
    const std::size_t held =
        length ? static_cast<std::size_t>(*length) : (parser_->chunked() ? limit : std::size_t{0});
    if (!reserve_body_bytes(held)) {
      busy_ = true;
      return bhttp::error::body_limit;
    }
    return {};
  }

  bool reserve_body_bytes(std::size_t n) {
    if (n == 0) return true;
    auto& used = shared_->body_bytes;
    std::size_t now = used.load();
    // A failed exchange reloads now, so the limit is tested again against the current total before
    // another try. With a limit of 100 and 70 in use, two sessions asking for 20 each cannot both
    // succeed: the first makes 90, and the second sees 110 and is refused.
    do {
      if (now + n > shared_->config.body_memory_limit) return false;
    } while (!used.compare_exchange_weak(now, now + n));
    reserved_ = n;
    return true;
  }

  void release_body_bytes() {
    shared_->body_bytes -= reserved_;
    // Zeroing makes a second call harmless, as when read() has released the bytes and the
    // destructor runs later.
    reserved_ = 0;
  }

  void on_read(beast::error_code ec) {
    reading_ = false;
    if (ec) parser_->get().body().file.reset();  // no partial upload stays on disk
    if (ec == bhttp::error::body_limit) {
      Response r = busy_ ? Response::error(503, "服务器繁忙：请求体占用的内存已达上限，请稍后重试")
                         : Response::error(413, "请求体过大");
      send(r, parser_->get()[bhttp::field::origin], /*keep_alive=*/false, /*drain=*/true);
      return;
    }
    if (ec == bhttp::error::bad_transfer_encoding) {
      // What follows the header cannot be told apart from a next request: it
      // is read and thrown away, never served.
      send(Response::error(400, kBadTransferCoding), parser_->get()[bhttp::field::origin],
           /*keep_alive=*/false, /*drain=*/true);
      return;
    }
    if (ec) return close();

    place_.set(AnonymousPool::State::busy);
    auto& msg = parser_->get();
    origin_ = std::string(msg[bhttp::field::origin]);
    keep_alive_ = msg.keep_alive();
    if (auto refused = guard(*shared_, msg)) return send(*refused, origin_, keep_alive_, false);
    if (upgrade()) return;
    auto req = std::make_shared<Request>();
    if (auto early = prepare(msg, origin_, *req)) return send(*early, origin_, keep_alive_, false);
    run_handler(std::move(req));
  }

  // Hands a WebSocket upgrade of the configured path over, with the connection.
  bool upgrade() {
    const auto& cfg = shared_->config;
    const auto& msg = parser_->get();
    if (!cfg.upgrade || !boost::beast::websocket::is_upgrade(msg)) return false;
    std::string_view target = msg.target();
    if (target.substr(0, target.find('?')) != cfg.upgrade_path) return false;
    stream_.expires_never();
    place_.leave();  // the live channel checks its caller itself
    auto request = parser_->release();
    ++shared_->connections;  // this session's place passes to the slot
    ConnectionSlot slot(nullptr, [shared = shared_](const void*) { --shared->connections; });
    cfg.upgrade(stream_.release_socket(),
                bhttp::request<bhttp::string_body>(std::move(request.base()),
                                                   std::move(request.body().text)),
                std::move(slot));
    return true;
  }

  // Fills `req` from the message; an answer of its own for preflights and
  // malformed queries.
  std::optional<Response> prepare(bhttp::request<SpoolBody>& msg, const std::string& origin,
                                  Request& req) {
    const bool allowed = shared_->origin_allowed(origin);
    // An OPTIONS request that gets this far is answered here and does not reach the handler,
    // whatever its path.
    if (msg.method() == bhttp::verb::options) {
      if (!allowed) return Response::error(403, "来源不被允许");
      return preflight();
    }
    try {
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      std::string_view target = req.target;
      std::size_t qpos = target.find('?');
      req.path = std::string(target.substr(0, qpos));
      if (qpos != std::string_view::npos) parse_query(target.substr(qpos + 1), req);
      // Assignment keeps the last value of a header sent twice, whereas a repeated query name
      // keeps its first.
      for (const auto& f : msg) req.headers[lower(f.name_string())] = std::string(f.value());
      req.body = std::move(msg.body().text);
      req.body_file = msg.body().file;
      // The peer may have gone already; with the error_code overload the address then stays "" and
      // no exception is thrown.
      beast::error_code peer_ec;
      const auto peer = stream_.socket().remote_endpoint(peer_ec);
      if (!peer_ec) req.remote_address = peer.address().to_string();
    } catch (const HttpError& e) {
      return Response::error(e.status(), e.detail());
    }
    return std::nullopt;
  }

  // ---- Answers that come later (http/responder.h) -------------------------

  void run_handler(std::shared_ptr<Request> req) {
    // Must be set before the handler runs, because deliver and open_stream ignore calls while
    // nothing is outstanding.
    outstanding_ = true;
    // A handler that answers at once does so on this strand, where dispatch runs deliver's work
    // immediately. The flag makes deliver only store the answer, so that sending starts after the
    // handler has returned.
    in_handler_ = true;
    shared_->handler(Responder(std::move(req), shared_from_this()));
    in_handler_ = false;
    if (pending_) return flush_answer();
    // Waiting for the answer, or streaming it: notice a client that goes away.
    watch();
  }

  template <class F>
  void on_strand(F&& f) {
    net::dispatch(stream_.get_executor(), std::forward<F>(f));
  }

  void deliver(Response response) override {
    on_strand([self = shared_from_this(), r = std::move(response)]() mutable {
      // Dropped when the client is gone, when the request was answered already or when its answer
      // is a stream.
      if (self->gone_ || !self->outstanding_ || self->streaming_) return;
      self->pending_ = std::move(r);
      if (self->in_handler_) return;  // sent when the handler returns
      // The watch is still reading into buffer_, which the next request will use as well, so it
      // must end before the answer goes out. If the read has completed already, its handler finds
      // pending_ and sends the answer all the same.
      if (self->watching_) {
        beast::error_code ignored;
        self->stream_.socket().cancel(ignored);  // sent when the watch has ended
        return;
      }
      self->flush_answer();
    });
  }

  void flush_answer() {
    Response r = std::move(*pending_);
    pending_.reset();
    outstanding_ = false;
    // Besides disarming the callback this frees what it captured, which may be work that holds a
    // Responder and through it this session.
    on_gone_ = nullptr;
    // watch() switched the deadline off; sending the answer needs one again.
    stream_.expires_after(shared_->config.limits.idle_timeout);
    send(r, origin_, keep_alive_, false);
  }

  void on_disconnect(std::function<void()> callback) override {
    on_strand([self = shared_from_this(), cb = std::move(callback)]() mutable {
      // A callback that comes too late runs at once. One that comes after the answer is dropped,
      // and a second one replaces the first.
      if (self->gone_) return cb();
      if (self->outstanding_) self->on_gone_ = std::move(cb);
    });
  }

  // Reads what the client sends while its answer is outstanding (kept for the
  // next request), so that a closed connection is noticed at once.
  void watch() {
    // Once 64 KiB are waiting no further read is started, which bounds what a client can make the
    // server hold by sending ahead.
    if (watching_ || gone_ || buffer_.size() >= kWatchLimit) return;
    watching_ = true;
    // The answer may take as long as the work behind it, so waiting for it has no deadline.
    stream_.expires_never();
    stream_.socket().async_read_some(
        buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
          self->watching_ = false;
          if (!ec) self->buffer_.commit(n);
          // operation_aborted comes from the cancel in deliver and does not mean that the client
          // left. Any other error does, and it wins over an answer that is waiting.
          if (ec && ec != net::error::operation_aborted) return self->lost();
          if (self->pending_) return self->flush_answer();
          if (!ec && self->outstanding_) self->watch();
        });
  }

  void lost() {
    if (gone_) return;
    gone_ = true;
    outstanding_ = false;
    written_ = nullptr;
    auto callback = std::move(on_gone_);
    on_gone_ = nullptr;
    close();
    if (callback) callback();
  }

  void open_stream(unsigned status, std::string content_type, HeaderPairs headers) override {
    on_strand([self = shared_from_this(), status, content_type = std::move(content_type),
               headers = std::move(headers)] {
      if (self->gone_ || !self->outstanding_ || self->streaming_) return;
      self->streaming_ = true;
      {
        std::lock_guard lock(self->shared_->streams_mutex);
        // Sessions do not remove themselves from the list; dead entries are swept out whenever a
        // new stream joins.
        std::erase_if(self->shared_->streams, [](const auto& w) { return w.expired(); });
        self->shared_->streams.push_back(self->weak_from_this());
      }
      bhttp::response<bhttp::empty_body> head{static_cast<bhttp::status>(status), 11};
      Response r;
      r.content_type = content_type;
      r.headers = headers;
      self->decorate(head, r, self->origin_);
      head.chunked(true);
      head.keep_alive(false);
      std::ostringstream text;
      // Only the header goes out through Beast. The chunks are framed by hand in write and
      // close_stream, so that everything passes through the one queue.
      text << head.base();
      self->out_.push_back(text.str());
      self->write_next();
    });
  }

  void write(std::string chunk) override {
    on_strand([self = shared_from_this(), chunk = std::move(chunk)]() mutable {
      if (self->gone_ || !self->streaming_ || self->stream_ending_) return;
      std::ostringstream size;
      size << std::hex << chunk.size();
      // A chunk is its length in hex, a line break, the data and another line break: 26 bytes are
      // announced as "1a". Responder::write drops empty pieces, because a length of 0 would end
      // the body.
      self->out_.push_back(size.str() + "\r\n" + std::move(chunk) + "\r\n");
      self->write_next();
    });
  }

  void after_written(std::function<void()> callback) override {
    on_strand([self = shared_from_this(), cb = std::move(callback)]() mutable {
      if (self->gone_ || !self->streaming_ || self->stream_ending_) return;
      if (!self->writing_ && self->out_.empty()) return cb();
      self->written_ = std::move(cb);
    });
  }

  void close_stream() override {
    on_strand([self = shared_from_this()] {
      if (self->gone_ || !self->streaming_ || self->stream_ending_) return;
      // From here on further pieces are ignored; write_next closes the connection once the queue
      // has run empty.
      self->stream_ending_ = true;
      self->out_.push_back("0\r\n\r\n");
      self->write_next();
    });
  }

  void set_stop_notice(std::string notice) override {
    on_strand([self = shared_from_this(), notice = std::move(notice)]() mutable {
      self->stop_notice_ = std::move(notice);
    });
  }

  // The server stops: the stream ends with its stop notice and its last chunk,
  // and the work behind it hears that nobody waits for it any more.
  void end_for_stop() override {
    on_strand([self = shared_from_this()] {
      if (self->gone_ || !self->streaming_ || self->stream_ending_) return;
      // This already runs on the strand, so both calls take effect at once and the notice is
      // queued ahead of the last chunk.
      self->write(self->stop_notice_);
      self->close_stream();
      if (auto callback = std::move(self->on_gone_)) {
        self->on_gone_ = nullptr;
        callback();
      }
    });
  }

  void write_next() {
    if (writing_ || gone_) return;
    if (out_.empty()) {
      if (stream_ending_) {
        outstanding_ = false;
        on_gone_ = nullptr;
        written_ = nullptr;
        close();
      } else if (auto written = std::move(written_)) {
        written_ = nullptr;
        written();
      }
      return;
    }
    writing_ = true;
    auto piece = std::make_shared<std::string>(std::move(out_.front()));
    out_.pop_front();
    stream_.expires_after(
        shared_->config.limits.idle_timeout);  // a client that stops reading is dropped
    net::async_write(stream_, net::buffer(*piece),
                     [self = shared_from_this(), piece](beast::error_code ec, std::size_t) {
                       self->writing_ = false;
                       if (ec) return self->lost();
                       self->write_next();
                     });
  }

  void send(const Response& r, std::string_view origin, bool keep_alive, bool drain) {
    if (!r.file.empty()) return send_file(r, origin, keep_alive);
    // Shared with the completion handler, because async_write keeps only a reference to the
    // message. r itself is not needed after this function returns.
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(
        static_cast<bhttp::status>(r.status), 11);
    decorate(*res, r, origin);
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

  void send_file(const Response& r, std::string_view origin, bool keep_alive) {
    bhttp::file_body::value_type file;
    beast::error_code ec;
    file.open(r.file.c_str(), beast::file_mode::scan, ec);
    // The error answer names no file, so send does not come back here.
    if (ec) return send(Response::error(404, "文件不存在"), origin, keep_alive, false);
    auto res = std::make_shared<bhttp::response<bhttp::file_body>>(
        static_cast<bhttp::status>(r.status), 11);
    decorate(*res, r, origin);
    res->body() = std::move(file);
    res->keep_alive(keep_alive);
    // Sets Content-Length from the size of the opened file.
    res->prepare_payload();
    bhttp::async_write(
        stream_, *res,
        [self = shared_from_this(), res, keep_alive](beast::error_code ec, std::size_t) {
          if (ec || !keep_alive) return self->close();
          self->read();
        });
  }

  template <class Message>
  void decorate(Message& res, const Response& r, std::string_view origin) const {
    http::decorate(res, r, *shared_, origin);
  }

  // Reads and discards what the client still sends, so that it sees the answer
  // rather than a reset, then closes.
  void drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Set once and not renewed by drain_step, so the five seconds cover the whole drain, however
    // steadily the client sends.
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
    // Closing also cancels operations still pending; their handlers then run with an error and let
    // go of the session.
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<SpoolBody>> parser_;
  std::shared_ptr<const HttpServer::Shared> shared_;
  std::vector<char> drain_buf_;
  std::size_t drained_ = 0;
  std::size_t reserved_ = 0;  // of shared_->body_bytes, for the body in hand
  // Before sign-in: the connection's place among those without a signed-in
  // caller; empty once a request showed one.
  AnonymousPool::Place place_;
  bool fresh_ = true;       // no request read yet
  bool reading_ = false;    // waiting for or reading a request
  bool signed_in_ = false;  // a request showed a signed-in caller
  bool evicted_ = false;    // lost its place: ends once the request in hand is answered
  bool busy_ = false;       // the body was refused for want of memory
  // The request in hand: its answer may come later, or as a stream.
  std::string origin_;
  bool keep_alive_ = false;
  bool outstanding_ = false;
  bool in_handler_ = false;
  bool watching_ = false;
  bool gone_ = false;
  std::optional<Response> pending_;
  std::function<void()> on_gone_;
  bool streaming_ = false;
  bool stream_ending_ = false;
  std::string stop_notice_ = kStopNotice;
  bool writing_ = false;
  std::deque<std::string> out_;
  std::function<void()> written_;  // after_written's callback, while pieces wait
};

void start_session(const std::shared_ptr<HttpServer::Shared>& shared, tcp::socket socket) {
  static const std::string busy =
      close_response(503, "Service Unavailable", "orvanta-platform",
                     json::serialize(json::object{{"detail", "服务器连接数已满，请稍后重试"}}));
  const auto refuse = [&shared](tcp::socket refused) {
    refuse_connection(std::move(refused), busy, [shared](const bhttp::request_header<>& header) {
      return busy_answer(*shared, header);
    });
  };
  if (++shared->connections > shared->config.limits.max_connections) {
    --shared->connections;
    return refuse(std::move(socket));
  }
  auto session = std::make_shared<Session>(std::move(socket), shared);
  // None: every place before sign-in is held by a request being answered.
  if (!session->admit()) return refuse(session->take_socket());
  session->run();
}

void accept_loop(std::shared_ptr<HttpServer::Shared> shared, net::io_context& io) {
  tcp::acceptor& acceptor = *shared->acceptor;
  // Each connection gets a strand of its own, so sessions can run in parallel while the handlers
  // of one session do not overlap.
  acceptor.async_accept(net::make_strand(io),
                        [shared, &io](beast::error_code ec, tcp::socket socket) {
                          if (!shared->acceptor || !shared->acceptor->is_open()) return;
                          if (!ec) {
                            shared->backoff.reset();
                            start_session(shared, std::move(socket));
                            return accept_loop(shared, io);
                          }
                          // The pause keeps a lasting error from turning this into a busy loop; a
                          // delay of zero tries again at once.
                          const auto delay = shared->backoff.after(ec, "http");
                          if (delay.count() == 0) return accept_loop(shared, io);
                          shared->retry_timer->expires_after(delay);
                          // The wait's error is not looked at: stop() closes the acceptor before
                          // it cancels the timer, so the is_open test ends the loop.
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
  const auto& limits = shared_->config.limits;
  shared_->anonymous =
      std::make_unique<AnonymousPool>(limits.anonymous_total(), limits.anonymous_per_group());
}

HttpServer::~HttpServer() { stop(); }

// Throws when the address is not an IP literal or a socket step fails. With port 0 the system
// picks one, and the returned endpoint tells which.
tcp::endpoint HttpServer::listen(const std::string& host, unsigned short port) {
  tcp::endpoint ep(net::ip::make_address(host), port);
  auto acceptor = std::make_unique<tcp::acceptor>(net::make_strand(io_));
  acceptor->open(ep.protocol());
  acceptor->set_option(net::socket_base::reuse_address(true));
  acceptor->bind(ep);
  acceptor->listen(net::socket_base::max_listen_connections);
  tcp::endpoint bound = acceptor->local_endpoint();
  // Shared state is filled only after binding has succeeded, and before accept_loop starts, since
  // sessions compare Host headers with this address.
  shared_->listen_address = bound.address();
  shared_->retry_timer = std::make_unique<net::steady_timer>(acceptor->get_executor());
  shared_->acceptor = std::move(acceptor);
  accept_loop(shared_, io_);
  return bound;
}

void HttpServer::stop() {
  if (shared_ && shared_->acceptor) {
    auto acceptor = shared_->acceptor.get();
    // The acceptor may be in use on its strand, so closing is posted there and stop returns
    // without waiting. Sessions already running carry on.
    net::post(acceptor->get_executor(), [shared = shared_] {
      beast::error_code ignored;
      if (shared->acceptor) shared->acceptor->close(ignored);
      if (shared->retry_timer) shared->retry_timer->cancel();
    });
  }
}

std::size_t HttpServer::end_streams() {
  // Strong references are collected under the lock and used after it is released, so no session
  // code runs while the mutex is held; open_stream takes the same one.
  std::vector<std::shared_ptr<Exchange>> open;
  {
    std::lock_guard lock(shared_->streams_mutex);
    for (const auto& w : shared_->streams)
      if (auto s = w.lock()) open.push_back(std::move(s));
  }
  for (const auto& s : open) s->end_for_stop();
  return open.size();
}

std::size_t HttpServer::open_streams() const {
  std::lock_guard lock(shared_->streams_mutex);
  // Counts sessions that are still alive, so a stream that has just ended is included until its
  // session is destroyed.
  return static_cast<std::size_t>(std::count_if(shared_->streams.begin(), shared_->streams.end(),
                                                [](const auto& w) { return !w.expired(); }));
}

}  // namespace orvanta::http
