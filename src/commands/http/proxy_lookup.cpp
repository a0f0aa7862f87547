/*
 * Finds the proxy for one address by running GLib's asynchronous resolver on a private thread.
 * find() posts a heap-allocated Pending to that thread's main context, where start() arms a
 * deadline timer and begins the lookup. Whichever of looked_up(), expire() and stop() comes first
 * delivers the answer; looked_up() also frees the Pending. While the thread runs, pending_ and
 * stopping_ are touched on it alone and need no lock. Destruction posts stop(), joins the thread
 * and then frees what remains.
 */
#include "commands/http/proxy_lookup.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace orvanta::http {

namespace {

constexpr const char* kShuttingDown = "Request failed: the relay is shutting down";
// How long a stopping lookup thread waits for resolvers that ignore cancelling.
constexpr guint kStopGraceMs = 1000;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string> usable_proxy(const char* const* list) {
  static constexpr std::string_view kSchemes[] = {"http://",    "https://",  "socks4://",
                                                  "socks4a://", "socks5://", "socks5h://"};
  for (; list && *list; ++list) {
    const std::string_view entry = *list;
    if (entry == "direct://") return std::string();
    if (starts_with(entry, "socks://")) return "socks5://" + std::string(entry.substr(8));
    for (std::string_view scheme : kSchemes) {
      if (starts_with(entry, scheme)) return std::string(entry);
    }
  }
  return std::nullopt;
}

bool environment_names_proxy() {
  // HTTP_PROXY is absent because libcurl reads that variable in lower case only. A variable set to
  // an empty string does not count.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// One lookup. The resolver's callback receives it as a raw pointer, so answering it must not free
// it yet.
struct ProxyLookup::Pending {
  ProxyLookup* owner;
  std::string url;
  std::chrono::steady_clock::time_point deadline;
  Done done;  // empty once answered
  GCancellable* cancellable = g_cancellable_new();
  GSource* timer = nullptr;
  ~Pending() {
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    g_object_unref(cancellable);
  }
};

ProxyLookup::ProxyLookup(GProxyResolver* resolver)
    : resolver_(G_PROXY_RESOLVER(g_object_ref(resolver))),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this] {
    // GIO delivers an asynchronous result to the thread-default context of the thread that began
    // the call; without this push, looked_up() would be queued on the global default context.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

ProxyLookup::~ProxyLookup() {
  // Posted rather than quitting the loop from here: a quit that came before g_main_loop_run() had
  // begun would be lost, and the join would hang.
  g_main_context_invoke(context_, &ProxyLookup::stop, this);
  thread_.join();
  for (Pending* p : pending_) delete p;  // resolvers that never answered
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  g_object_unref(resolver_);
}

void ProxyLookup::find(std::string url, std::chrono::steady_clock::time_point deadline, Done done) {
  auto* p = new Pending{this, std::move(url), deadline, std::move(done)};
  g_main_context_invoke(context_, &ProxyLookup::start, p);
}

int ProxyLookup::start(void* data) {
  auto* p = static_cast<Pending*>(data);
  ProxyLookup& self = *p->owner;
  if (self.stopping_) {
    p->done(ProxyChoice{false, {}, kShuttingDown});
    delete p;
    return G_SOURCE_REMOVE;
  }
  self.pending_.insert(p);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      p->deadline - std::chrono::steady_clock::now());
  // A deadline already past gives a negative count; unclamped, -5 would turn into 4294967291 ms,
  // about 49 days.
  p->timer = g_timeout_source_new(static_cast<guint>(std::max<long>(0, left.count())));
  g_source_set_callback(p->timer, &ProxyLookup::expire, p, nullptr);
  g_source_attach(p->timer, self.context_);
  g_proxy_resolver_lookup_async(self.resolver_, p->url.c_str(), p->cancellable,
                                &ProxyLookup::looked_up, p);
  return G_SOURCE_REMOVE;
}

void ProxyLookup::looked_up(GObject* resolver, GAsyncResult* result, void* data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  gchar** list = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, &error);
  // Empty when expire() or stop() has already answered. The result is then dropped, but the error,
  // the list and the Pending still have to be freed.
  if (p->done) {
    if (error) {
      p->owner->answer(
          *p, {false, {}, std::string("Request failed: proxy lookup failed: ") + error->message});
    } else if (auto proxy = usable_proxy(list)) {
      p->owner->answer(*p, {true, std::move(*proxy), {}});
    } else {
      p->owner->answer(*p, {false,
                            {},
                            "Request failed: the system's proxy settings name no "
                            "proxy this client can use"});
    }
  }
  if (error) g_error_free(error);
  g_strfreev(list);
  p->owner->release(p);
}

// The transfer's deadline came first: the call fails now, whatever the resolver does.
int ProxyLookup::expire(void* data) {
  auto* p = static_cast<Pending*>(data);
  // Returning G_SOURCE_REMOVE destroys the source, so just the reference goes here; the null timer
  // keeps ~Pending from releasing it a second time.
  g_source_unref(p->timer);
  p->timer = nullptr;
  p->owner->answer(*p, {false, {}, "Request failed: the proxy lookup did not end in time"});
  g_cancellable_cancel(p->cancellable);
  return G_SOURCE_REMOVE;
}

int ProxyLookup::stop(void* data) {
  auto& self = *static_cast<ProxyLookup*>(data);
  self.stopping_ = true;
  for (Pending* p : self.pending_) {
    self.answer(*p, {false, {}, kShuttingDown});
    g_cancellable_cancel(p->cancellable);
  }
  if (self.pending_.empty()) {
    g_main_loop_quit(self.loop_);
  } else {
    // Cancelled lookups still come back through looked_up(), and release() quits the loop after
    // the last one; this timer ends the wait if one does not.
    GSource* grace = g_timeout_source_new(kStopGraceMs);
    g_source_set_callback(
        grace,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        self.loop_, nullptr);
    g_source_attach(grace, self.context_);
    g_source_unref(grace);
  }
  return G_SOURCE_REMOVE;
}

void ProxyLookup::answer(Pending& p, ProxyChoice choice) {
  if (!p.done) return;
  // Emptied before the call, so the request already counts as answered while the callback runs. A
  // moved-from std::function has an unspecified state, hence the explicit nullptr.
  Done done = std::move(p.done);
  p.done = nullptr;
  done(std::move(choice));
}

void ProxyLookup::release(Pending* p) {
  pending_.erase(p);
  delete p;
  if (stopping_ && pending_.empty()) g_main_loop_quit(loop_);
}

}  // namespace orvanta::http
