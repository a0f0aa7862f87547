#include "outbound/client.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "outbound/headers.h"
#include "outbound/tls.h"

namespace orvanta::outbound {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr std::size_t kChunkBuffer = 16 * 1024;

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
  if (r.host.empty() || has_control(r.host) || r.host.find_first_of(" /?#@") != std::string::npos) {
    return "目标主机无效";
  }
  if (r.port == 0) return "目标端口无效";
  if (!is_header_name(r.method)) return "请求方法无效";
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

class CallImpl : public Call, public std::enable_shared_from_this<CallImpl> {
 public:
  CallImpl(const net::any_io_executor& executor, Request request, Handlers handlers)
      : strand_(net::make_strand(executor)),
        resolver_(strand_),
        phase_(strand_),
        total_(strand_),
        req_(std::move(request)),
        handlers_(std::move(handlers)) {}

  void begin() {
    net::dispatch(strand_, [self = shared_from_this()] { self->resolve(); });
  }

  void cancel() override {
    net::dispatch(strand_,
                  [self = shared_from_this()] { self->fail(Failure::cancelled, "请求已取消"); });
  }

 private:
  // Runs f with the stream the call talks over.
  template <class F>
  void with_stream(F&& f) {
    if (tls_) {
      f(*tls_);
    } else {
      f(*plain_);
    }
  }

  tcp::socket& socket() { return tls_ ? tls_->next_layer() : *plain_; }

  // The current phase ends with `kind` unless it completes within `limit`.
  void arm(std::chrono::milliseconds limit, Failure kind, std::string text) {
    const auto generation = ++generation_;
    phase_.expires_after(limit);
    phase_.async_wait([self = shared_from_this(), generation, kind, text](error_code ec) {
      if (ec || generation != self->generation_) return;
      self->fail(kind, text);
    });
  }

  void resolve() {
    if (auto why = unsafe(req_); !why.empty()) return fail(Failure::refused, why);
    total_.expires_after(req_.limits.total);
    total_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->fail(Failure::total, "请求超时");
    });
    arm(req_.limits.resolve, Failure::resolve, "域名解析超时");
    resolver_.async_resolve(
        req_.host, std::to_string(req_.port),
        [self = shared_from_this()](error_code ec, tcp::resolver::results_type found) {
          if (self->done_) return;
          if (ec) return self->fail(Failure::resolve, "无法解析主机名");
          self->connect(found);
        });
  }

  void connect(const tcp::resolver::results_type& found) {
    if (req_.scheme == "https") {
      context_ = client_context();
      tls_.emplace(strand_, *context_);
      try {
        verify_peer_as(*tls_, req_.host);
      } catch (const boost::system::system_error& e) {
        return fail(Failure::tls, "TLS 握手失败：" + e.code().message());
      }
    } else {
      plain_.emplace(strand_);
    }
    arm(req_.limits.connect, Failure::connect, "连接超时");
    net::async_connect(socket(), found, [self = shared_from_this()](error_code ec, tcp::endpoint) {
      if (self->done_) return;
      if (ec) return self->fail(Failure::connect, connect_error(ec));
      if (self->tls_) return self->handshake();
      self->write();
    });
  }

  void handshake() {
    arm(req_.limits.handshake, Failure::tls, "TLS 握手超时");
    tls_->async_handshake(ssl::stream_base::client, [self = shared_from_this()](error_code ec) {
      if (self->done_) return;
      if (ec) return self->fail(Failure::tls, "TLS 握手失败：" + ec.message());
      self->write();
    });
  }

  void write() {
    message_.method_string(req_.method);
    message_.target(req_.target);
    message_.version(11);
    message_.set(bhttp::field::host, host_header(req_));
    message_.set(bhttp::field::user_agent, "orvanta-platform");
    for (const auto& [name, value] : req_.headers) message_.insert(name, value);
    message_.body() = std::move(req_.body);
    if (!message_.body().empty() || req_.method == "POST" || req_.method == "PUT" ||
        req_.method == "PATCH") {
      message_.prepare_payload();
    }
    message_.keep_alive(false);
    arm(req_.limits.idle, Failure::idle, "等待应答超时");
    with_stream([&](auto& stream) {
      bhttp::async_write(stream, message_, [self = shared_from_this()](error_code ec, std::size_t) {
        if (self->done_) return;
        if (ec) return self->fail(Failure::network, "发送请求失败 (" + ec.message() + ")");
        self->read_head();
      });
    });
  }

  void read_head() {
    parser_.body_limit(boost::none);  // the cap is counted here, per delivered piece
    arm(req_.limits.idle, Failure::idle, "等待应答超时");
    with_stream([&](auto& stream) {
      bhttp::async_read_header(stream, buffer_, parser_,
                               [self = shared_from_this()](error_code ec, std::size_t) {
                                 if (self->done_) return;
                                 if (ec) return self->broken(ec);
                                 self->on_head();
                               });
    });
  }

  void on_head() {
    const auto& head = parser_.get();
    response_.status = head.result_int();
    for (const auto& field : head) {
      response_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (handlers_.on_head) {
      handlers_.on_head(response_);
      if (done_) return;
    }
    if (parser_.is_done()) return finish();
    read_body();
  }

  void read_body() {
    auto& body = parser_.get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    body.more = true;
    arm(req_.limits.idle, Failure::idle, "等待应答超时");
    with_stream([&](auto& stream) {
      bhttp::async_read_some(stream, buffer_, parser_,
                             [self = shared_from_this()](error_code ec, std::size_t) {
                               if (self->done_) return;
                               self->on_body(ec);
                             });
    });
  }

  void on_body(error_code ec) {
    if (ec == bhttp::error::need_buffer) ec = {};
    // A TLS peer that closes without close_notify ends a body that runs to
    // the end of the connection; the parser decides whether that was complete.
    if (ec == ssl::error::stream_truncated) parser_.put_eof(ec);
    const std::size_t n = chunk_.size() - parser_.get().body().size;
    received_ += n;
    if (received_ > req_.limits.max_body) return fail(Failure::too_large, "应答内容过大");
    if (n > 0) {
      if (handlers_.on_chunk) {
        handlers_.on_chunk(std::string_view(chunk_.data(), n));
        if (done_) return;
      } else {
        response_.body.append(chunk_.data(), n);
      }
    }
    if (ec) return broken(ec);
    if (parser_.is_done()) return finish();
    read_body();
  }

  void broken(const error_code& ec) {
    if (ec.category() == net::error::get_ssl_category()) {
      return fail(Failure::tls, "TLS 连接失败：" + ec.message());
    }
    fail(Failure::network, "连接中断 (" + ec.message() + ")");
  }

  void close() {
    error_code ignored;
    resolver_.cancel();
    phase_.cancel();
    total_.cancel();
    if (plain_ || tls_) {
      socket().shutdown(tcp::socket::shutdown_both, ignored);
      socket().close(ignored);
    }
  }

  void finish() {
    if (done_) return;
    done_ = true;
    close();
    deliver(std::move(response_));
  }

  void fail(Failure kind, const std::string& text) {
    if (done_) return;
    done_ = true;
    close();
    Response r;
    r.failure = kind;
    r.error = text;
    r.status = response_.status;
    r.headers = std::move(response_.headers);
    deliver(std::move(r));
  }

  // Hands the outcome over and lets go of the caller's callbacks.
  void deliver(Response r) {
    auto done = std::move(handlers_.on_done);
    handlers_ = {};
    if (done) done(std::move(r));
  }

  net::strand<net::any_io_executor> strand_;
  tcp::resolver resolver_;
  net::steady_timer phase_;
  net::steady_timer total_;
  Request req_;
  Handlers handlers_;
  std::shared_ptr<ssl::context> context_;
  std::optional<tcp::socket> plain_;
  std::optional<ssl::stream<tcp::socket>> tls_;
  bhttp::request<bhttp::string_body> message_;
  bhttp::response_parser<bhttp::buffer_body> parser_;
  beast::flat_buffer buffer_;
  std::array<char, kChunkBuffer> chunk_{};
  Response response_;
  std::size_t received_ = 0;
  std::uint64_t generation_ = 0;
  bool done_ = false;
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
  auto call = std::make_shared<CallImpl>(executor, std::move(request), std::move(handlers));
  call->begin();
  return call;
}

}  // namespace orvanta::outbound
