// The HTTP relay: performs one request on the page's behalf with libcurl.
//
// Each call gets its own easy handle (a new client: no connection, cookie or
// DNS state is reused between calls). One I/O thread drives all transfers
// through libcurl's multi interface, so a caller hands the request off and
// returns at once; the completion callback runs on the I/O thread.
#pragma once

#include <curl/curl.h>

#include <boost/json/value.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

typedef struct _GProxyResolver GProxyResolver;

namespace orvanta::http {

struct CurlLibrary;
class ProxyLookup;

struct Request {
  std::string url;
  std::string method;
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  std::optional<std::string> body;
};

struct Response {
  long status = 0;
  std::string body;
  bool ok = false;
};

// A response, or the rejection text.
using Outcome = std::variant<Response, std::string>;
using Completion = std::function<void(Outcome)>;

struct RelayOptions {
  // Trusted roots (PEM file) to use instead of the system's; empty for the system's.
  std::string ca_file;
  long timeout_ms = 10000;  // the whole call, redirects included
  // A larger response body fails the call ("Request failed: ...").
  std::size_t max_body_bytes = 64 * 1024 * 1024;
  // The system's proxy settings (g_proxy_resolver_get_default() in the host),
  // asked for every hop when no environment variable names a proxy; the
  // environment decides otherwise. nullptr: the environment only.
  GProxyResolver* proxy_resolver = nullptr;
};

// The result record {"status", "body", "ok"}, members in that order.
boost::json::value response_to_value(const Response& response);

class Relay {
 public:
  explicit Relay(RelayOptions options = {});
  ~Relay();  // fails the transfers still running and stops the I/O thread
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Logs and checks the request, then hands it to the I/O thread. `done` is
  // called exactly once: at once for a request refused before sending, later
  // from the I/O thread otherwise.
  void start(Request request, Completion done);

  struct Transfer;

 private:
  static constexpr int kMaxRedirects = 10;
  void run();
  void configure(Transfer& t);
  bool follow(Transfer& t, CURLcode result);
  void finish(Transfer& t, CURLcode result);
  void submit(std::unique_ptr<Transfer> t);
  void hand_to_io(std::unique_ptr<Transfer> t);

  RelayOptions options_;
  const CurlLibrary& curl_;  // opened by the first relay
  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  bool stopping_ = false;
  std::unique_ptr<ProxyLookup> proxies_;  // with a resolver only
  std::thread io_;
};

}  // namespace orvanta::http
