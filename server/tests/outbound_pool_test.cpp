// Kept-alive connections of the outbound client: reuse, a kept connection the
// peer closed, and the bounds and idle closing of the pool.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "outbound/client.h"
#include "outbound/pool.h"

namespace {

namespace net = boost::asio;
using namespace orvanta::outbound;
using namespace std::chrono_literals;

// What the peer does with a request.
enum class Act {
  answer,        // "ok", connection kept
  answer_close,  // "ok", then it closes the connection
  drop,          // closes the connection without answering
};

// A loopback HTTP/1.1 peer: each connection on its own thread, its requests
// answered one after another as `act(connection, request)` says (both
// counted from 0). It counts connections accepted, requests read and
// connections the client closed.
class KeepAlivePeer {
 public:
  using Script = std::function<Act(std::size_t connection, std::size_t request)>;

  explicit KeepAlivePeer(Script act) : act_(std::move(act)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~KeepAlivePeer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_fd_);
  }

  std::uint16_t port() const { return port_; }

  // Waits until the counts reach at least these (true) or 5 s pass.
  bool wait(std::size_t accepted, std::size_t requests, std::size_t closed_by_client = 0) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] {
      return accepted_ >= accepted && requests_ >= requests && closed_ >= closed_by_client;
    });
  }
  std::size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      fds_.push_back(fd);
      workers_.emplace_back([this, fd, n = accepted_++] { serve(fd, n); });
      cv_.notify_all();
    }
  }

  void serve(int fd, std::size_t connection) {
    std::string in;
    char buf[4096];
    for (std::size_t request = 0;; ++request) {
      while (in.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          std::lock_guard lock(mutex_);
          if (n == 0) ++closed_;
          cv_.notify_all();
          return;
        }
        in.append(buf, static_cast<std::size_t>(n));
      }
      in.erase(0, in.find("\r\n\r\n") + 4);  // the requests here have no body
      {
        std::lock_guard lock(mutex_);
        ++requests_;
      }
      cv_.notify_all();
      const auto act = act_(connection, request);
      if (act != Act::drop) {
        const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        ::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
      }
      if (act != Act::answer) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
    }
  }

  Script act_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
  std::size_t accepted_ = 0, requests_ = 0, closed_ = 0;
};

class OutboundPoolTest : public ::testing::Test {
 protected:
  ~OutboundPoolTest() override {
    io_.stop();  // the pool's idle timer would keep run() going
    thread_.join();
  }

  ConnectionPool& pool() { return ConnectionPool::of(io_.get_executor()); }

  std::future<Response> call(std::uint16_t port, bool reuse = true) {
    auto done = std::make_shared<std::promise<Response>>();
    auto result = done->get_future();
    Request r;
    r.host = "127.0.0.1";
    r.port = port;
    r.target = "/v1/models";
    r.reuse = reuse;
    Handlers h;
    h.on_done = [done](Response response) { done->set_value(std::move(response)); };
    start(io_.get_executor(), std::move(r), std::move(h));
    return result;
  }

  Response call_now(std::uint16_t port, bool reuse = true) {
    auto f = call(port, reuse);
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    return f.get();
  }

  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_{[this] { io_.run(); }};
};

TEST_F(OutboundPoolTest, KeptConnectionServesTheNextCall) {
  for (const bool reuse : {true, false}) {
    KeepAlivePeer peer([](std::size_t, std::size_t) { return Act::answer; });
    for (int i = 0; i < 3; ++i) {
      const auto r = call_now(peer.port(), reuse);
      EXPECT_TRUE(r.completed()) << r.error;
      EXPECT_EQ(r.body, "ok");
    }
    EXPECT_EQ(peer.accepted(), reuse ? 1u : 3u) << "reuse " << reuse;
  }
}

TEST_F(OutboundPoolTest, KeptConnectionThePeerClosedIsReplacedOnce) {
  const struct {
    const char* what;
    std::function<Act(std::size_t, std::size_t)> act;
    bool second_ok;
    std::size_t connections;
  } cases[] = {
      // Closed while it waited in the pool: never handed out.
      {"closed while kept", [](std::size_t, std::size_t) { return Act::answer_close; }, true, 2},
      // Closed as the next request arrived: sent again on a fresh connection.
      {"closed on the next request",
       [](std::size_t c, std::size_t q) { return c == 0 && q == 1 ? Act::drop : Act::answer; },
       true, 2},
      // Replaced once only: the fresh connection failing too ends the call.
      {"fresh connection dropped too",
       [](std::size_t c, std::size_t q) { return c == 0 && q == 0 ? Act::answer : Act::drop; },
       false, 2},
  };
  for (const auto& k : cases) {
    KeepAlivePeer peer(k.act);
    EXPECT_TRUE(call_now(peer.port()).completed()) << k.what;
    ASSERT_TRUE(peer.wait(1, 1)) << k.what;
    const auto second = call_now(peer.port());
    EXPECT_EQ(second.completed(), k.second_ok) << k.what << ": " << second.error;
    EXPECT_EQ(second.body, k.second_ok ? "ok" : "") << k.what;
    EXPECT_EQ(second.failure, k.second_ok ? Failure::none : Failure::network) << k.what;
    EXPECT_EQ(peer.accepted(), k.connections) << k.what;
  }
}

TEST_F(OutboundPoolTest, IdleConnectionsAreBoundedAndClosedWhenIdle) {
  const struct {
    const char* what;
    PoolLimits limits;
  } cases[] = {
      {"per peer", {2, 10, 60s}},
      {"in all", {10, 2, 60s}},
  };
  for (const auto& k : cases) {
    pool().set_limits(k.limits);
    // Three calls at once, answered together: three connections.
    std::mutex m;
    std::condition_variable cv;
    std::size_t arrived = 0;
    KeepAlivePeer peer([&](std::size_t, std::size_t) {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, 5s, [&] { return arrived >= 3; });
      return Act::answer;
    });
    std::vector<std::future<Response>> calls;
    for (int i = 0; i < 3; ++i) calls.push_back(call(peer.port()));
    for (auto& c : calls) EXPECT_TRUE(c.get().completed()) << k.what;
    EXPECT_TRUE(peer.wait(3, 3, 1)) << k.what << ": the connection beyond the bound stayed open";
    EXPECT_EQ(pool().idle_count(), 2u) << k.what;
    pool().set_limits({2, 10, 60s});
    // Emptied for the next case.
    const auto kept = "http://127.0.0.1:" + std::to_string(peer.port());
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(pool().take(kept) != nullptr) << k.what;
  }

  // Kept no longer than the idle limit.
  pool().set_limits({2, 10, 50ms});
  KeepAlivePeer peer([](std::size_t, std::size_t) { return Act::answer; });
  EXPECT_TRUE(call_now(peer.port()).completed());
  EXPECT_TRUE(peer.wait(1, 1, 1)) << "an idle connection was not closed";
  EXPECT_EQ(pool().idle_count(), 0u);
}

}  // namespace
