/*
 * Runs one client's WebSocket from the upgrade request to its end. open() admits the client or
 * refuses it over plain HTTP; an admitted connection registers with the Hub once the handshake is
 * done, then keeps one read pending and writes queued frames one at a time. Pending handlers hold
 * a shared_ptr to the connection, which lives until the last of them has run. Calls from the Hub
 * are posted to the socket's executor, where the queue and flags are used. Ending goes through
 * close() with a close handshake or drop() without one, and both lead to finish().
 */
#include "live/connection.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>

#include "auth/crypto.h"
#include "http/url.h"

namespace orvanta::live {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
namespace json = boost::json;
using tcp = net::ip::tcp;

namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

// The value of the query key `token` of a request target, or "". Nothing
// when the query is malformed.
std::optional<std::string> token_of(std::string_view target) {
  // "/x?token=abc" gives "abc"; a target without a query, or without that key, gives "", which
  // open() still passes to the hub's listener to decide on.
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::string();
  const auto pairs = http::read_query(target.substr(q + 1));
  if (!pairs) return std::nullopt;
  return http::first_value(*pairs, "token").value_or("");
}

// Answers the upgrade request with an HTTP error and closes the connection.
void refuse(tcp::socket socket, unsigned version, unsigned status, std::string_view detail) {
  struct Refusal {
    beast::tcp_stream stream;
    bhttp::response<bhttp::string_body> res;
  };
  // The stream and the response must stay alive until the write has ended, so the handler holds
  // them through r.
  auto r = std::make_shared<Refusal>(Refusal{beast::tcp_stream(std::move(socket)), {}});
  r->res.result(status);
  r->res.version(version);
  r->res.set(bhttp::field::server, "orvanta-platform");
  r->res.set(bhttp::field::content_type, "application/json; charset=utf-8");
  r->res.body() = json::serialize(json::object{{"detail", detail}});
  r->res.keep_alive(false);
  r->res.prepare_payload();
  r->stream.expires_after(kHandshakeTimeout);
  bhttp::async_write(r->stream, r->res, [r](beast::error_code, std::size_t) {
    beast::error_code ignored;
    r->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    r->stream.socket().close(ignored);
  });
}

// A group id as the client sends it: a decimal text or a number, above 0.
std::int64_t group_id_of(const json::value* v) {
  if (!v) return 0;
  // A negative number becomes 0, which callers read as no group. Numbers beyond int64 and
  // fractions are neither int64 nor text, and give 0 as well.
  if (v->is_int64()) return std::max<std::int64_t>(v->get_int64(), 0);
  if (!v->is_string()) return 0;
  std::string_view text = v->get_string();
  std::int64_t id = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text has to be digits: "12" gives 12, while "12a", "", "-3" and a value too large
  // for int64 give 0.
  return ec == std::errc() && ptr == text.data() + text.size() && id > 0 ? id : 0;
}

const Hub::Frame& pong() {
  // The frame is serialized once and shared by all connections, which is possible because its text
  // is const.
  static const Hub::Frame frame =
      std::make_shared<const std::string>(json::serialize(json::object{{"type", "pong"}}));
  return frame;
}

}  // namespace

void Connection::open(Hub& hub, tcp::socket socket, Hub::UpgradeRequest request,
                      http::ConnectionSlot slot) {
  const auto query_token = token_of(request.target());
  if (!query_token) {
    return refuse(std::move(socket), request.version(), 400, http::kBadQueryDetail);
  }
  std::string token = *query_token;
  std::optional<http::AuthUser> user;
  try {
    user = hub.listener(token);
  } catch (const std::exception&) {
    return refuse(std::move(socket), request.version(), 503, "服务暂时不可用");
  }
  if (!user) return refuse(std::move(socket), request.version(), 401, "未登录或登录已过期");
  // The place is taken after the other checks because only the destructor of a Connection gives it
  // back; a refusal after this point would have to return it itself.
  if (!hub.take_place(user->id))
    return refuse(std::move(socket), request.version(), 429,
                  "实时连接过多：每个用户最多同时保持 " + std::to_string(hub.limits_.per_user) +
                      " 个实时连接");
  auto c = std::make_shared<Connection>(hub, std::move(socket), *user, std::move(token),
                                        std::move(slot));
  // start() is separate from the constructor because shared_from_this() needs an object already
  // owned by a shared_ptr.
  c->start(request);
}

Connection::Connection(Hub& hub, tcp::socket socket, http::AuthUser user, std::string token,
                       http::ConnectionSlot slot)
    : hub_(hub),
      ws_(std::move(socket)),
      idle_timer_(ws_.get_executor()),
      user_(std::move(user)),
      token_(std::move(token)),
      slot_(std::move(slot)) {}

Connection::~Connection() {
  // registered_ is false if the handshake never completed, but the place was taken before
  // construction and is returned either way.
  if (registered_) hub_.remove(id_);
  hub_.leave_place(user_.id);
}

void Connection::start(const Hub::UpgradeRequest& request) {
  ws_.set_option(
      websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(bhttp::field::server, "orvanta-platform"); }));
  ws_.read_message_max(hub_.limits_.max_frame);
  ws_.text(true);
  ws_.async_accept(request, beast::bind_front_handler(&Connection::on_accept, shared_from_this()));
}

void Connection::on_accept(beast::error_code ec) {
  if (ec) return finish();
  id_ = auth::random_hex(16);
  // The hub gets a weak pointer, so being registered does not keep a connection alive.
  hub_.add(id_, weak_from_this(), user_.id, token_);
  registered_ = true;
  last_heard_ = Clock::now();
  enqueue(Hub::frame("connected", {{"connection_id", id_}}));
  watch_idle();
  read();
}

void Connection::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->on_read(ec);
  });
}

void Connection::on_read(beast::error_code ec) {
  if (ec) return finish();
  last_heard_ = Clock::now();
  // Binary messages are ignored, though they count as a sign of life. The buffer must be emptied
  // before the next read, which would otherwise append to the old message.
  if (ws_.got_text()) handle(beast::buffers_to_string(buffer_.data()));
  buffer_.consume(buffer_.size());
  read();
}

void Connection::handle(std::string_view text) {
  boost::system::error_code ec;
  const auto value = json::parse(text, ec);
  // Malformed messages and unknown types are dropped without an answer, and the connection stays
  // open.
  if (ec || !value.is_object()) return;
  const auto* type = value.as_object().if_contains("type");
  if (!type || !type->is_string()) return;
  if (type->get_string() == "ping") return enqueue(pong());
  if (type->get_string() == "join_group") return join(value.as_object().if_contains("group_id"));
}

void Connection::join(const json::value* group_id) {
  // Leaving comes first, so an invalid id, a refusal or an exception below leaves the connection
  // in no group.
  hub_.join(id_, 0);  // a join leaves the group joined before
  const auto id = group_id_of(group_id);
  if (!id) return;
  try {
    // The session may have ended since the handshake.
    const auto v = hub_.verdict(token_, 0);
    if (v.code) return close(static_cast<websocket::close_code>(v.code), v.reason);
    if (hub_.may_join_ && hub_.may_join_(v.user_id, id)) hub_.join(id_, id);
  } catch (const std::exception&) {
    // Storage failed: the join is not honoured, the connection stays.
  }
}

void Connection::send(Hub::Frame frame) {
  net::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
    self->enqueue(std::move(frame));
  });
}

void Connection::close_for_stop() {
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    self->close(websocket::close_code::going_away, "server stopping");
  });
}

void Connection::end(std::uint16_t code, std::string_view reason) {
  // The reason is copied because the handler may run after the caller's text is gone.
  net::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::string(reason)] {
    self->close(static_cast<websocket::close_code>(code), reason);
  });
}

void Connection::enqueue(Hub::Frame frame) {
  if (closing_) return;
  queue_.push_back(std::move(frame));
  if (!writing_) return write_next();
  // waiting_bytes_ leaves out the frame being written. With frames of 100, 200 and 300 bytes
  // queued and the first being written it is 500. A client that reads too slowly passes the limit
  // and is dropped.
  waiting_bytes_ += queue_.back()->size();
  if (waiting_bytes_ > hub_.limits_.queue_limit) drop();
}

void Connection::write_next() {
  if (queue_.empty() || closing_) return;
  writing_ = true;
  // The buffer only points into the frame, so the frame stays at the front of the queue until the
  // write has ended. WebSocket streams allow one write at a time, which writing_ enforces.
  ws_.async_write(net::buffer(*queue_.front()),
                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    self->writing_ = false;
                    self->queue_.pop_front();
                    if (ec) return self->drop();
                    // The next frame stops waiting as its write begins: in the example of 100, 200
                    // and 300 bytes, 500 becomes 300.
                    if (!self->queue_.empty()) self->waiting_bytes_ -= self->queue_.front()->size();
                    self->write_next();
                  });
}

void Connection::watch_idle() {
  idle_timer_.expires_at(last_heard_ + hub_.limits_.idle_timeout);
  idle_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->closing_) return;
    // Reads only move last_heard_ and leave the timer alone. With a timeout of 60 s and a message
    // at second 40, the timer fires at 60, sees 20 s of silence and is set again for 100.
    if (Clock::now() < self->last_heard_ + self->hub_.limits_.idle_timeout) {
      return self->watch_idle();
    }
    self->close(websocket::close_code::going_away, "idle");
  });
}

void Connection::close(websocket::close_code code, std::string_view reason) {
  if (closing_) return;
  // A write still running means the peer does not read: no close handshake.
  if (writing_) return drop();
  closing_ = true;
  queue_.clear();
  waiting_bytes_ = 0;
  idle_timer_.cancel();
  ws_.async_close(websocket::close_reason(code, reason),
                  [self = shared_from_this()](beast::error_code) { self->finish(); });
}

void Connection::drop() {
  // The frame being written stays alive until its write has ended.
  if (!queue_.empty()) queue_.erase(queue_.begin() + (writing_ ? 1 : 0), queue_.end());
  waiting_bytes_ = 0;
  closing_ = true;
  // Closing the socket makes the pending read and write end with an error, and their handlers then
  // release the connection.
  beast::get_lowest_layer(ws_).close();
  finish();
}

void Connection::finish() {
  // This can run more than once, for instance from the close handler and from the failing read, so
  // each step has to tolerate repetition.
  closing_ = true;
  idle_timer_.cancel();
  if (registered_) hub_.remove(id_);
}

}  // namespace orvanta::live
