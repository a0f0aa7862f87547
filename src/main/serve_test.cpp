/*
 * Tests the HTTP server over real loopback sockets. The server runs on a background thread while
 * the test acts as the client, either through fetch(), which makes one complete request, or
 * through raw sockets that stay silent or send half a request. The first fixture checks the
 * answers with default limits; the second lets a test choose its limits to provoke timeouts and
 * the connection cap. Servers listen on port 0, so tests ask port() for the real number.
 */
#include "main/serve.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace orvanta {
namespace {
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// Fetches `target`; a read that waits longer than `patience` throws.
http::response<http::string_body> fetch(unsigned short port, http::verb verb,
                                        const std::string& target,
                                        std::chrono::seconds patience = std::chrono::seconds(30)) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  const timeval wait{static_cast<time_t>(patience.count()), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  http::request<http::string_body> req(verb, target, 11);
  req.set(http::field::host, "127.0.0.1");
  req.keep_alive(false);
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A HEAD answer announces a length but carries no body; without skip the parser would wait for
  // bytes that do not come.
  parser.skip(verb == http::verb::head);
  http::read(socket, buffer, parser);
  return parser.release();
}

// The embedded fixture interface served over HTTP, as a browser sees it.
class ServeMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // server_ has been listening since its construction, so tests can connect without waiting for
    // this thread to reach run().
    thread_ = std::thread([this] { server_.run(); });
  }
  void TearDown() override {
    // stop() makes run() return; joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  // The base URL is a fixed text and need not match the port in use. The policy expected below is
  // built from the same text.
  InterfaceServer server_{embedded_assets(), "http://127.0.0.1:8731", 0};
  std::thread thread_;
};

TEST_F(ServeMode, SameAnswersAsTheWindow) {
  const std::string policy =
      security_policy("http://127.0.0.1:8731", embedded_assets().script_hashes);
  // A path with a query that names no file by itself is expected to give the HTML page, with the
  // policy header.
  auto page = fetch(server_.port(), http::verb::get, "/groups/7/chat?tab=1");
  EXPECT_EQ(page.result(), http::status::ok);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(page["Content-Security-Policy"], policy);
  EXPECT_NE(page.body().find("<title>fixture</title>"), std::string::npos);

  auto models = fetch(server_.port(), http::verb::get, "/models.json");
  EXPECT_EQ(models[http::field::content_type], "application/json");
  // The policy header goes with the page and is expected to be absent from a data file.
  EXPECT_EQ(models.count("Content-Security-Policy"), 0u);

  auto head = fetch(server_.port(), http::verb::head, "/app.js");
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(head[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_TRUE(head.body().empty());

  auto post = fetch(server_.port(), http::verb::post, "/index.html");
  EXPECT_EQ(post.result(), http::status::method_not_allowed);
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // For a line "Threads:", a tab and 5, substr(8) leaves the tab and the digit, and stoi skips
    // the blank and gives 5. Without such a line the result is -1.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Whether the server closed `socket` within `limit` (reads what it answered first).
bool closed_within(tcp::socket& socket, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    // The remaining time is worked out anew on every round, so data that keeps arriving cannot
    // stretch the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    boost::system::error_code ec;
    // What was read is thrown away; the loop goes on until a read reports that the connection has
    // ended.
    socket.read_some(boost::asio::buffer(buf), ec);
    if (ec) return true;  // end of stream or reset
  }
}

class ServeLimitsTest : public ::testing::Test {
 protected:
  // A test has to call this before anything else, because TearDown() uses server_ and joins
  // thread_ without checking them.
  void start(ServeLimits limits) {
    server_ =
        std::make_unique<InterfaceServer>(embedded_assets(), "http://127.0.0.1:8731", 0, limits);
    thread_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
  }
  tcp::socket connect() {
    tcp::socket socket(io_);
    socket.connect({boost::asio::ip::address_v4::loopback(), server_->port()});
    return socket;
  }
  boost::asio::io_context io_;
  std::unique_ptr<InterfaceServer> server_;
  std::thread thread_;
};

// Whether the server has neither answered nor closed `socket` so far.
bool still_waiting(tcp::socket& socket) {
  pollfd p{socket.native_handle(), POLLIN, 0};
  // A zero timeout makes poll return at once. A result of 0 means there is neither data nor an end
  // of stream to read.
  return ::poll(&p, 1, 0) == 0;
}

TEST_F(ServeLimitsTest, IdleConnectionsHoldNoThreadsAndDoNotDelayOthers) {
  ServeLimits limits;
  // Leaves room for the 300 idle connections and the fetch, so that the cap plays no part here.
  limits.max_connections = 400;
  // Far longer than it takes to open them and fetch: the idle ones are all still
  // waiting for their request when the fetch is answered.
  limits.request_timeout = std::chrono::milliseconds(5000);
  start(limits);
  const int threads_before = thread_count();
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(connect());

  EXPECT_EQ(fetch(server_->port(), http::verb::get, "/").result(), http::status::ok);
  std::size_t waiting = 0;
  for (auto& socket : idle) waiting += still_waiting(socket);
  EXPECT_EQ(waiting, idle.size()) << "idle connections still held when the fetch was answered";
  // One thread per connection would add 300. The slack of 2 allows for the server's helper thread
  // starting after the first count was taken.
  EXPECT_LE(thread_count(), threads_before + 2);

  // Each idle one is closed once its request deadline has passed.
  for (auto& socket : idle) ASSERT_TRUE(closed_within(socket, std::chrono::milliseconds(30000)));
}

TEST_F(ServeLimitsTest, SlowAndSilentPeersAreClosedAtTheirDeadline) {
  ServeLimits limits;
  limits.request_timeout = std::chrono::milliseconds(300);
  limits.idle_timeout = std::chrono::milliseconds(300);
  start(limits);
  const struct {
    const char* name;
    std::string sends;
  } cases[] = {
      {"silent", ""},
      {"half a header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {"kept alive after an answer", "GET /models.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tcp::socket socket = connect();
    if (!c.sends.empty()) boost::asio::write(socket, boost::asio::buffer(c.sends));
    // The first two cases run into the request deadline and the third into the idle one. Ten times
    // the 300 ms deadline tolerates a slow machine, yet is below the defaults of 10 s and 5 s, so
    // a limit that was not applied would fail the test.
    EXPECT_TRUE(closed_within(socket, std::chrono::milliseconds(3000)));
  }
}

TEST_F(ServeLimitsTest, OverTheCapAnswers503UntilAConnectionEnds) {
  ServeLimits limits;
  limits.max_connections = 3;
  start(limits);
  std::vector<tcp::socket> held;
  // These send nothing and keep their places until the default request deadline of 10 s, long
  // enough for the fetch to arrive as the fourth connection.
  for (int i = 0; i < 3; ++i) held.push_back(connect());
  auto busy = fetch(server_->port(), http::verb::get, "/");
  EXPECT_EQ(busy.result(), http::status::service_unavailable);

  held.clear();  // the server sees them end and frees their places
  http::status status = http::status::service_unavailable;
  // The server notices the closed sockets in its own time, so the fetch is repeated up to 50
  // times, 20 ms apart, until a place is free.
  for (int i = 0; i < 50 && status != http::status::ok; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = fetch(server_->port(), http::verb::get, "/").result();
  }
  EXPECT_EQ(status, http::status::ok);
}

TEST(ServeModeStart, PortInUseIsAnError) {
  InterfaceServer first(embedded_assets(), "http://127.0.0.1:8731", 0);
  // Neither server is run: the bind in the constructor is what fails.
  EXPECT_ANY_THROW(InterfaceServer(embedded_assets(), "http://127.0.0.1:8731", first.port()));
}

}  // namespace
}  // namespace orvanta
