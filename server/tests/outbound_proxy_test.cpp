// Outgoing calls through a proxy of the test's own: plain http in absolute
// form, https through a CONNECT tunnel, the no_proxy exemption and a proxy
// that refuses the tunnel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "commands/http/test_server.h"
#include "outbound/client.h"
#include "outbound/proxy.h"

namespace {

namespace net = boost::asio;
namespace fake = orvanta::http::testing;
using namespace orvanta::outbound;
using namespace std::chrono_literals;

// Binds to port 0, left by the zeroed address, so the kernel picks a free port and parallel test
// runs do not collide. The chosen port comes back through the reference in host byte order; the
// caller owns the returned descriptor.
int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 16);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Returns a connected descriptor the caller must close, or -1 with nothing left open.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A proxy on loopback: records each request head it gets, then opens a
// tunnel for CONNECT (or answers `refusal` instead) or forwards a request in
// absolute form to the port its URL names; both ways it relays the bytes.
class TestProxy {
 public:
  // An empty refusal means that tunnels are opened; any other text is sent verbatim as the answer
  // to CONNECT.
  explicit TestProxy(std::string refusal = {}) : refusal_(std::move(refusal)) {
    // The socket listens before the thread starts, so url() is usable as soon as the constructor
    // returns, and an early connection waits in the backlog.
    listen_fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~TestProxy() {
    // The order matters: shutdown wakes an accept that is blocking, the join waits for the thread
    // to leave, and only then is the descriptor closed. Closing it earlier could let its number be
    // reused while the thread still calls accept on it.
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      // Connections are served one at a time on this thread; the next one waits in the backlog
      // until the relay of the current one ends.
      serve(fd);
      ::close(fd);
    }
  }

  void serve(int client) {
    std::string head;
    // The head is read one byte at a time so that nothing after the blank line is consumed. Bytes
    // that follow belong to the relay, which would never see them if they were already in a buffer
    // here.
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(client, &c, 1) == 1) head += c;
    {
      // Recorded before anything is answered or forwarded, so a test that has its response is sure
      // to find the head in heads().
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    const bool tunnel = head.starts_with("CONNECT ");
    if (tunnel && !refusal_.empty()) {
      ::send(client, refusal_.data(), refusal_.size(), MSG_NOSIGNAL);
      return;
    }
    // "CONNECT 127.0.0.1:PORT " or "GET http://127.0.0.1:PORT/path ".
    const auto line = head.substr(0, head.find("\r\n"));
    const auto after_host = line.find("127.0.0.1:");
    if (after_host == std::string::npos) return;
    const int port = std::atoi(line.c_str() + after_host + 10);
    const int upstream = connect_loopback(static_cast<std::uint16_t>(port));
    if (upstream < 0) return;
    // For a tunnel the client must hear of success before it starts TLS, and the CONNECT head goes
    // no further. A plain request is passed upstream as it came, with the absolute URL still in
    // its first line.
    if (tunnel) {
      const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
      ::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
    } else {
      ::send(upstream, head.data(), head.size(), MSG_NOSIGNAL);
    }
    relay(client, upstream);
    ::close(upstream);
  }

  // Copies bytes both ways until either side closes or fails, or 5 seconds pass without traffic,
  // when poll returns 0. The descriptors stay open; the callers close them.
  static void relay(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    while (::poll(fds, 2, 5000) > 0) {
      for (int i = 0; i < 2; ++i) {
        // Hang-ups and errors count as readable too: the read then returns 0 or less and ends the
        // relay. Skipping them would make poll return at once, over and over.
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) return;
        if (::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) < 0) return;
      }
    }
  }

  std::string refusal_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Atomic because the destructor sets it on the test's thread while the accept loop reads it on
  // its own.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

std::uint16_t port_of(const fake::TestServer& server) {
  const auto url = server.url("/");
  // Takes what follows the last colon, since the scheme has one too; stoi stops at the slash, so
  // "4321/" gives 4321.
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

fake::Reply models(const fake::Received&) {
  return fake::Reply{
      fake::http_reply("200 OK", "Content-Type: application/json\r\n", R"({"data":[]})")};
}

const char* const kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                       "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};

class OutboundProxyTest : public ::testing::Test {
 protected:
  // The environment and the set_proxy value belong to the whole process, so both are cleared
  // before and after each test; a proxy set on the developer's machine would otherwise redirect
  // the calls. The io thread is already running here but has no call to work on yet.
  OutboundProxyTest() {
    for (const char* name : kProxyVariables) unsetenv(name);
    set_proxy("");
  }
  ~OutboundProxyTest() override {
    for (const char* name : kProxyVariables) unsetenv(name);
    set_proxy("");
    unsetenv("SSL_CERT_FILE");
    // Dropping the work guard lets run() return once no handlers are pending; without it the join
    // below would wait forever.
    work_.reset();
    thread_.join();
  }

  // Starts a call on the io thread and blocks the test's thread until it is done. The
  // Authorization header is there so that tests can see which peer gets to read it.
  Response run(const std::string& scheme, std::uint16_t port) {
    Request r;
    r.scheme = scheme;
    r.host = "127.0.0.1";
    r.port = port;
    r.target = "/v1/models";
    r.headers.push_back({"Authorization", "Bearer secret"});
    r.limits.connect = 2000ms;
    auto answer = std::make_shared<std::promise<Response>>();
    start(io_.get_executor(), r, {.on_done = [answer](Response got) { answer->set_value(got); }});
    // Taking the future after start is fine: if the answer is already set, the promise's shared
    // state keeps it.
    auto future = answer->get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
  }

  net::io_context io_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_{io_.get_executor()};
  // Declared last, so that io_ and its work guard exist before the thread enters run().
  std::thread thread_{[this] { io_.run(); }};
};

TEST_F(OutboundProxyTest, PlainHttpGoesToTheProxyInAbsoluteForm) {
  fake::TestServer upstream(models);
  const auto port = port_of(upstream);
  const auto target = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* name;
    bool option;  // the proxy comes from set_proxy, else from the environment
    const char* variable;
  };
  for (const auto& c :
       {Case{"upper-case variable", false, "HTTP_PROXY"},
        Case{"lower-case variable", false, "http_proxy"}, Case{"option", true, nullptr}}) {
    SCOPED_TRACE(c.name);
    TestProxy proxy;
    if (c.option) {
      ASSERT_TRUE(set_proxy(proxy.url()));
      // The option wins over what the environment names.
      setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    } else {
      setenv(c.variable, proxy.url().c_str(), 1);
    }
    const auto answer = run("http", port);
    EXPECT_TRUE(answer.completed()) << answer.error;
    EXPECT_EQ(answer.body, R"({"data":[]})");
    const auto heads = proxy.heads();
    ASSERT_EQ(heads.size(), 1u);
    // A proxy needs the full URL in the request line to know where to forward; a direct request
    // would carry only "/v1/models".
    EXPECT_TRUE(heads[0].starts_with("GET http://" + target + "/v1/models HTTP/1.1\r\n"))
        << heads[0];
    EXPECT_NE(heads[0].find("Host: " + target + "\r\n"), std::string::npos);
    // Without this reset the variable of one round would still name a proxy that is gone by the
    // next.
    for (const char* name : kProxyVariables) unsetenv(name);
    set_proxy("");
  }
}

TEST_F(OutboundProxyTest, HttpsTunnelsThroughConnectWithCredentials) {
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's certificate.
  const auto pem = (std::filesystem::temp_directory_path() /
                    ("outbound-proxy-cert-" + std::to_string(::getpid()) + ".pem"))
                       .string();
  fake::Identity identity{pem};
  fake::TestServer upstream(models, &identity);
  setenv("SSL_CERT_FILE", pem.c_str(), 1);
  const auto port = port_of(upstream);
  TestProxy proxy;
  const auto with_user = "http://user:p%40ss@" + proxy.url().substr(7);
  setenv("HTTPS_PROXY", with_user.c_str(), 1);
  // An http proxy alone does not apply to https.
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);

  const auto answer = run("https", port);
  EXPECT_TRUE(answer.completed()) << answer.error;
  EXPECT_EQ(answer.body, R"({"data":[]})");
  const auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  const auto target = "127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(heads[0].starts_with("CONNECT " + target + " HTTP/1.1\r\n")) << heads[0];
  // base64("user:p@ss"); the caller's own headers stay inside the tunnel.
  EXPECT_NE(heads[0].find("Proxy-Authorization: Basic dXNlcjpwQHNz\r\n"), std::string::npos);
  EXPECT_EQ(heads[0].find("Bearer secret"), std::string::npos);
  // The same header the proxy must not see has to reach the upstream, which shows that it was sent
  // inside the tunnel.
  ASSERT_EQ(upstream.received().size(), 1u);
  EXPECT_NE(upstream.received()[0].head.find("Authorization: Bearer secret\r\n"),
            std::string::npos);
  std::filesystem::remove(pem);
}

TEST_F(OutboundProxyTest, NoProxyExemptsMatchingTargets) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool direct;
  };
  for (const auto& c : {
           Case{"*", "api.example.com", true},
           Case{"example.com", "api.example.com", true},
           Case{".example.com", "api.example.com", true},
           Case{"example.com", "example.com", true},
           Case{"EXAMPLE.com:443", "api.example.com", true},
           Case{"localhost, 127.0.0.1", "127.0.0.1", true},
           Case{"example.com", "badexample.com", false},
           Case{"127.0.0.1", "127.0.0.10", false},
           Case{"", "127.0.0.1", false},
       }) {
    SCOPED_TRACE(std::string(c.no_proxy) + " / " + c.host);
    // A proxy is named in each round, so an empty result from proxy_for can only come from the
    // exemption.
    setenv("HTTPS_PROXY", "http://proxy.test:3128", 1);
    setenv("NO_PROXY", c.no_proxy, 1);
    const auto proxy = proxy_for("https", c.host);
    EXPECT_EQ(!proxy.has_value(), c.direct);
    if (proxy) {
      EXPECT_EQ(proxy->host, "proxy.test");
      EXPECT_EQ(proxy->port, 3128);
    }
  }

  // End to end: an exempt target is called directly.
  fake::TestServer upstream(models);
  TestProxy proxy;
  setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  setenv("no_proxy", "127.0.0.1", 1);
  // The loop leaves NO_PROXY set to an empty string; removing it makes the lower-case variable
  // alone decide.
  unsetenv("NO_PROXY");
  const auto answer = run("http", port_of(upstream));
  EXPECT_TRUE(answer.completed()) << answer.error;
  EXPECT_TRUE(proxy.heads().empty());
  EXPECT_EQ(upstream.received().size(), 1u);
}

TEST_F(OutboundProxyTest, ProxyUrlsAreChecked) {
  struct Case {
    const char* url;
    bool valid;
    const char* host;
    std::uint16_t port;
  };
  // A missing scheme is read as http and a missing port as 80, the brackets of an IPv6 address are
  // stripped, and a lone trailing slash is allowed. A path, another scheme, an empty host or a
  // line break is refused.
  for (const auto& c :
       {Case{"http://proxy.test:3128", true, "proxy.test", 3128},
        Case{"proxy.test:8080", true, "proxy.test", 8080},
        Case{"http://proxy.test", true, "proxy.test", 80},
        Case{"http://[::1]:3128/", true, "::1", 3128},
        Case{"socks5://proxy.test:1080", false, "", 0},
        Case{"http://proxy.test:3128/path", false, "", 0},
        Case{"http://proxy.test\r\nX: y", false, "", 0}, Case{"http://:3128", false, "", 0}}) {
    SCOPED_TRACE(c.url);
    const auto proxy = parse_proxy(c.url);
    ASSERT_EQ(proxy.has_value(), c.valid);
    // set_proxy must accept exactly what parse_proxy accepts, and its result tells the caller of a
    // refusal.
    EXPECT_EQ(set_proxy(c.url), c.valid);
    if (!proxy) continue;
    EXPECT_EQ(proxy->host, c.host);
    EXPECT_EQ(proxy->port, c.port);
    EXPECT_TRUE(proxy->authorization.empty());
  }
}

TEST_F(OutboundProxyTest, ARefusedTunnelOrADeadProxyFailsTheCall) {
  fake::TestServer upstream(models);
  const auto port = port_of(upstream);
  TestProxy refusing("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
  setenv("HTTPS_PROXY", refusing.url().c_str(), 1);
  auto answer = run("https", port);
  // A refused tunnel counts as a failure to connect, not as an HTTP answer: the 407 shows up only
  // in the error text, and the upstream is never contacted.
  EXPECT_EQ(answer.failure, Failure::connect);
  EXPECT_EQ(answer.error, "代理服务器拒绝建立隧道（HTTP 407）");
  EXPECT_EQ(refusing.heads().size(), 1u);
  EXPECT_TRUE(upstream.received().empty());

  // Nothing listens on the proxy's port: the call fails, never going direct.
  std::uint16_t closed_port = 0;
  ::close(listen_loopback(closed_port));
  // The port was bound a moment ago and closed again, so connecting to it is refused at once
  // instead of timing out.
  setenv("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(closed_port)).c_str(), 1);
  answer = run("http", port);
  EXPECT_EQ(answer.failure, Failure::connect);
  EXPECT_EQ(answer.error, "无法连接代理服务器：连接被拒绝");
  // The upstream is still running, so a fallback to a direct call would succeed and be seen here.
  EXPECT_TRUE(upstream.received().empty());
}

}  // namespace
