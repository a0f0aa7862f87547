/*
 * Works out the limits for connections before sign-in, spaces out accept retries and turns away
 * connections that are not served. A refusal passes from refuse_connection, which claims one of a
 * fixed number of slots, to a Refusal object that optionally reads the header, writes the answer,
 * drains the input and closes. Each pending handler holds a shared_ptr to the Refusal, so it lives
 * until its last step and then frees the slot.
 */
#include "http/connections.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/write.hpp>
#include <iostream>
#include <memory>
#include <optional>

namespace orvanta::http {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A refused connection gets this long to take its answer.
constexpr auto kRefusalTimeout = std::chrono::seconds(1);
constexpr std::size_t kRefusalDrainLimit = 64 * 1024;
// Refusals in progress at once; past this a connection is closed unanswered,
// so that refusing never holds more than a few descriptors.
constexpr int kMaxRefusals = 64;
// Atomic so that refusals on different threads share one count.
std::atomic<int> refusals{0};

bool retry_at_once(const boost::system::error_code& ec) {
  // Errors of the one connection being accepted, not of the listener.
  return ec == net::error::connection_aborted || ec == net::error::interrupted ||
         ec == net::error::would_block || ec == net::error::try_again ||
         ec == boost::system::errc::protocol_error;
}

class Refusal : public std::enable_shared_from_this<Refusal> {
 public:
  Refusal(tcp::socket socket, std::string response, RefusalAnswer answer = {})
      : stream_(std::move(socket)), response_(std::move(response)), answer_(std::move(answer)) {}
  ~Refusal() { --refusals; }

  void run() {
    // Set once and not renewed, so reading, writing and draining share this single deadline.
    stream_.expires_after(kRefusalTimeout);
    if (!answer_) return write();
    parser_.emplace();
    beast::http::async_read_header(stream_, header_buffer_, *parser_,
                                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     // On an error, such as a malformed header, `response_` keeps
                                     // the fallback it was constructed with.
                                     if (!ec) self->response_ = self->answer_(self->parser_->get());
                                     self->write();
                                   });
  }

 private:
  void write() {
    net::async_write(stream_, net::buffer(response_),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       beast::error_code ignored;
                       // Closes only the sending side: the client sees the answer end, while its
                       // remaining bytes can still be read. Closing a socket with unread input can
                       // make TCP send a reset, which may cost the client the answer.
                       self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                       self->drain();
                     });
  }

  void drain() {
    stream_.async_read_some(net::buffer(buffer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              // Ends at the client's close, at the deadline, or once more than 64
                              // KiB was discarded, so a client that keeps sending cannot prolong
                              // the refusal.
                              if (ec || self->drained_ > kRefusalDrainLimit) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  std::string response_;
  RefusalAnswer answer_;
  beast::flat_buffer header_buffer_{8 * 1024};
  std::optional<beast::http::request_parser<beast::http::empty_body>> parser_;
  std::array<char, 4096> buffer_{};
  std::size_t drained_ = 0;
};

}  // namespace

// With the defaults, 512 / 2 gives 256. A maximum of 1 would halve to 0, hence the floor of 1.
std::size_t ConnectionLimits::anonymous_total() const {
  if (anonymous_connections != 0) return std::min(anonymous_connections, max_connections);
  return std::max<std::size_t>(1, max_connections / 2);
}

// Starts from the effective total rather than the raw field: 256 / 4 gives 64 by default, and a
// configured total of 100 gives 25.
std::size_t ConnectionLimits::anonymous_per_group() const {
  if (anonymous_per_address != 0) return std::min(anonymous_per_address, anonymous_total());
  return std::max<std::size_t>(1, anonymous_total() / 4);
}

// A zero `delay_` marks that no run of failures is under way, so only the first failure is logged.
// Successive errors wait 20, 40, 80, 160, 320 and then 500 ms until reset(). An error worth
// retrying at once leaves the current delay as it is.
std::chrono::milliseconds AcceptBackoff::after(const boost::system::error_code& ec,
                                               std::string_view who) {
  if (retry_at_once(ec)) return std::chrono::milliseconds(0);
  if (delay_.count() == 0) {
    std::cerr << "[" << who << "] accept failed: " << ec.message()
              << "; waiting before accepting again" << std::endl;
    delay_ = kFirst;
  } else {
    delay_ = std::min(delay_ * 2, kMax);
  }
  return delay_;
}

// Content-Length is the body's size in bytes, not characters, which matters for UTF-8 text. The
// parts go in unescaped, so `reason` and `server` must hold no line breaks.
std::string close_response(unsigned status, std::string_view reason, std::string_view server,
                           std::string_view json_body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + ' ' + std::string(reason) + "\r\n";
  out += "Server: " + std::string(server) + "\r\n";
  out += "Content-Type: application/json; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(json_body.size()) + "\r\n";
  out += "Retry-After: 1\r\nConnection: close\r\n\r\n";
  out += json_body;
  return out;
}

// The empty answer selects the other overload and makes run() write at once, without reading a
// header.
void refuse_connection(tcp::socket socket, std::string response) {
  refuse_connection(std::move(socket), std::move(response), RefusalAnswer{});
}

void refuse_connection(tcp::socket socket, std::string fallback, RefusalAnswer answer) {
  // Counting before comparing claims the slot in one atomic step, so two threads cannot both take
  // the last one. The 64th refusal proceeds; the 65th gives its count back and closes.
  if (++refusals > kMaxRefusals) {
    --refusals;
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  // From here the slot belongs to the Refusal, whose destructor returns it. It has to be made by
  // make_shared because run() calls shared_from_this().
  std::make_shared<Refusal>(std::move(socket), std::move(fallback), std::move(answer))->run();
}

}  // namespace orvanta::http
