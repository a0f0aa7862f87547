// Connection floods against real listeners (the platform server and the demo
// gateway): idle connections, the connection cap, and running out of file
// descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "gateway/gateway.h"
#include "harness.h"
#include "http/address_group.h"

namespace orvanta::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP connection to 127.0.0.1:port that sends nothing, or -1; from the
// source address `from` (host byte order) when it is given.
int connect_idle(unsigned short port, std::uint32_t from = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (from != 0) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<int> open_idle(unsigned short port, std::size_t n, std::uint32_t from = 0) {
  std::vector<int> fds;
  for (std::size_t i = 0; i < n; ++i) {
    const int fd = connect_idle(port, from);
    EXPECT_GE(fd, 0) << "connection " << i;
    if (fd < 0) break;
    fds.push_back(fd);
  }
  return fds;
}

void close_all(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// Waits until the server has closed every connection (EOF or reset) or the
// time is up; returns how many it closed.
std::size_t wait_closed_by_server(const std::vector<int>& fds, Clock::duration within) {
  std::vector<pollfd> open;
  for (int fd : fds) open.push_back({fd, POLLIN, 0});
  std::size_t closed = 0;
  const auto deadline = Clock::now() + within;
  while (!open.empty() && Clock::now() < deadline) {
    if (::poll(open.data(), open.size(), 100) <= 0) continue;
    for (auto it = open.begin(); it != open.end();) {
      char byte;
      if (it->revents != 0 && ::recv(it->fd, &byte, 1, MSG_DONTWAIT) <= 0) {
        ++closed;
        it = open.erase(it);
      } else {
        it->revents = 0;
        ++it;
      }
    }
  }
  return closed;
}

// Raises this process's descriptor limit (children inherit it) to `want`.
bool allow_open_files(rlim_t want) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= want) return true;
  if (lim.rlim_max < want) return false;
  lim.rlim_cur = want;
  return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++n;
  }
  return n;
}

// User plus system CPU time the process has used so far.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // Fields after the name start at 3 (state); utime and stime are 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

unsigned short gateway_port(const PlatformServer& server) {
  static const std::regex re(R"(demo gateway listening on http://127\.0\.0\.1:(\d+))");
  std::smatch m;
  const auto out = server.output();
  EXPECT_TRUE(std::regex_search(out, m, re)) << out;
  return static_cast<unsigned short>(std::stoi(m[1]));
}

// How many of `fds` the server has neither written to nor closed so far.
std::size_t still_held(const std::vector<int>& fds) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  if (::poll(polled.data(), polled.size(), 0) < 0) return 0;
  std::size_t held = 0;
  for (const auto& p : polled) held += p.revents == 0;
  return held;
}

TEST(ConnectionFlood, ThousandIdleConnectionsDoNotStarveRequestsAndAreClosed) {
  if (!allow_open_files(4096)) GTEST_SKIP() << "needs 4096 open files";
  // The idle limit is far longer than opening the flood and one request take,
  // even under sanitizers on a busy machine.
  // Every place may go to connections before sign-in here, so the whole
  // flood is held (by default an address block holds only a share of them).
  PlatformServer server({"--idle-timeout", "10", "--first-byte-timeout", "10", "--header-timeout",
                         "1", "--max-connections", "2000", "--anonymous-connections", "2000",
                         "--anonymous-per-address", "2000"});
  const auto token = server.sign_in("13900000001");

  auto idle = open_idle(server.port(), 1000);
  ASSERT_EQ(idle.size(), 1000u);
  const auto me = server.client().get("/api/auth/me", token);
  EXPECT_EQ(me.status, 200u) << me.raw;
  // Answered while the whole flood is still held open.
  EXPECT_EQ(still_held(idle), 1000u);

  EXPECT_EQ(wait_closed_by_server(idle, 60s), 1000u);
  close_all(idle);
}

TEST(ConnectionFlood, SlowHeaderIsCutOffAtTheHeaderLimit) {
  PlatformServer server({"--idle-timeout", "30", "--header-timeout", "1"});
  std::vector<int> slow = open_idle(server.port(), 1);
  ASSERT_EQ(slow.size(), 1u);
  const std::string start = "GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(::send(slow[0], start.data(), start.size(), MSG_NOSIGNAL), ssize_t(start.size()));
  // The header never ends: closed after about a second, long before the idle limit.
  EXPECT_EQ(wait_closed_by_server(slow, 5s), 1u);
  close_all(slow);
}

// Every place may go to connections before sign-in in these two cases, so
// that the held connections fill the cap itself.
TEST(ConnectionFlood, OverTheCapIsAnswered503AndClosed) {
  PlatformServer server(
      {"--max-connections", "3", "--anonymous-connections", "3", "--anonymous-per-address", "3"});
  auto held = open_idle(server.port(), 3);
  ASSERT_EQ(held.size(), 3u);

  const auto refused = server.client().get("/api/auth/me");
  EXPECT_EQ(refused.status, 503u) << refused.raw;
  EXPECT_FALSE(refused.detail().empty()) << refused.raw;
  EXPECT_EQ(refused.header("connection"), "close");

  // A slot frees up as soon as one held connection ends.
  ::close(held.back());
  held.pop_back();
  unsigned status = 0;
  for (auto deadline = Clock::now() + 5s; Clock::now() < deadline;
       std::this_thread::sleep_for(50ms)) {
    status = server.client().get("/api/auth/me").status;
    if (status != 503) break;
  }
  EXPECT_EQ(status, 401u);
  close_all(held);
}

// A page of an allowed origin reads the busy answer: it carries CORS headers,
// and a preflight is answered so that the request itself meets the 503.
TEST(ConnectionFlood, BusyAnswerReachesAnAllowedPage) {
  const std::string page = "http://127.0.0.1:8730";
  PlatformServer server({"--max-connections", "3", "--anonymous-connections", "3",
                         "--anonymous-per-address", "3", "--allow-origin", page});
  auto held = open_idle(server.port(), 3);
  ASSERT_EQ(held.size(), 3u);
  struct Case {
    const char* name;
    std::string method, origin;
    unsigned status;
    bool cors;
  };
  const std::vector<Case> cases = {
      {"request from the page", "GET", page, 503, true},
      {"preflight from the page", "OPTIONS", page, 204, true},
      {"request from another site", "GET", "http://evil.example", 503, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = server.client().request(c.method, "/api/auth/me", std::nullopt, {},
                                           {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                                            {"Origin", c.origin},
                                            {"Access-Control-Request-Method", "GET"},
                                            {"Access-Control-Request-Headers", "authorization"}});
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(r.header("access-control-allow-origin"), c.cors ? c.origin : "");
    if (c.status == 503) {
      EXPECT_FALSE(r.detail().empty()) << r.raw;
    }
  }
  close_all(held);
}

TEST(ConnectionFlood, DemoGatewayCapsAndClosesIdleConnections) {
  http::ConnectionLimits limits;
  limits.max_connections = 2;
  limits.idle_timeout = 1s;
  gateway::DemoGateway gateway(1, limits);
  const auto port = gateway.serve("127.0.0.1", 0, "secret-token");
  auto held = open_idle(port, 2);
  ASSERT_EQ(held.size(), 2u);

  const auto refused = HttpClient("127.0.0.1", port).get("/health");
  EXPECT_EQ(refused.status, 503u) << refused.raw;
  EXPECT_TRUE(refused.is_json()) << refused.raw;

  EXPECT_EQ(wait_closed_by_server(held, 5s), 2u);
  close_all(held);
  EXPECT_EQ(HttpClient("127.0.0.1", port).get("/health").status, 200u);
}

// With its descriptors used up the server must neither spin on accept nor stop
// serving for good: once descriptors free up, requests are answered again.
TEST(ConnectionFlood, OutOfDescriptorsBacksOffAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime needs descriptors of its own: with none left it
  // reports errors of its own making, and its overhead distorts the CPU figure.
  GTEST_SKIP() << "runs only without sanitizers";
#endif
  struct Case {
    const char* name;
    bool gateway;
    const char* path;
    unsigned status;
  };
  const Case cases[] = {{"platform listener", false, "/api/auth/me", 401},
                        {"demo gateway", true, "/health", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlatformServer server({"--demo", "--gateway-listen", "127.0.0.1:0"});
    const unsigned short port = c.gateway ? gateway_port(server) : server.port();
    ASSERT_EQ(HttpClient("127.0.0.1", port).get(c.path).status, c.status);

    // A few descriptors more than the server holds now, then a flood that
    // leaves connections waiting in the listen queue.
    rlimit lim{};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &lim), 0);
    lim.rlim_cur = open_descriptors(server.pid()) + 4;
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &lim, nullptr), 0);
    auto flood = open_idle(port, 40);
    std::this_thread::sleep_for(300ms);

    const double before = cpu_seconds(server.pid());
    std::this_thread::sleep_for(2s);
    EXPECT_LT(cpu_seconds(server.pid()) - before, 0.15) << "the accept loop spins";

    close_all(flood);
    const auto asked = Clock::now();
    EXPECT_EQ(HttpClient("127.0.0.1", port).get(c.path).status, c.status);
    EXPECT_LT(Clock::now() - asked, 5s);
  }
}

// Started under a low soft limit, as desktop and user sessions start it, the
// server raises its own limit to the hard one and says so.
TEST(DescriptorLimit, RaisedToTheHardLimitAtStart) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 512) GTEST_SKIP() << "the hard limit is too low to lower the soft one";
  rlimit low = own;
  low.rlim_cur = std::min<rlim_t>(1024, own.rlim_max / 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  PlatformServer server;  // inherits the low limit
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);

  rlimit theirs{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &theirs), 0);
  EXPECT_EQ(theirs.rlim_cur, own.rlim_max);
  EXPECT_TRUE(server.wait_output("open file limit " + std::to_string(own.rlim_max)))
      << server.output();
}

TEST(AddressGroup, OneHostsAddressesCountAsOne) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.2", true},
      {"127.0.0.1", "127.200.13.9", true},
      {"192.168.1.20", "192.168.1.250", true},
      {"192.168.1.20", "192.168.2.20", false},
      {"10.0.0.1", "11.0.0.1", false},
      {"::ffff:192.168.1.7", "192.168.1.20", true},
      {"::ffff:127.9.9.9", "127.0.0.1", true},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"::1", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const auto a = http::address_group(boost::asio::ip::make_address(c.a));
    const auto b = http::address_group(boost::asio::ip::make_address(c.b));
    EXPECT_EQ(a == b, c.same) << a << " / " << b;
  }
}

// A flood of connections that send nothing, reopened as soon as the server
// drops them, while signed-in requests are made.
class IdleFlood {
 public:
  IdleFlood(unsigned short port, std::size_t n) : port_(port), fds_(open_idle(port, n)) {
    thread_ = std::thread([this] { run(); });
  }
  ~IdleFlood() {
    stop_ = true;
    thread_.join();
    close_all(fds_);
  }
  std::size_t reopened() const { return reopened_; }

 private:
  void run() {
    while (!stop_) {
      std::vector<pollfd> polled;
      for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
      ::poll(polled.data(), polled.size(), 20);
      for (std::size_t i = 0; i < polled.size(); ++i) {
        char byte;
        if (polled[i].revents == 0 || ::recv(fds_[i], &byte, 1, MSG_DONTWAIT) > 0) continue;
        ::close(fds_[i]);
        fds_[i] = connect_idle(port_);
        if (fds_[i] < 0) fds_[i] = connect_idle(port_);  // one retry; gives up on the slot after
        ++reopened_;
      }
      std::erase(fds_, -1);
      std::this_thread::sleep_for(30ms);
    }
  }

  unsigned short port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> reopened_{0};
  std::thread thread_;
};

// Idle connections before sign-in hold only their share of the places: a
// signed-in caller (and a new caller) is served however many the flood opens.
TEST(AnonymousBudget, IdleFloodLeavesSignedInCallersServed) {
  PlatformServer server({"--max-connections", "40"});
  const auto token = server.sign_in("13900000501");
  IdleFlood flood(server.port(), 200);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const auto me = server.client().get("/api/auth/me", token);
    EXPECT_EQ(me.status, 200u) << me.raw;
    const auto anonymous = server.client().get("/api/auth/me");
    EXPECT_EQ(anonymous.status, 401u) << anonymous.raw;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(flood.reopened(), 0u) << "the flood was never pushed out";
}

// One address block (all of 127.0.0.0/8 here) holds a quarter of the places
// before sign-in; the connections it opens past that push its own older ones out.
TEST(AnonymousBudget, OneAddressBlockHoldsItsShareOnly) {
  PlatformServer server({"--max-connections", "40"});  // 20 before sign-in, 5 per block
  auto first = open_idle(server.port(), 10, INADDR_LOOPBACK);
  auto second = open_idle(server.port(), 10, INADDR_LOOPBACK + 1);  // 127.0.0.2
  ASSERT_EQ(first.size() + second.size(), 20u);
  EXPECT_EQ(wait_closed_by_server(first, 3s), 10u) << "the older ones go first";
  EXPECT_EQ(wait_closed_by_server(second, 1s), 5u);
  EXPECT_EQ(still_held(second), 5u);
  close_all(first);
  close_all(second);
}

// Sends a GET of /api/auth/me on a kept-alive connection and reads its whole
// answer; its status, or 0 when the connection ended first.
unsigned ask_me(int fd, const std::string& token) {
  std::string request = "GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  request += "\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return 0;
  std::string got;
  const auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    const auto end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      static const std::regex length_re(R"(Content-Length: (\d+))", std::regex::icase);
      std::smatch m;
      const auto head = got.substr(0, end);
      const std::size_t length =
          std::regex_search(head, m, length_re) ? std::stoul(m[1]) : std::size_t{0};
      if (got.size() >= end + 4 + length) return unsigned(std::stoul(got.substr(9, 3)));
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    got.append(buf, std::size_t(n));
  }
  return 0;
}

// A kept-alive connection that showed a signed-in caller keeps its place when
// a flood comes; one that did not is pushed out (it waited longest).
TEST(AnonymousBudget, SignedInConnectionKeepsItsPlaceThroughAFlood) {
  PlatformServer server({"--max-connections", "40"});  // 5 places per block before sign-in
  const auto token = server.sign_in("13900000502");
  struct Case {
    const char* who;
    std::string token;
    unsigned status;
    bool kept;
  };
  const Case cases[] = {{"signed in", token, 200, true}, {"anonymous", "", 401, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    std::vector<int> kept = open_idle(server.port(), 1);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(ask_me(kept[0], c.token), c.status);
    auto flood = open_idle(server.port(), 20);
    EXPECT_EQ(wait_closed_by_server(flood, 2s), 15u);
    if (c.kept) {
      EXPECT_EQ(ask_me(kept[0], c.token), c.status);
    } else {
      EXPECT_EQ(wait_closed_by_server(kept, 2s), 1u);
    }
    close_all(flood);
    close_all(kept);
  }
}

// A fresh connection that sends nothing is closed after the first-byte limit,
// long before the idle limit; one that began its request keeps the header limit.
TEST(AnonymousBudget, SilentConnectionIsClosedSoonerThanOneThatTalks) {
  PlatformServer server({"--idle-timeout", "30", "--header-timeout", "30"});
  auto silent = open_idle(server.port(), 1);
  auto talking = open_idle(server.port(), 1);
  ASSERT_EQ(silent.size() + talking.size(), 2u);
  const std::string start = "GET /api/auth/me HTTP/1.1\r\n";
  ASSERT_EQ(::send(talking[0], start.data(), start.size(), MSG_NOSIGNAL), ssize_t(start.size()));
  const auto opened = Clock::now();
  EXPECT_EQ(wait_closed_by_server(silent, 10s), 1u);
  EXPECT_GE(Clock::now() - opened, 4s);
  EXPECT_EQ(still_held(talking), 1u);
  close_all(silent);
  close_all(talking);
}

}  // namespace
}  // namespace orvanta::test
