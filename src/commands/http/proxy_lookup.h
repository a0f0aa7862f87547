// The desktop's proxy settings for the relay, asked through GLib's proxy
// resolver (GNOME's settings, libproxy or the environment, as the system has
// it). Lookups run on a thread of their own with its own GLib main context, so
// neither the caller nor the relay's I/O thread ever waits for one.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GProxyResolver GProxyResolver;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace orvanta::http {

// What the settings say for one address: go direct, through `proxy` (a URL
// libcurl takes), or fail the call with `error`.
struct ProxyChoice {
  bool ok = false;
  std::string proxy;  // empty: direct
  std::string error;  // when !ok
};

// The first entry of a resolver's list that libcurl can use: "" for direct://,
// the address itself for http, https and socks proxies ("socks://" read as
// SOCKS5); nullopt when the list holds none of these.
std::optional<std::string> usable_proxy(const char* const* list);

// Whether the environment names a proxy the way libcurl reads it; then the
// environment decides and the system's settings are not asked.
bool environment_names_proxy();

class ProxyLookup {
 public:
  using Done = std::function<void(ProxyChoice)>;
  explicit ProxyLookup(GProxyResolver* resolver);  // keeps a reference
  // Answers the lookups still running ("shutting down") and stops the thread.
  ~ProxyLookup();
  ProxyLookup(const ProxyLookup&) = delete;
  ProxyLookup& operator=(const ProxyLookup&) = delete;

  // Asks for `url`; `done` runs once, on the lookup thread, at the latest at
  // `deadline` (then with a failure).
  void find(std::string url, std::chrono::steady_clock::time_point deadline, Done done);

  struct Pending;

 private:
  static int start(void* pending);
  static void looked_up(GObject* resolver, GAsyncResult* result, void* pending);
  static int expire(void* pending);
  static int stop(void* self);
  void answer(Pending& p, ProxyChoice choice);
  void release(Pending* p);

  GProxyResolver* resolver_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::set<Pending*> pending_;  // touched on the lookup thread only
  bool stopping_ = false;       // likewise
  std::thread thread_;
};

}  // namespace orvanta::http
