/*
 * Carries out one outgoing HTTP or HTTPS request per CallImpl as a chain of asynchronous steps:
 * check the request, pick a proxy, take a pooled connection or resolve, connect, tunnel and
 * handshake, then write, read the head and read the body piece by piece. Each step starts the next
 * from its completion handler, and finish() or fail() ends the chain. The handlers run on the
 * call's strand, so the state they share needs no lock. done_ is the latch: whoever sets it first
 * decides the outcome, and later completions see it and return.
 */
#include "outbound/client.h"

#include <algorithm>
#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <vector>

#include "outbound/headers.h"
#include "outbound/pool.h"
#include "outbound/proxy.h"
#include "outbound/tls.h"

namespace orvanta::outbound {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Also the largest piece on_chunk can get, since one read fills at most chunk_.
constexpr std::size_t kChunkBuffer = 16 * 1024;

// Folds only ASCII A to Z, so the result does not depend on the locale; other bytes must match
// exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto l = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

// Empty when the request may go out; otherwise why not.
std::string unsafe(const Request& r) {
  if (r.scheme != "http" && r.scheme != "https") return "不支持的协议：仅支持 http 与 https";
  // A space or one of /?#@ would end or shift the host part once it is joined into a URL. A colon
  // is let through because IPv6 addresses contain it.
  if (r.host.empty() || has_control(r.host) || r.host.find_first_of(" /?#@") != std::string::npos) {
    return "目标主机无效";
  }
  if (r.port == 0) return "目标端口无效";
  if (!is_header_name(r.method)) return "请求方法无效";
  // Spaces separate the parts of the request line, so one inside the target would be read as its
  // end.
  if (r.target.empty() || r.target.front() != '/' || has_control(r.target) ||
      r.target.find(' ') != std::string::npos) {
    return "请求路径无效";
  }
  for (const auto& [name, value] : r.headers) {
    if (!is_header_name(name) || has_control(value))
      return "请求头包含控制字符或无效名称，已拒绝发送";
  }
  return {};
}

// A colon marks the host as IPv6, which needs brackets to keep the address apart from the port:
// "::1" with https and 8443 gives "[::1]:8443", while "example.com" with https and 443 stays
// "example.com".
std::string host_header(const Request& r) {
  const bool v6 = r.host.find(':') != std::string::npos;
  std::string h = v6 ? "[" + r.host + "]" : r.host;
  const bool default_port =
      (r.scheme == "http" && r.port == 80) || (r.scheme == "https" && r.port == 443);
  return default_port ? h : h + ":" + std::to_string(r.port);
}

std::string connect_error(const error_code& ec) {
  if (ec == net::error::connection_refused) return "连接被拒绝";
  if (ec == net::error::host_unreachable || ec == net::error::network_unreachable) {
    return "网络不可达";
  }
  return "连接失败 (" + ec.message() + ")";
}

// The connection failed in the way a kept connection the peer closed meanwhile does.
bool closed_by_peer(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == net::error::broken_pipe ||
         ec == net::error::connection_aborted;
}

// Bounds the reading after release(). The smaller of this and the idle limit applies: an idle
// limit of 400 ms gives 400, the default 30000 gives 1000.
constexpr std::chrono::milliseconds kDrainLimit{1000};

// Pending operations hold a shared_ptr to the call through their handlers, so the call and the
// buffers they use live until the last one completes, even if the caller drops its handle.
class CallImpl : public Call, public std::enable_shared_from_this<CallImpl> {
 public:
  CallImpl(const net::any_io_executor& executor, Request request, Handlers handlers)
      : executor_(executor),
        strand_(net::make_strand(executor)),
        resolver_(strand_),
        phase_(strand_),
        total_(strand_),
        req_(std::move(request)),
        handlers_(std::move(handlers)) {}

  // Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns
  // the object.
  void begin() {
    net::dispatch(strand_, [self = shared_from_this()] { self->start(); });
  }

  void cancel() override {
    // From a callback, which is already on the strand, this runs inline and the call is over when
    // cancel() returns; from elsewhere it is passed to the strand. The code that invokes a
    // callback therefore checks done_ again afterwards.
    net::dispatch(strand_,
                  [self = shared_from_this()] { self->fail(Failure::cancelled, "请求已取消"); });
  }

  void release() override {
    net::dispatch(strand_, [self = shared_from_this()] {
      // In both states the caller has its outcome already, so a repeated release() does nothing.
      if (self->done_ || self->draining_) return;
      // Draining pays off only for a connection that may be kept and an answer that has begun;
      // otherwise this is a plain cancel.
      if (!self->req_.reuse || !self->head_seen_) {
        return self->fail(Failure::cancelled, "请求已取消");
      }
      // The caller hears the end now; the connection reads on to the answer's end.
      Response r;
      r.failure = Failure::cancelled;
      r.error = "请求已取消";
      r.status = self->response_.status;
      // deliver() empties handlers_, so the finish() or fail() that ends the draining has nobody
      // left to call. done_ stays false here, or the pending read would stop.
      self->deliver(std::move(r));
      self->draining_ = true;
      self->arm(std::min(kDrainLimit, self->req_.limits.idle), Failure::cancelled, "请求已取消");
    });
  }

 private:
  // Binds a completion handler to the call's strand (a kept connection's
  // socket belongs to no call's strand).
  template <class F>
  auto on_strand(F&& f) {
    return net::bind_executor(strand_, std::forward<F>(f));
  }

  // Runs f with the stream the call talks over.
  template <class F>
  void with_stream(F&& f) {
    // The two streams have different types, so f must be generic. connect() fills exactly one of
    // them, depending on the scheme.
    if (conn_->tls) {
      f(*conn_->tls);
    } else {
      f(*conn_->plain);
    }
  }

  std::string origin() const {
    return req_.scheme + "://" + req_.host + ":" + std::to_string(req_.port);
  }

  // The pool's key: the target, and the proxy a kept connection goes through.
  std::string peer() const {
    if (!proxy_) return origin();
    return origin() + " via " + proxy_->host + ":" + std::to_string(proxy_->port);
  }

  // The current phase ends with `kind` unless it completes within `limit`.
  void arm(std::chrono::milliseconds limit, Failure kind, std::string text) {
    // Setting a new expiry aborts the pending wait, but a wait that has already expired may have
    // its handler queued with no error. The number catches that: a handler holding 3 does nothing
    // once generation_ is 4.
    const auto generation = ++generation_;
    phase_.expires_after(limit);
    phase_.async_wait([self = shared_from_this(), generation, kind, text](error_code ec) {
      if (ec || generation != self->generation_) return;
      self->fail(kind, text);
    });
  }

  void start() {
    if (auto why = unsafe(req_); !why.empty()) return fail(Failure::refused, why);
    // Set once and not restarted, so a retry on a fresh connection spends from the same budget.
    total_.expires_after(req_.limits.total);
    total_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->fail(Failure::total, "请求超时");
    });
    // Must come before prepare_message() and peer(), which both depend on the proxy chosen.
    proxy_ = proxy_for(req_.scheme, req_.host);
    prepare_message();
    if (req_.reuse) {
      // A pooled connection has its tunnel and handshake behind it, so the request can be written
      // at once.
      conn_ = ConnectionPool::of(executor_).take(peer());
      if (conn_) {
        reused_ = true;
        return write();
      }
    }
    resolve();
  }

  void resolve() {
    // Through a proxy, the call connects to the proxy.
    const std::string& host = proxy_ ? proxy_->host : req_.host;
    const std::uint16_t port = proxy_ ? proxy_->port : req_.port;
    // An address needs no resolving: it skips the resolver's queue.
    error_code not_address;
    const auto address = net::ip::make_address(host, not_address);
    if (!not_address) return connect({tcp::endpoint(address, port)});
    arm(req_.limits.resolve, Failure::resolve, "域名解析超时");
    resolver_.async_resolve(
        host, std::to_string(port),
        [self = shared_from_this()](error_code ec, tcp::resolver::results_type found) {
          if (self->done_) return;
          if (ec) {
            return self->fail(Failure::resolve,
                              self->proxy_ ? "无法解析代理服务器的主机名" : "无法解析主机名");
          }
          self->connect({found.begin(), found.end()});
        });
  }

  void connect(const std::vector<tcp::endpoint>& found) {
    conn_ = std::make_unique<Connection>();
    // Limits the retry to one: retry_fresh() refuses a connection that did not come from the pool.
    reused_ = false;
    if (req_.scheme == "https") {
      // The context has to exist before the stream that is built from it, and the Connection holds
      // it for as long as the stream, including its time in the pool.
      conn_->context = client_context();
      conn_->tls.emplace(executor_, *conn_->context);
      try {
        // The name checked is the target's even behind a proxy, since the proxy only passes the
        // encrypted bytes on. An exception is turned into a failed call here instead of escaping
        // into the executor.
        verify_peer_as(*conn_->tls, req_.host);
      } catch (const boost::system::system_error& e) {
        return fail(Failure::tls, "TLS 握手失败：" + e.code().message());
      }
    } else {
      conn_->plain.emplace(executor_);
    }
    // One deadline for the connection, including a proxy's tunnel.
    arm(req_.limits.connect, Failure::connect, "连接超时");
    // Tries the endpoints in order until one accepts; they all share the deadline above.
    net::async_connect(conn_->socket(), found,
                       on_strand([self = shared_from_this()](error_code ec, tcp::endpoint) {
                         if (self->done_) return;
                         if (ec) {
                           const auto why = connect_error(ec);
                           return self->fail(Failure::connect,
                                             self->proxy_ ? "无法连接代理服务器：" + why : why);
                         }
                         error_code ignored;
                         self->conn_->socket().set_option(tcp::no_delay(true), ignored);
                         // Only https needs a tunnel. Plain http goes straight to write(), with or
                         // without a proxy.
                         if (self->conn_->tls && self->proxy_) return self->tunnel();
                         if (self->conn_->tls) return self->handshake();
                         self->write();
                       }));
  }

  // Asks the proxy for a tunnel to the target (CONNECT); TLS runs inside it.
  void tunnel() {
    // Held in a member because the write and read below refer to its message, parser and buffer
    // after this function has returned.
    tunnel_ = std::make_unique<Tunnel>();
    auto& ask = tunnel_->request;
    ask.method(bhttp::verb::connect);
    const bool v6 = req_.host.find(':') != std::string::npos;
    ask.target((v6 ? "[" + req_.host + "]" : req_.host) + ":" + std::to_string(req_.port));
    ask.version(11);
    ask.set(bhttp::field::host, ask.target());
    ask.set(bhttp::field::user_agent, "orvanta-platform");
    if (!proxy_->authorization.empty()) {
      ask.set(bhttp::field::proxy_authorization, proxy_->authorization);
    }
    tunnel_->answer.skip(true);  // an answer to CONNECT has no body
    // next_layer() is the bare TCP socket: the proxy reads this exchange in clear text, before TLS
    // starts.
    bhttp::async_write(
        conn_->tls->next_layer(), ask,
        on_strand([self = shared_from_this()](error_code ec, std::size_t) {
          if (self->done_) return;
          if (ec) {
            return self->fail(Failure::connect, "代理服务器连接中断 (" + ec.message() + ")");
          }
          bhttp::async_read_header(
              self->conn_->tls->next_layer(), self->tunnel_->buffer, self->tunnel_->answer,
              self->on_strand([self](error_code ec, std::size_t) {
                if (self->done_) return;
                if (ec) {
                  return self->fail(Failure::connect, "代理服务器应答无效 (" + ec.message() + ")");
                }
                // Copied out before the reset destroys the parser and buffer.
                const unsigned status = self->tunnel_->answer.get().result_int();
                const bool leftover = self->tunnel_->buffer.size() > 0;
                self->tunnel_.reset();
                if (status < 200 || status > 299) {
                  return self->fail(Failure::connect, "代理服务器拒绝建立隧道（HTTP " +
                                                          std::to_string(status) + "）");
                }
                // The handshake reads from the socket, not from this buffer, so any bytes read
                // past the proxy's answer would be missing from the TLS stream.
                if (leftover) return self->fail(Failure::connect, "代理服务器应答无效");
                self->handshake();
              }));
        }));
  }

  void handshake() {
    // Replaces the connect deadline, so the handshake gets its full time however long connecting
    // took.
    arm(req_.limits.handshake, Failure::tls, "TLS 握手超时");
    conn_->tls->async_handshake(
        ssl::stream_base::client, on_strand([self = shared_from_this()](error_code ec) {
          if (self->done_) return;
          if (ec) return self->fail(Failure::tls, "TLS 握手失败：" + ec.message());
          self->write();
        }));
  }

  void prepare_message() {
    message_.method_string(req_.method);
    // Plain http through a proxy names the whole URL in the request line.
    const bool absolute = proxy_ && req_.scheme == "http";
    message_.target(absolute ? "http://" + host_header(req_) + req_.target : req_.target);
    // Over https the credentials go into the CONNECT request instead, so the target does not
    // receive them.
    if (absolute && !proxy_->authorization.empty()) {
      message_.set(bhttp::field::proxy_authorization, proxy_->authorization);
    }
    message_.version(11);
    message_.set(bhttp::field::host, host_header(req_));
    message_.set(bhttp::field::user_agent, "orvanta-platform");
    // insert() adds a line where set() would replace one, so headers repeated by the caller are
    // all sent.
    for (const auto& [name, value] : req_.headers) message_.insert(name, value);
    // From here the body exists only in message_, which must stay whole until an answer begins
    // because retry_fresh() sends it again.
    message_.body() = std::move(req_.body);
    // A POST or PUT with an empty body still announces Content-Length: 0, so the server does not
    // have to guess whether one follows.
    if (!message_.body().empty() || req_.method == "POST" || req_.method == "PUT" ||
        req_.method == "PATCH") {
      message_.prepare_payload();
    }
    message_.keep_alive(req_.reuse);
  }

  // A kept connection that the peer closed meanwhile: once more on a fresh one.
  bool retry_fresh(const error_code& ec) {
    // All three must hold: the connection was pooled, nothing of the answer was accepted, and the
    // error looks like a close. A timeout or a TLS error is not retried.
    if (!reused_ || head_seen_ || !closed_by_peer(ec)) return false;
    error_code ignored;
    conn_->socket().close(ignored);
    conn_.reset();
    // The buffer and parser may hold part of an answer from the old connection, and a parser
    // serves one message only.
    buffer_.clear();
    parser_.emplace();
    resolve();
    return true;
  }

  void write() {
    arm(req_.limits.idle, Failure::idle, "等待应答超时");
    with_stream([&](auto& stream) {
      bhttp::async_write(
          stream, message_, on_strand([self = shared_from_this()](error_code ec, std::size_t) {
            if (self->done_) return;
            if (ec && self->retry_fresh(ec)) return;
            if (ec) {
              return self->fail(Failure::network, "发送请求失败 (" + ec.message() + ")");
            }
            self->read_head();
          }));
    });
  }

  void read_head() {
    parser_->body_limit(boost::none);  // the cap is counted here, per delivered piece
    arm(req_.limits.idle, Failure::idle, "等待应答超时");
    with_stream([&](auto& stream) {
      bhttp::async_read_header(stream, buffer_, *parser_,
                               on_strand([self = shared_from_this()](error_code ec, std::size_t) {
                                 if (self->done_) return;
                                 if (ec && self->retry_fresh(ec)) return;
                                 if (ec) return self->broken(ec);
                                 self->on_head();
                               }));
    });
  }

  void on_head() {
    head_seen_ = true;
    // The request is never sent again once an answer has begun.
    std::string().swap(message_.body());
    const auto& head = parser_->get();
    response_.status = head.result_int();
    for (const auto& field : head) {
      response_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (handlers_.on_head) {
      handlers_.on_head(response_);
      if (done_) return;
    }
    // An answer without a body, such as a 204, is complete with its head; another read would wait
    // for nothing.
    if (parser_->is_done()) return finish();
    read_body();
  }

  void read_body() {
    // Hands the parser the whole of chunk_ again. It writes the body there and lowers size to the
    // space left, from which on_body() works out the amount.
    auto& body = parser_->get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    body.more = true;
    // While draining, the deadline set by release() stays in force; renewing it per piece would
    // let a slow peer hold the connection far longer.
    if (!draining_) arm(req_.limits.idle, Failure::idle, "等待应答超时");
    with_stream([&](auto& stream) {
      bhttp::async_read_some(stream, buffer_, *parser_,
                             on_strand([self = shared_from_this()](error_code ec, std::size_t) {
                               if (self->done_) return;
                               self->on_body(ec);
                             }));
    });
  }

  void on_body(error_code ec) {
    // Only says that chunk_ is full; the next read_body() supplies the space again.
    if (ec == bhttp::error::need_buffer) ec = {};
    // A TLS peer that closes without close_notify ends a body that runs to
    // the end of the connection; the parser decides whether that was complete.
    if (ec == ssl::error::stream_truncated) {
      parser_->put_eof(ec);
      truncated_ = true;
    }
    // With 16384 bytes offered and 12288 left over, n is 4096.
    const std::size_t n = chunk_.size() - parser_->get().body().size;
    received_ += n;
    // Exactly max_body bytes still pass, one more fails. Dropped bytes count too while draining.
    if (received_ > req_.limits.max_body) return fail(Failure::too_large, "应答内容过大");
    if (n > 0 && !draining_) {
      if (handlers_.on_chunk) {
        // A copy: the handler may end the call, which lets go of the handlers.
        auto on_chunk = handlers_.on_chunk;
        // The view points into chunk_, which the next read overwrites, so a handler must copy what
        // it wants to keep.
        on_chunk(std::string_view(chunk_.data(), n));
        if (done_) return;
      } else {
        response_.body.append(chunk_.data(), n);
      }
    }
    // Checked after delivery, so the bytes that arrived together with an error still reach the
    // caller.
    if (ec) return broken(ec);
    if (parser_->is_done()) return finish();
    read_body();
  }

  // Errors from the TLS library are reported as tls, all others, including malformed HTTP, as
  // network.
  void broken(const error_code& ec) {
    if (ec.category() == net::error::get_ssl_category()) {
      return fail(Failure::tls, "TLS 连接失败：" + ec.message());
    }
    fail(Failure::network, "连接中断 (" + ec.message() + ")");
  }

  // The answer ended cleanly and both sides keep the connection, with nothing
  // left over: it may serve another call.
  bool keepable() const {
    // Bytes left in buffer_ would be lost to the next call, or be taken for the start of its
    // answer.
    return req_.reuse && conn_ && parser_->is_done() && parser_->get().keep_alive() &&
           buffer_.size() == 0 && !truncated_;
  }

  void close(bool keep) {
    error_code ignored;
    resolver_.cancel();
    phase_.cancel();
    total_.cancel();
    if (!conn_) return;
    if (keep) return ConnectionPool::of(executor_).give(peer(), std::move(conn_));
    // conn_ is not destroyed here, because aborted reads and writes may still refer to its stream
    // until their handlers have run.
    conn_->socket().shutdown(tcp::socket::shutdown_both, ignored);
    conn_->socket().close(ignored);
  }

  void finish() {
    if (done_) return;
    done_ = true;
    // The connection goes back before on_done runs, so a call started from that callback can
    // already find it in the pool.
    close(keepable());
    deliver(std::move(response_));
  }

  void fail(Failure kind, const std::string& text) {
    if (done_) return;
    done_ = true;
    close(false);
    Response r;
    r.failure = kind;
    r.error = text;
    // A status and headers that arrived before the failure are passed on; a partly collected body
    // is not.
    r.status = response_.status;
    r.headers = std::move(response_.headers);
    deliver(std::move(r));
  }

  // Hands the outcome over and lets go of the caller's callbacks.
  void deliver(Response r) {
    // Moved out first, so the callback stays alive while it runs although handlers_ is cleared.
    // Clearing also frees what the callbacks captured, which may include the handle to this call.
    auto done = std::move(handlers_.on_done);
    handlers_ = {};
    if (done) done(std::move(r));
  }

  // The exchange that opens a tunnel through the proxy.
  struct Tunnel {
    bhttp::request<bhttp::empty_body> request;
    bhttp::response_parser<bhttp::empty_body> answer;
    beast::flat_buffer buffer;
  };

  net::any_io_executor executor_;
  // Declared before the resolver and the timers, which are constructed from it and so complete on
  // it without on_strand().
  net::strand<net::any_io_executor> strand_;
  tcp::resolver resolver_;
  net::steady_timer phase_;
  net::steady_timer total_;
  Request req_;
  std::optional<Proxy> proxy_;
  std::unique_ptr<Tunnel> tunnel_;
  Handlers handlers_;
  std::unique_ptr<Connection> conn_;
  bhttp::request<bhttp::string_body> message_;
  // Optional so that retry_fresh() can build a new one in place.
  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser_{std::in_place};
  beast::flat_buffer buffer_;
  std::array<char, kChunkBuffer> chunk_{};
  Response response_;
  std::size_t received_ = 0;
  std::uint64_t generation_ = 0;
  bool done_ = false;
  bool reused_ = false;     // conn_ came from the pool
  bool head_seen_ = false;  // the answer's head arrived
  bool draining_ = false;   // released: the rest of the answer is read and dropped
  bool truncated_ = false;  // a TLS peer closed without close_notify
};

}  // namespace

std::string Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return {};
}

std::shared_ptr<Call> start(const net::any_io_executor& executor, Request request,
                            Handlers handlers) {
  // The handle is needed only for cancel() and release(); dropping it does not end the call.
  auto call = std::make_shared<CallImpl>(executor, std::move(request), std::move(handlers));
  call->begin();
  return call;
}

}  // namespace orvanta::outbound
