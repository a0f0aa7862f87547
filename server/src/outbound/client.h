// The server's one client for outgoing HTTP(S) calls, asynchronous on Asio.
//
// A call never blocks a thread: it runs on the executor it is started on and
// reports through callbacks, one at a time, on its own strand. Every phase has
// a deadline (Limits): name resolution, connection, TLS handshake, the idle
// time between two pieces of the answer (also the wait for its first byte),
// and the whole call. An answer body larger than Limits::max_body ends the
// call. The caller may cancel it at any time through its handle, e.g. when its
// own client went away.
//
// https: the peer's certificate must chain to the trusted roots (outbound/tls.h)
// and name the host; server name indication is sent for host names.
//
// Before anything is sent, the method, target, host and every header are
// checked: a name that is not an HTTP token, or a control character (CR, LF,
// NUL, any other C0, DEL) in a value, refuses the call (Failure::refused)
// without connecting.
//
// Streaming: with Handlers::on_chunk the body is delivered piece by piece as
// it arrives (server-sent events of a model gateway) and Response::body stays
// empty; otherwise on_done carries the whole body.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::outbound {

struct Limits {
  std::chrono::milliseconds resolve{5000};
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds handshake{5000};
  std::chrono::milliseconds idle{30000};
  std::chrono::milliseconds total{120000};
  std::size_t max_body = 8 * 1024 * 1024;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string scheme = "http";  // "http" or "https"
  std::string host;             // name or IP address, without IPv6 brackets
  std::uint16_t port = 80;
  std::string target = "/";
  HeaderList headers;  // Host, User-Agent and Content-Length are set by the client
  std::string body;
  Limits limits;
  // Keep the connection for a later call to the same peer, and use one kept
  // (outbound/pool.h). A kept connection that turns out dead before any of
  // the answer came (the peer closed it meanwhile) is replaced by a fresh
  // one, once.
  bool reuse = false;
};

enum class Failure {
  none,
  refused,    // the request itself was unsafe or malformed; nothing was sent
  resolve,    // the name could not be resolved (or not in time)
  connect,    // no connection (refused, unreachable or not in time)
  tls,        // handshake or certificate check failed (or not in time)
  idle,       // the peer was silent longer than Limits::idle
  total,      // the whole call took longer than Limits::total
  too_large,  // the answer body passed Limits::max_body
  cancelled,  // Call::cancel
  network,    // the connection broke or the answer was not HTTP
};

struct Response {
  Failure failure = Failure::none;
  std::string error;  // why the call failed, in Chinese; empty on success
  unsigned status = 0;
  HeaderList headers;
  std::string body;

  bool completed() const { return failure == Failure::none; }
  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

struct Handlers {
  // Status and headers, before any of the body. Optional.
  std::function<void(const Response& head)> on_head{};
  // Pieces of the body as they arrive. Optional; when set, on_done carries no body.
  std::function<void(std::string_view chunk)> on_chunk{};
  // Exactly once, last: the answer or why there is none.
  std::function<void(Response)> on_done{};
};

class Call {
 public:
  virtual ~Call() = default;
  // Ends the call with Failure::cancelled unless it has already ended. Any thread.
  virtual void cancel() = 0;
  // The caller has all it wants: the call ends for it as by cancel(). With
  // Request::reuse the rest of the answer is still read and dropped, for at
  // most a second, and the connection is kept if the answer then ended.
  virtual void release() = 0;
};

// Starts a call on `executor`. Callbacks run on the call's own strand.
std::shared_ptr<Call> start(const boost::asio::any_io_executor& executor, Request request,
                            Handlers handlers);

}  // namespace orvanta::outbound
