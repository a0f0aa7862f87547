// The demo agent gateway: an OpenAI-compatible HTTP service with scripted,
// role-aware replies that the platform server runs on loopback ports of its
// own, so that instances work on one machine without any outside service.
//
// One gateway serves several instances, each on its own port with its own
// bearer token. Per port it answers:
//   GET  /health               no credential; {"status":"ok","completions":N,
//                              "streams_cut":M}: the chat completions answered
//                              and the streamed ones the caller closed early
//   GET  /v1/models            bearer token; the model list
//   POST /v1/chat/completions  bearer token; scripted reply, optionally as
//                              server-sent events ("stream": true), one
//                              small piece per stream interval (50 ms: about
//                              20 chunks a second). The model "openclaw"
//                              stands for the model named by the header
//                              x-openclaw-model, as on an OpenClaw gateway.
//   POST /test/hold            only with test controls enabled, no credential;
//                              {"hold":true|false}. While held, every streamed
//                              reply stops half-way and waits until the hold is
//                              lifted or its caller hangs up, so that a test can
//                              act on a reply that is certainly still open.
//
// Connections have the same limits as the platform's own listener (see
// http/connections.h): a cap per port answered 503 above it, idle and header
// time limits, and accept back-off when the process is out of descriptors.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/connections.h"

namespace orvanta::gateway {

struct EndpointStats {
  std::uint64_t requests = 0;     // requests answered with a credential
  std::uint64_t completions = 0;  // chat completions answered
  std::uint64_t tokens = 0;       // prompt and completion tokens (estimated)
  std::size_t cached = 0;         // replies held in the cache
  std::uint64_t streams_cut = 0;  // streamed replies whose caller closed before the end
};

class DemoGateway {
 public:
  // `limits` apply to each served port on its own.
  explicit DemoGateway(unsigned threads = 1, orvanta::http::ConnectionLimits limits = {});
  ~DemoGateway();
  DemoGateway(const DemoGateway&) = delete;
  DemoGateway& operator=(const DemoGateway&) = delete;

  // Starts serving an instance on host:port (port 0 picks a free port) that
  // accepts `token` as its bearer credential; returns the bound port.
  // Throws std::invalid_argument for an empty token or host, and
  // std::system_error when the address cannot be bound.
  std::uint16_t serve(const std::string& host, std::uint16_t port, std::string token);

  // Stops serving the port: its listener and open connections are closed.
  // False when the port was not served.
  bool stop(std::uint16_t port);

  // Closes the port's listener and connections, drops its cache and listens
  // again with the same token. False when the port is not served or could not
  // be bound again (it is then no longer served).
  bool restart(std::uint16_t port);

  bool serving(std::uint16_t port) const;

  // Drops the cached replies of the port; the number dropped, or nothing when
  // the port is not served.
  std::optional<std::size_t> clear_cache(std::uint16_t port);

  std::optional<EndpointStats> stats(std::uint16_t port) const;

  std::vector<std::uint16_t> ports() const;

  // The pause between the events of a streamed reply, for every port.
  void set_stream_interval(std::chrono::milliseconds interval) {
    pacing_.interval_ms = interval.count();
  }
  std::chrono::milliseconds stream_interval() const {
    return std::chrono::milliseconds(pacing_.interval_ms.load());
  }

  // Answers POST /test/hold on every port from now on (off by default).
  void enable_test_controls() { pacing_.test_controls = true; }
  void set_hold(bool hold) { pacing_.hold = hold; }

  // The model identifiers every instance of the gateway offers.
  static const std::vector<std::string>& model_ids();

  struct Endpoint;
  // How streamed replies are paced; shared by every port.
  struct Pacing {
    std::atomic<std::int64_t> interval_ms{50};
    std::atomic<bool> test_controls{false};
    std::atomic<bool> hold{false};
  };

 private:
  void close_endpoint(const std::shared_ptr<Endpoint>& endpoint);
  void listen(const std::shared_ptr<Endpoint>& endpoint);
  std::shared_ptr<Endpoint> find(std::uint16_t port) const;

  const orvanta::http::ConnectionLimits limits_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  mutable std::mutex mutex_;
  Pacing pacing_;
  std::map<std::uint16_t, std::shared_ptr<Endpoint>> endpoints_;
  std::vector<std::thread> threads_;
};

}  // namespace orvanta::gateway
