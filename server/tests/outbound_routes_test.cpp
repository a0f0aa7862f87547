// Routes that call out over the network, against the real server: they answer
// when the network has, without holding the server's threads, and values that
// will travel in outgoing headers are checked when they are stored.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <future>
#include <list>
#include <thread>

#include "harness.h"

namespace {

namespace json = boost::json;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using orvanta::test::HttpResult;
using orvanta::test::PlatformServer;
using Clock = std::chrono::steady_clock;

// Accepts every connection, reads what comes and never says a word.
class SilentPeer {
 public:
  // Port 0 lets the kernel choose. The first accept is queued before the thread starts, and from
  // then on held_ is touched only by handlers on that thread.
  SilentPeer() : acceptor_(io_, {net::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentPeer() {
    // Stopping is needed here: the reads on silent connections may never complete, so run() would
    // not end by itself. The join comes before the sockets and buffers are destroyed.
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Connections that have sent something (a request that now waits for its answer).
  int asked() const { return asked_; }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      held_.emplace_back(std::move(s));
      // The handler keeps a reference to this element across later accepts. That works because a
      // std::list never moves its elements; a vector would leave the reference dangling when it
      // grows.
      read(held_.back(), true);
      accept();
    });
  }
  // Keeps the socket together with the buffer being read into, as both must outlive the pending
  // read.
  struct Held {
    explicit Held(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    char buffer[4096];
  };
  // Reads again and again, throwing the bytes away, until the connection ends. Only the first read
  // that delivers data raises asked_, so a connection counts once however much it sends, and one
  // that closes without sending is not counted.
  void read(Held& h, bool first) {
    h.socket.async_read_some(net::buffer(h.buffer),
                             [this, &h, first](boost::system::error_code ec, std::size_t) {
                               if (ec) return;
                               if (first) ++asked_;
                               read(h, false);
                             });
  }
  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> work_{io_.get_executor()};
  tcp::acceptor acceptor_;
  std::list<Held> held_;
  // Written on the io thread and polled by the test's thread.
  std::atomic<int> asked_{0};
  std::thread thread_;
};

class OutboundRoutesTest : public ::testing::Test {
 protected:
  // One server serves all tests of the suite, so what one test stores is still there for the next.
  // Each test signs in with a phone number of its own to keep its lists apart.
  static void SetUpTestSuite() { server = new PlatformServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static PlatformServer* server;
};

PlatformServer* OutboundRoutesTest::server = nullptr;

TEST_F(OutboundRoutesTest, SilentInstancesDoNotHoldTheServer) {
  SilentPeer peer;
  const auto c = server->client();
  const auto token = server->sign_in("13900000301");
  const auto created =
      c.post("/api/instances",
             json::object{
                 {"name", "silent"}, {"host", "127.0.0.1"}, {"port", peer.port()}, {"token", "t"}},
             token);
  ASSERT_EQ(created.status, 201u) << created.raw;
  const auto path = "/api/instances/" + std::to_string(created.obj().at("id").as_int64());

  // More diagnoses at once than the server has threads.
  std::vector<std::future<HttpResult>> diagnoses;
  for (int i = 0; i < 4; ++i) {
    // post blocks until its answer arrives, so each diagnosis gets a thread of its own.
    diagnoses.push_back(std::async(
        std::launch::async, [&] { return c.post(path + "/diagnose", json::object{}, token); }));
  }
  // Every diagnosis has its request out and waits on the silent peer.
  for (const auto deadline = Clock::now() + std::chrono::seconds(30);
       peer.asked() < 4 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // With fewer than four requests waiting, the check below would say nothing about a server whose
  // threads are all wanted at once.
  ASSERT_GE(peer.asked(), 4);

  // The answer is awaited on a thread of its own, so that a stuck server fails
  // the test instead of hanging it.
  auto me = std::make_shared<std::promise<HttpResult>>();
  auto answered = me->get_future();
  // The thread is detached and owns copies of the client, the token and the promise, so it can
  // outlive the test if the server never answers. A joined thread would bring back the hang.
  std::thread([c, token, me] { me->set_value(c.get("/api/auth/me", token)); }).detach();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "/api/auth/me did not answer";
  EXPECT_EQ(answered.get().status, 200u);
  // ... while every diagnosis was still held by the peer.
  for (auto& d : diagnoses) {
    // A wait of zero seconds only polls. Had a diagnosis already finished, the quick answer above
    // might have come from a thread it had just freed.
    EXPECT_NE(d.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "a diagnosis ended before /api/auth/me answered";
  }

  for (auto& d : diagnoses) {
    ASSERT_EQ(d.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto r = d.get();
    ASSERT_EQ(r.status, 200u) << r.raw;
    // The route itself succeeds with 200, and the timeout is part of its result: the peer accepted
    // the connection, so that check is true, and the only issue is the API that never replied. The
    // message must contain the Chinese word for a timeout.
    EXPECT_EQ(r.obj().at("status"), "degraded");
    EXPECT_TRUE(r.obj().at("checks").at("connection").as_bool());
    const auto& issues = r.obj().at("issues").as_array();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].at("type"), "api");
    EXPECT_NE(std::string(issues[0].at("message").as_string()).find("超时"), std::string::npos)
        << issues[0].at("message");
  }
}

TEST_F(OutboundRoutesTest, StatusChecksOfSilentAndClosedAddressesAnswer) {
  SilentPeer peer;
  const auto c = server->client();
  const auto token = server->sign_in("13900000302");
  for (int i = 0; i < 20; ++i) {
    std::string name = "n";
    name += std::to_string(i);
    ASSERT_EQ(
        c.post("/api/instances",
               json::object{{"name", name}, {"host", "127.0.0.1"}, {"port", peer.port()}}, token)
            .status,
        201u);
  }
  const auto all = c.post("/api/instances/check-all-status", json::object{}, token);
  ASSERT_EQ(all.status, 200u) << all.raw;
  const auto& results = all.obj().at("results").as_array();
  // Exactly the 20 instances created here; the one another test stored under a different user must
  // not appear.
  ASSERT_EQ(results.size(), 20u);
  // The peer never answers a request, so being online can only rest on the connection being
  // accepted.
  for (const auto& r : results) EXPECT_EQ(r.at("status"), "online");
  const auto one = c.post(
      "/api/instances/" + std::to_string(results[0].at("instance_id").as_int64()) + "/check-status",
      json::object{}, token);
  ASSERT_EQ(one.status, 200u);
  EXPECT_EQ(one.obj().at("status"), "online");
}

TEST_F(OutboundRoutesTest, ControlCharactersInHeaderValuesAreRefusedWhenStored) {
  const auto c = server->client();
  const auto token = server->sign_in("13900000303");
  const auto instance = c.post(
      "/api/instances",
      json::object{{"name", "i"}, {"host", "127.0.0.1"}, {"port", 9}, {"token", "good"}}, token);
  ASSERT_EQ(instance.status, 201u);
  const auto instance_path = "/api/instances/" + std::to_string(instance.obj().at("id").as_int64());
  const auto config =
      c.post("/api/model-configs",
             json::object{{"name", "m"}, {"provider", "openai"}, {"api_key", "sk-good"}}, token);
  ASSERT_EQ(config.status, 201u) << config.raw;
  const auto config_path = "/api/model-configs/" + std::to_string(config.obj().at("id").as_int64());

  // Written unchanged into a header, the first line break would end the value, the next text would
  // become a header of its own, and the blank line would start a second request.
  const std::string smuggled = "t\r\nHost: evil\r\n\r\nGET /admin HTTP/1.1";
  struct Case {
    const char* method;
    std::string path;
    json::object body;
    const char* field;
  };
  // The rows go beyond line breaks. The NUL row passes its length, 3, because a string built from
  // the literal alone would stop at "a" and be acceptable. The instance_url row holds only
  // printable characters, and %0D%0A becomes a line break once decoded, so it has to be refused as
  // well.
  const Case cases[] = {
      {"POST", "/api/instances", {{"name", "x"}, {"token", smuggled}}, "token"},
      {"PUT", instance_path, {{"token", smuggled}}, "token"},
      {"PUT", instance_path, {{"token", std::string("a\0b", 3)}}, "token"},
      {"PUT", instance_path, {{"token", "tab\tinside"}}, "token"},
      {"PUT", instance_path, {{"host", "127.0.0.1\nX: y"}}, "host"},
      {"PUT",
       instance_path,
       {{"connection_mode", "url"}, {"instance_url", "http://127.0.0.1:9/?token=a%0D%0AX:%20y"}},
       "instance_url"},
      {"POST",
       "/api/model-configs",
       {{"name", "n"}, {"provider", "openai"}, {"api_key", smuggled}},
       "api_key"},
      {"PUT", config_path, {{"api_key", "sk\n"}}, "api_key"},
      {"PUT", config_path, {{"default_model", "gpt\r\nX: 1"}}, "default_model"},
      {"PUT", config_path, {{"models", json::array{"ok", "bad\nname"}}}, "models"},
      {"PUT", config_path, {{"base_url", "https://a.example/\r\nX: 1"}}, "base_url"},
      {"POST",
       "/api/platform-instances",
       {{"name", "p"},
        {"model_provider", "openai"},
        {"api_key", "k\r\nX: 1"},
        {"base_url", "https://a.example"}},
       "api_key"},
      {"POST",
       "/api/platform-instances",
       {{"name", "p"},
        {"model_provider", "openai"},
        {"api_key", "k"},
        {"base_url", "https://a.example"},
        {"default_model", "m\n"}},
       "default_model"},
  };
  for (const auto& k : cases) {
    // Serializing writes the control characters as JSON escapes, so the body is valid JSON and the
    // refusal comes from the check of the field, not from the parser.
    const auto r = c.request(k.method, k.path, json::serialize(k.body), token);
    EXPECT_EQ(r.status, 400u) << k.method << ' ' << k.path << ' ' << json::serialize(k.body);
    // The message has to name the offending field and contain the Chinese term for control
    // characters, so a 400 for some other reason does not pass.
    EXPECT_NE(r.detail().find(k.field), std::string::npos) << r.raw;
    EXPECT_NE(r.detail().find("控制字符"), std::string::npos) << r.raw;
  }
  // Nothing of the refused updates was kept.
  EXPECT_EQ(c.get(instance_path, token).obj().at("token"), "good");
  EXPECT_EQ(c.get(instance_path, token).obj().at("host"), "127.0.0.1");
  const auto configs = c.get("/api/model-configs", token);
  // The list is searched by id, so further configurations in it would not matter.
  for (const auto& k : configs.arr()) {
    if (k.at("id") == config.obj().at("id")) {
      EXPECT_EQ(k.at("has_api_key"), true);  // the key itself is never sent back
    }
  }
  // Both refused creations must leave nothing behind, not even a partly filled entry; this user
  // has created no other platform instance.
  EXPECT_EQ(c.get("/api/platform-instances", token).arr().size(), 0u);
}

}  // namespace
