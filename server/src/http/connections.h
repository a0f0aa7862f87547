// Connection handling shared by every listener of the process (the platform's
// HttpServer and the demo gateway): limits, accept back-off, the answer to a
// connection over the cap, and reading a request under time limits.
//
// Time limits of a connection:
//   idle_timeout    waiting for the first byte of the next request (a fresh
//                   connection or a kept-alive one between requests);
//   header_timeout  from that first byte until the whole header has arrived,
//                   so a client that trickles its header in is cut off;
//   body_timeout    reading the body once the header is complete.
// An expired limit ends the read with beast::error::timeout and the session
// closes the connection.
//
// Accept errors: an aborted handshake is retried at once; anything else (out
// of descriptors, EMFILE/ENFILE, out of buffers) waits with a growing delay,
// so the accept loop does not spin while the process cannot take connections.
#pragma once

#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvanta::http {

struct ConnectionLimits {
  // Open connections at once per listener; more are answered 503 and closed.
  std::size_t max_connections = 512;
  std::chrono::milliseconds idle_timeout{15'000};
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds body_timeout{60'000};
  // Used by HttpServer (see server.h): connections before sign-in at once
  // (0: half of max_connections) and from one address group (0: a quarter of
  // that), and the time a fresh connection has for its first byte (at most
  // idle_timeout).
  std::size_t anonymous_connections = 0;
  std::size_t anonymous_per_address = 0;
  std::chrono::milliseconds first_byte_timeout{5'000};

  std::size_t anonymous_total() const;
  std::size_t anonymous_per_group() const;
};

// Delay before the next accept after an error. Not thread-safe: each accept
// loop owns one and uses it from its own strand.
class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{20};
  static constexpr std::chrono::milliseconds kMax{500};

  // The delay to wait after `ec`; zero for errors worth retrying at once.
  // Logs the first error of a run of failures.
  std::chrono::milliseconds after(const boost::system::error_code& ec, std::string_view who);
  // An accept succeeded: the next error starts from the shortest delay again.
  void reset() { delay_ = {}; }

 private:
  std::chrono::milliseconds delay_{};
};

// A complete HTTP/1.1 answer with the given status line text, JSON body and
// "Connection: close", as bytes, for connections refused before a request is read.
std::string close_response(unsigned status, std::string_view reason, std::string_view server,
                           std::string_view json_body);

// Writes `response` to a connection that is not served (over the cap), then
// reads and discards what the client sends for a short while, so that it sees
// the answer rather than a reset, and closes. Never blocks the caller.
void refuse_connection(boost::asio::ip::tcp::socket socket, std::string response);

// The same, but the answer is made from the request's header, read first
// within the refusal's time (e.g. to add CORS headers for the request's
// origin). A header that does not arrive in time gets `fallback`.
using RefusalAnswer = std::function<std::string(const boost::beast::http::request_header<>&)>;
void refuse_connection(boost::asio::ip::tcp::socket socket, std::string fallback,
                       RefusalAnswer answer);

namespace detail {

template <class Parser>
struct ReadRequestOp {
  boost::beast::tcp_stream& stream;
  boost::beast::flat_buffer& buffer;
  Parser& parser;
  ConnectionLimits limits;
  std::function<boost::beast::error_code()> on_header;
  enum { start, first_byte, header, body } state = start;

  template <class Self>
  void operator()(Self& self, boost::beast::error_code ec = {}, std::size_t n = 0) {
    namespace bhttp = boost::beast::http;
    switch (state) {
      case start:
        if (buffer.size() == 0) {
          state = first_byte;
          stream.expires_after(limits.idle_timeout);
          stream.async_read_some(buffer.prepare(4096), std::move(self));
          return;
        }
        break;
      case first_byte:
        if (ec) return self.complete(ec);
        buffer.commit(n);
        break;
      case header:
        if (ec) return self.complete(ec);
        if (on_header) {
          if (auto refused = on_header()) return self.complete(refused);
        }
        state = body;
        stream.expires_after(limits.body_timeout);
        bhttp::async_read(stream, buffer, parser, std::move(self));
        return;
      case body:
        return self.complete(ec);
    }
    state = header;
    stream.expires_after(limits.header_timeout);
    bhttp::async_read_header(stream, buffer, parser, std::move(self));
  }
};

}  // namespace detail

// Reads one request into `parser` under the idle, header and body limits
// (see above). Completes with the first error, beast::error::timeout when a
// limit expired, or success once the message is complete. Bytes already in
// `buffer` (a pipelined request) count as the first byte. `on_header`, when
// given, runs once the header is in (e.g. to set the parser's body limit); an
// error it returns ends the read with that error.
template <class Parser, class Token>
auto async_read_request(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                        Parser& parser, const ConnectionLimits& limits, Token&& token,
                        std::function<boost::beast::error_code()> on_header = {}) {
  return boost::asio::async_compose<Token, void(boost::beast::error_code)>(
      detail::ReadRequestOp<Parser>{stream, buffer, parser, limits, std::move(on_header)}, token,
      stream);
}

}  // namespace orvanta::http
