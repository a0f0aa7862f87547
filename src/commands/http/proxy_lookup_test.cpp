// The relay's use of the system's proxy settings, through resolvers of the test's own.
#include "commands/http/proxy_lookup.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "commands/http/http_relay.h"
#include "commands/http/http_test_support.h"
#include "commands/http/test_server.h"

// A resolver that answers only when its lookup is cancelled, like one waiting
// on an unreachable PAC server.
struct OrvantaSilentResolver {
  GObject parent;
};
struct OrvantaSilentResolverClass {
  GObjectClass parent;
};
static void orvanta_silent_resolver_iface_init(GProxyResolverInterface* iface);
// Generates orvanta_silent_resolver_get_type(), with which the tests create instances, and
// registers the interface whose functions are filled in below.
G_DEFINE_TYPE_WITH_CODE(OrvantaSilentResolver, orvanta_silent_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER,
                                              orvanta_silent_resolver_iface_init))
static void orvanta_silent_resolver_init(OrvantaSilentResolver*) {}
static void orvanta_silent_resolver_class_init(OrvantaSilentResolverClass*) {}
static void orvanta_silent_resolver_iface_init(GProxyResolverInterface* iface) {
  iface->lookup = [](GProxyResolver*, const gchar*, GCancellable*, GError** error) -> gchar** {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "asynchronous only");
    return nullptr;
  };
  iface->lookup_async = [](GProxyResolver* self, const gchar*, GCancellable* cancellable,
                           GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(self, cancellable, callback, data);
    // Nothing else completes the task, so the lookup hangs until ProxyLookup cancels it in
    // expire() or stop(). The + turns the lambda into a plain function pointer, which G_CALLBACK
    // can cast.
    g_cancellable_connect(cancellable, G_CALLBACK(+[](GCancellable*, gpointer task) {
                            g_task_return_new_error(G_TASK(task), G_IO_ERROR, G_IO_ERROR_CANCELLED,
                                                    "cancelled");
                            // Drops the reference from g_task_new(), which was kept for as long as
                            // the lookup hung.
                            g_object_unref(task);
                          }),
                          task, nullptr);
  };
  iface->lookup_finish = [](GProxyResolver*, GAsyncResult* result, GError** error) -> gchar** {
    return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
  };
}

namespace orvanta::http {
namespace {

using namespace std::chrono_literals;
using testing::call;
using testing::error_of;
using testing::http_reply;
using testing::Received;
using testing::Reply;
using testing::TestServer;

TEST(UsableProxy, TakesTheFirstEntryLibcurlSpeaks) {
  const struct {
    std::vector<const char*> list;
    std::optional<std::string> expected;
  } cases[] = {
      {{"direct://", nullptr}, ""},
      {{"http://proxy:3128", "direct://", nullptr}, "http://proxy:3128"},
      {{"socks://proxy:1080", nullptr}, "socks5://proxy:1080"},
      {{"socks4a://p:1080", nullptr}, "socks4a://p:1080"},
      {{"ftp://p:21", "https://u:pw@p:443", nullptr}, "https://u:pw@p:443"},
      {{"ftp://p:21", nullptr}, std::nullopt},
      {{nullptr}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The empty list holds just its terminator, so front() is null there and the trace needs
    // another text.
    SCOPED_TRACE(c.list.front() ? c.list.front() : "(empty)");
    EXPECT_EQ(usable_proxy(c.list.data()), c.expected);
  }
}

Reply answered_by(const std::string& who) { return {http_reply("200 OK", "", who)}; }

// Folds success and failure into one string, so a failed call shows its error text where a body
// was expected.
std::string body_of(const Outcome& o) {
  return std::holds_alternative<Response>(o) ? std::get<Response>(o).body : error_of(o);
}

RelayOptions resolving(GProxyResolver* resolver, long timeout_ms = 10000) {
  RelayOptions options;
  options.proxy_resolver = resolver;
  options.timeout_ms = timeout_ms;
  return options;
}

// Owns the reference a resolver is created with. ProxyLookup takes one of its own, so neither
// depends on when the other lets go.
struct Resolver {
  explicit Resolver(GProxyResolver* r) : get(r) {}
  ~Resolver() { g_object_unref(get); }
  GProxyResolver* get;
};

// Gives a test two servers whose bodies tell which of them answered. The proxy replies itself
// instead of forwarding, so the .invalid hosts never need to resolve.
class SystemProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy variable inherited from the surrounding shell would override the resolver under
    // test, and no_proxy could exempt an address.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                          "all_proxy", "no_proxy", "NO_PROXY"}) {
      unsetenv(v);
    }
  }
  void TearDown() override { unsetenv("http_proxy"); }
  TestServer proxy_{[](const Received&) { return answered_by("system proxy"); }};
  TestServer origin_{[](const Received& r) {
    if (r.target() == "/moved") {
      return Reply{http_reply("302 Found", "Location: http://elsewhere.invalid/next\r\n", "")};
    }
    return answered_by("origin");
  }};
};

TEST_F(SystemProxyTest, EachHopGoesWhereTheSettingsSayUnlessTheEnvironmentNamesAProxy) {
  const std::string proxy = proxy_.url("");
  const char* ignore[] = {"127.0.0.1", nullptr};
  TestServer env_proxy([](const Received&) { return answered_by("env proxy"); });
  const std::string env_url = env_proxy.url("");
  const struct {
    const char* name;
    const char* proxy;  // the settings' proxy, nullptr for direct
    const char* env;    // http_proxy, if set
    std::string url;
    const char* answer;
    std::vector<std::string> proxy_saw;  // request targets the settings' proxy got
  } cases[] = {
      {"through the proxy",
       proxy.c_str(),
       nullptr,
       "http://orvanta.invalid/via",
       "system proxy",
       {"http://orvanta.invalid/via"}},
      {"direct", nullptr, nullptr, origin_.url("/plain"), "origin", {}},
      {"environment first",
       proxy.c_str(),
       env_url.c_str(),
       "http://orvanta.invalid/e",
       "env proxy",
       {}},
      // The origin is exempt, the address it redirects to is not.
      {"per hop",
       proxy.c_str(),
       nullptr,
       origin_.url("/moved"),
       "system proxy",
       {"http://elsewhere.invalid/next"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env) setenv("http_proxy", c.env, 1);
    // proxy_ serves all the cases and its record keeps growing, so a case reads from the count at
    // its start. The first case leaves one request and the next two add none, so "per hop" starts
    // at 1 and checks index 1 alone.
    const std::size_t before = proxy_.received().size();
    Resolver resolver(g_simple_proxy_resolver_new(c.proxy, const_cast<gchar**>(ignore)));
    Relay relay(resolving(resolver.get));
    // For "per hop", the first request reaches origin_ directly; its 302 leads to
    // elsewhere.invalid, which is not exempt and so goes to the proxy.
    EXPECT_EQ(body_of(call(relay, {c.url, "GET", std::nullopt, std::nullopt})), c.answer);
    std::vector<std::string> saw;
    for (std::size_t i = before; i < proxy_.received().size(); ++i) {
      saw.push_back(proxy_.received()[i].target());
    }
    EXPECT_EQ(saw, c.proxy_saw);
    // Without this the "per hop" case would still be sent to env_proxy.
    unsetenv("http_proxy");
  }
}

TEST_F(SystemProxyTest, ALookupThatNeverEndsFailsTheCallAtItsDeadlineUnsent) {
  Resolver resolver(G_PROXY_RESOLVER(g_object_new(orvanta_silent_resolver_get_type(), nullptr)));
  // The resolver would hang for good, so the 300 ms limit is what ends the call. origin_ must see
  // nothing, since no route was ever chosen.
  Relay relay(resolving(resolver.get, 300));
  const Outcome o = call(relay, {origin_.url("/late"), "GET", std::nullopt, std::nullopt});
  EXPECT_EQ(error_of(o), "Request failed: the proxy lookup did not end in time");
  EXPECT_TRUE(origin_.received().empty());
}

TEST_F(SystemProxyTest, ALookupStillRunningIsAnsweredWhenTheRelayStops) {
  Resolver resolver(G_PROXY_RESOLVER(g_object_new(orvanta_silent_resolver_get_type(), nullptr)));
  std::promise<Outcome> answer;
  {
    // The relay is destroyed at the end of this block with its lookup still hanging. answer lives
    // outside the block because the callback may write to it during that destruction.
    Relay relay(resolving(resolver.get));
    relay.start({origin_.url("/stop"), "GET", std::nullopt, std::nullopt},
                [&](Outcome o) { answer.set_value(std::move(o)); });
  }
  auto outcome = answer.get_future();
  // 5 s is half the default limit of 10 s, so an answer in time cannot come from the deadline.
  // Asserting first also keeps get() from blocking for good.
  ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(error_of(outcome.get()), "Request failed: the relay is shutting down");
  EXPECT_TRUE(origin_.received().empty());
}

}  // namespace
}  // namespace orvanta::http
