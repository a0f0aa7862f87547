// Answers that come later, in-process: the server's handler hands requests to
// other threads and answers through the Responder, on a server that runs one
// thread only, so that any wait on that thread would show.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "http/router.h"
#include "http/server.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using namespace orvanta::http;
using namespace std::chrono_literals;

// Handlers run on the single thread in io_.run(); slow answers come from workers_ through a copied
// Responder. A test steers them with the promises and futures below, and the shared futures must
// be assigned before the request that waits on them.
class ResponderTest : public ::testing::Test {
 protected:
  ResponderTest() {
    router_.get("/now", Access::Public, [](Request&) { return Response::json("now"); });
    router_.get_async("/later", Access::Public, [this](Request&, Responder res) {
      later(300ms, [res] { res.send(Response::json("later")); });
    });
    // Serves one request per fixture, since a second set_value() on arrived_ would throw.
    router_.get_async("/held", Access::Public, [this](Request&, Responder res) {
      arrived_.set_value();
      later(0ms, [this, res] {
        // Bounded, so the worker ends and the destructor's join returns even if a test never
        // releases it.
        release_.wait_for(30s);
        res.send(Response::json("later"));
      });
    });
    // Destroys its Responder unanswered, which must turn into a 500.
    router_.get_async("/forgotten", Access::Public, [](Request&, Responder) {});
    router_.get_async("/refused", Access::Public,
                      [](Request&, Responder) { throw bad_request("不行"); });
    router_.get_async("/hang", Access::Public, [this](Request&, Responder res) {
      // Registered before the move below, after which res may no longer be used. Parking the
      // Responder in held_ keeps it from being destroyed, which would produce an answer as in
      // "/forgotten".
      res.on_disconnect([this] { gone_.set_value(); });
      held_.emplace(std::move(res));  // never answered
    });
    router_.get_async("/stream", Access::Public, [this](Request&, Responder res) {
      res.begin_stream(200, "text/event-stream");
      res.write("data: 1\n\n");
      later(0ms, [this, res] {
        gate_.wait_for(2s);
        res.write("data: 2\n\n");
        res.end_stream();
      });
    });
    server_ = std::make_unique<HttpServer>(io_, ServerConfig{},
                                           [this](Responder res) { router_.handle(res); });
    // Port 0 lets the system pick a free one. Listening comes before the thread starts because
    // run() returns at once when nothing is pending.
    port_ = server_->listen("127.0.0.1", 0).port();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ResponderTest() override {
    // The order matters: workers may still send through the running server, so they are joined
    // first. The parked Responder is dropped before the server stops, and io_.stop() lets run()
    // return so that the last join ends.
    for (auto& t : workers_) t.join();
    held_.reset();
    server_->stop();
    io_.stop();
    thread_.join();
  }

  // Moves the pause off the server thread. The workers are kept for joining, since their callbacks
  // use the fixture's members.
  void later(std::chrono::milliseconds pause, std::function<void()> f) {
    workers_.emplace_back([pause, f = std::move(f)] {
      std::this_thread::sleep_for(pause);
      f();
    });
  }

  tcp::socket connect() {
    // Nothing runs client_io_; the blocking calls on its sockets do not need it.
    tcp::socket s(client_io_);
    s.connect({net::ip::make_address("127.0.0.1"), port_});
    return s;
  }

  // Opens a new connection for each call and blocks until the whole response is in, so a test that
  // needs two at once calls it through std::async.
  bhttp::response<bhttp::string_body> get(const std::string& target) {
    auto s = connect();
    bhttp::request<bhttp::string_body> req(bhttp::verb::get, target, 11);
    req.set(bhttp::field::host, "127.0.0.1");
    bhttp::write(s, req);
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(s, buffer, res);
    return res;
  }

  net::io_context io_{1};
  net::io_context client_io_;
  Router router_;
  std::unique_ptr<HttpServer> server_;
  unsigned short port_ = 0;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::promise<void> gone_;
  std::optional<Responder> held_;
  std::shared_future<void> gate_;
  std::promise<void> arrived_;
  std::shared_future<void> release_;
};

TEST_F(ResponderTest, AWaitingAnswerLeavesTheServerFree) {
  std::promise<void> release;
  // Assigned before the request, because waiting on a shared_future without a state is undefined.
  release_ = release.get_future().share();
  auto arrived = arrived_.get_future();
  auto slow = std::async(std::launch::async, [this] { return get("/held"); });
  ASSERT_EQ(arrived.wait_for(30s), std::future_status::ready);

  auto quick = std::async(std::launch::async, [this] { return get("/now"); });
  // Stored and asserted only after the release. Returning earlier would block in the destructor of
  // the std::async future until the held handler gave up.
  const bool answered = quick.wait_for(30s) == std::future_status::ready;
  // The quick answer came while the slow one was still held.
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
  release.set_value();
  ASSERT_TRUE(answered) << "the quick request waited for the held one";
  EXPECT_EQ(quick.get().body(), "\"now\"");
  const auto answer = slow.get();
  EXPECT_EQ(answer.result_int(), 200u);
  EXPECT_EQ(answer.body(), "\"later\"");
}

TEST_F(ResponderTest, HandlersThatFailOrForgetStillAnswer) {
  const auto refused = get("/refused");
  EXPECT_EQ(refused.result_int(), 400u);
  EXPECT_NE(refused.body().find("不行"), std::string::npos);
  EXPECT_EQ(get("/forgotten").result_int(), 500u);
}

TEST_F(ResponderTest, RequestsSentAheadOnTheConnectionAreServedInTurn) {
  auto s = connect();
  // The first answer takes 300 ms and the second is ready at once, so a server that did not keep
  // the order would send "now" first.
  const std::string two =
      "GET /later HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /now HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  net::write(s, net::buffer(two));
  // Shared by both reads, since the first may already have taken in bytes of the second response.
  beast::flat_buffer buffer;
  for (const char* expected : {"\"later\"", "\"now\""}) {
    bhttp::response<bhttp::string_body> res;
    bhttp::read(s, buffer, res);
    EXPECT_EQ(res.body(), expected);
  }
}

TEST_F(ResponderTest, AClientThatLeavesIsNoticed) {
  auto noticed = gone_.get_future();
  {
    auto s = connect();
    net::write(s, net::buffer(std::string("GET /hang HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    // Gives the request time to reach the handler and register its callback before the socket
    // closes at the end of the scope.
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(noticed.wait_for(2s), std::future_status::ready);
}

TEST_F(ResponderTest, StreamedPiecesGoOutAsTheyAreWritten) {
  std::promise<void> open;
  gate_ = open.get_future().share();
  auto s = connect();
  net::write(s, net::buffer(std::string("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  std::string seen;
  // May read past the delimiter, so the check below that "data: 2" is absent also covers bytes
  // that came early.
  net::read_until(s, net::dynamic_buffer(seen), "data: 1\n\n");
  EXPECT_NE(seen.find("Transfer-Encoding: chunked"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("data: 2"), std::string::npos);
  open.set_value();
  boost::system::error_code ec;
  // Takes an error code because reading to the end finishes with end-of-file, which the other
  // overload would throw.
  net::read(s, net::dynamic_buffer(seen), ec);  // to the end: the stream closes the connection
  // After the text come the line break that closes its chunk and the zero-length chunk that ends
  // the body.
  EXPECT_NE(seen.find("data: 2\n\n\r\n0\r\n\r\n"), std::string::npos) << seen;
}

}  // namespace
