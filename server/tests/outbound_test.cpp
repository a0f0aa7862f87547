// The outbound HTTP(S) client against peers on loopback that misbehave in the
// ways the network does: silence, a stall mid-answer, a trickle that never
// ends, a full accept queue, an oversized body, an untrusted certificate.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "commands/http/test_server.h"
#include "outbound/client.h"

namespace {

namespace net = boost::asio;
using namespace orvanta::outbound;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback peer that reads one request head, then plays its script: pieces
// of bytes, each after a pause or after a gate opens; then it keeps the
// connection open until the client closes it.
struct Step {
  // A step runs in a fixed order: wait for the gate if there is one, then pause, then send these
  // bytes.
  std::string bytes;
  std::chrono::milliseconds pause{0};
  std::shared_future<void> gate{};  // waited for (at most 2 s) before the bytes
};

class ScriptedPeer {
 public:
  // Listening starts here and accepting only in serve(), so a client can already connect once the
  // constructor returns. The port stays 0 in the address, the kernel picks one, and getsockname
  // reads it back.
  explicit ScriptedPeer(std::vector<Step> script, int backlog = 16) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, backlog);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~ScriptedPeer() {
    {
      // stop_ is set under the lock so that play() cannot check it, miss the change and then sleep
      // through the notification.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // shutdown wakes a thread blocked in read or accept. The descriptors are closed only after the
    // join, so their numbers cannot be reused while play() still holds them.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (int fd : fillers_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
    ::close(listen_fd_);
  }

  // Serves one connection.
  void serve() {
    thread_ = std::thread([this] { play(); });
  }
  // Never accepts: connections beyond the backlog find the queue full.
  void fill_backlog() {
    // Non-blocking connects keep this loop from stalling once the queue is full, so their results
    // are ignored. With a backlog of 0, eight are enough to occupy it, and the sockets stay open
    // until destruction so that it remains full.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    for (int i = 0; i < 8; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(fd);
    }
  }

  std::uint16_t port() const { return port_; }
  // Starts true and turns false only when a gate times out, so a script without gates reports
  // true.
  bool gates_opened() const { return gates_opened_; }
  bool client_closed() const { return client_closed_; }

 private:
  void play() {
    fd_ = ::accept(listen_fd_, nullptr, nullptr);
    // The destructor's shutdown of the listening socket makes accept fail, which ends the thread
    // when no client ever came.
    if (fd_ < 0) return;
    // Reads byte by byte up to the blank line, or until the client closes. With an https client
    // and an empty script, the TLS hello is swallowed and never answered, which is what the
    // handshake case needs.
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd_, &c, 1) == 1) head += c;
    for (const auto& step : script_) {
      // A default shared_future has no state and must not be waited on, hence valid(). A gate that
      // times out does not stop the script: the bytes still go out, the call can finish, and the
      // flag reports the delay.
      if (step.gate.valid() && step.gate.wait_for(2s) != std::future_status::ready) {
        gates_opened_ = false;
      }
      std::unique_lock lock(mutex_);
      // The pause waits on the condition variable instead of sleeping, so the destructor can cut
      // it short. A true result means stop.
      if (wake_.wait_for(lock, step.pause, [this] { return stop_; })) return;
      lock.unlock();
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
      // kill the test process.
      if (::send(fd_, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) < 0) return;
    }
    char sink[256];
    while (true) {
      const auto n = ::read(fd_, sink, sizeof sink);
      // Zero means the connection was shut down in order. A reset returns a negative value and is
      // not recorded as a close.
      if (n == 0) client_closed_ = true;
      if (n <= 0) return;
    }
  }

  std::vector<Step> script_;
  int listen_fd_ = -1;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> gates_opened_{true};
  std::atomic<bool> client_closed_{false};
};

// Chunked framing has no total length, so the answer lasts until a zero-size chunk. A script that
// leaves that chunk out is an answer that never ends.
const std::string kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// Frames data with its length in hexadecimal: "data: 1\n\n" is 9 bytes and becomes "9\r\ndata:
// 1\n\n\r\n", and 10 bytes would start with "a". Empty data would give the closing chunk.
std::string chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return size + ("\r\n" + data + "\r\n");
}

Request to(std::uint16_t port, std::string scheme = "http") {
  Request r;
  r.scheme = std::move(scheme);
  r.host = "127.0.0.1";
  r.port = port;
  r.target = "/v1/chat/completions";
  return r;
}

std::uint16_t port_of(const orvanta::http::testing::TestServer& server) {
  const auto url = server.url("/");
  // The last colon is the one before the port, past the one in the scheme, and stoi stops at the
  // slash after the digits.
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

struct Outcome {
  Response response;
  std::string chunks;
  std::chrono::milliseconds elapsed{};
};

class OutboundClientTest : public ::testing::Test {
 protected:
  ~OutboundClientTest() override {
    // Dropping the guard lets run() return once the remaining handlers have finished; the guard is
    // in an optional so that it can be released here. A call that never ended would block the
    // join.
    work_.reset();
    thread_.join();
  }

  // Runs the call to its end; `on_chunk` sees each piece as it arrives, and
  // `started` gets the handle.
  Outcome run(Request request, std::function<void(const std::string&)> on_chunk = {},
              std::function<void(std::shared_ptr<Call>)> started = {}) {
    // The handlers fill this on the io thread while the test thread waits. It is read after the
    // promise is fulfilled, which also orders the memory accesses.
    auto outcome = std::make_shared<Outcome>();
    std::promise<void> done;
    Handlers h;
    h.on_chunk = [outcome, on_chunk](std::string_view piece) {
      outcome->chunks.append(piece);
      if (on_chunk) on_chunk(std::string(piece));
    };
    h.on_done = [outcome, &done](Response r) {
      // The response is stored before the promise is set, since the waiting thread reads it as
      // soon as it wakes.
      outcome->response = std::move(r);
      done.set_value();
    };
    const auto begin = Clock::now();
    auto call = start(io_.get_executor(), std::move(request), std::move(h));
    // Runs on the test thread with the call already under way, so the handle can be used to
    // interfere with it.
    if (started) started(call);
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    outcome->elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    return *outcome;
  }

  net::io_context io_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_{io_.get_executor()};
  std::thread thread_{[this] { io_.run(); }};
};

TEST_F(OutboundClientTest, EachDeadlineEndsTheCall) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    bool full_backlog;
    std::string scheme;
    Limits limits;
    Failure failure;
    // Left empty, it is not compared.
    std::string chunks;  // what arrived before the deadline
    std::chrono::milliseconds at;
  };
  // Each set shortens the one deadline its case is about. The last also sets idle to 2000ms, so
  // that silence cannot end the call before the total of 600ms does.
  Limits quick_connect, quick_handshake, quick_idle, quick_total;
  quick_connect.connect = 300ms;
  quick_handshake.handshake = 300ms;
  quick_idle.idle = 300ms;
  quick_total.total = 600ms;
  quick_total.idle = 2000ms;
  std::vector<Step> trickle{{kChunkedHead}};
  // Twenty pieces 100ms apart last about 2000ms: never silent for long, yet well beyond the total
  // limit. How many arrive by 600ms varies, so that case leaves chunks empty.
  for (int i = 0; i < 20; ++i) trickle.push_back({chunk("x"), 100ms});
  const Case cases[] = {
      {"connect", {}, true, "http", quick_connect, Failure::connect, "", 300ms},
      {"handshake", {}, false, "https", quick_handshake, Failure::tls, "", 300ms},
      {"first byte", {}, false, "http", quick_idle, Failure::idle, "", 300ms},
      {"between chunks",
       {{kChunkedHead}, {chunk("data: 1\n\n")}},
       false,
       "http",
       quick_idle,
       Failure::idle,
       "data: 1\n\n",
       300ms},
      {"whole call", trickle, false, "http", quick_total, Failure::total, "", 600ms},
  };
  for (const auto& c : cases) {
    // The backlog of 0 matters for the connect case; the others make a single connection, which
    // still fits.
    ScriptedPeer peer(c.script, 0);
    if (c.full_backlog) {
      peer.fill_backlog();
    } else {
      peer.serve();
    }
    auto request = to(peer.port(), c.scheme);
    request.limits = c.limits;
    const auto out = run(request);
    EXPECT_EQ(out.response.failure, c.failure) << c.name << ": " << out.response.error;
    // The failure kind names the phase that was cut off, and the message must say it was a
    // timeout. This separates a slow TLS handshake from a rejected one, as both are Failure::tls.
    EXPECT_NE(out.response.error.find("超时"), std::string::npos) << c.name;
    if (!c.chunks.empty()) {
      EXPECT_EQ(out.chunks, c.chunks) << c.name;
    }
    // For a 300ms deadline the accepted range is 250ms up to 1300ms. For the total it ends at
    // 1600ms, still before the trickle would run out by itself.
    EXPECT_GE(out.elapsed, c.at - 50ms) << c.name;
    EXPECT_LT(out.elapsed, c.at + 1000ms) << c.name;
  }
}

TEST_F(OutboundClientTest, StreamedPiecesArriveBeforeTheAnswerEnds) {
  // The peer holds back the second piece until the client has reported the first. A client that
  // buffered the whole answer would still deliver the right text, only after the gate's 2 s, so
  // gates_opened() is what exposes it.
  std::promise<void> first_seen;
  ScriptedPeer peer({{kChunkedHead},
                     {chunk("data: 1\n\n")},
                     {chunk("data: 2\n\n"), 0ms, first_seen.get_future().share()},
                     {"0\r\n\r\n"}});
  peer.serve();
  bool signalled = false;
  const auto out = run(to(peer.port()), [&](const std::string& piece) {
    // A promise can be set only once, hence the flag. The search allows for a piece that carries
    // more than this text.
    if (!signalled && piece.find("data: 1") != std::string::npos) {
      signalled = true;
      first_seen.set_value();
    }
  });
  EXPECT_TRUE(out.response.completed()) << out.response.error;
  EXPECT_EQ(out.response.status, 200u);
  // The peer wrote "Content-Type", so the lookup has to ignore case.
  EXPECT_EQ(out.response.header("content-type"), "text/event-stream");
  EXPECT_EQ(out.chunks, "data: 1\n\ndata: 2\n\n");
  // Streamed bytes go to on_chunk and are not collected in the body a second time.
  EXPECT_TRUE(out.response.body.empty());
  EXPECT_TRUE(peer.gates_opened()) << "the first piece was held back until the answer ended";
}

TEST_F(OutboundClientTest, CancelEndsTheCallAndClosesTheConnection) {
  // With an empty script the peer reads the request and then stays silent, so the call is still
  // waiting when it is cancelled.
  ScriptedPeer peer({});
  peer.serve();
  auto request = to(peer.port());
  // Far longer than the 200ms before the cancel, so the idle deadline cannot be what ends the
  // call.
  request.limits.idle = 10s;
  std::thread canceller;
  const auto out = run(request, {}, [&](std::shared_ptr<Call> call) {
    // Cancels from a thread other than the one running the call. The copied pointer keeps the
    // handle alive for it.
    canceller = std::thread([call] {
      std::this_thread::sleep_for(200ms);
      call->cancel();
    });
  });
  canceller.join();
  EXPECT_EQ(out.response.failure, Failure::cancelled);
  EXPECT_LT(out.elapsed, 2s);
  // The peer notices the close on its own thread, so it is given up to a second, 50 rounds of
  // 20ms.
  for (int i = 0; i < 50 && !peer.client_closed(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(peer.client_closed());
}

TEST_F(OutboundClientTest, BodyBeyondTheCapEndsTheCall) {
  const std::string body(10000, 'a');
  struct Case {
    std::size_t cap;
    Failure failure;
  };
  // The body of 10000 bytes exceeds the first cap and fits the second, so the same answer is
  // refused once and delivered whole once.
  for (const auto& c : {Case{4096, Failure::too_large}, Case{20000, Failure::none}}) {
    ScriptedPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body}});
    peer.serve();
    auto request = to(peer.port());
    request.limits.max_body = c.cap;
    Outcome out;
    {
      // The whole body, not streamed.
      std::promise<Response> done;
      // Bypasses run(), which installs on_chunk and so would stream. Without it the client gathers
      // the body in the response, where the cap is tested. The captured promise outlives the call
      // because get() waits for it.
      start(io_.get_executor(), request, {.on_done = [&](Response r) { done.set_value(r); }});
      out.response = done.get_future().get();
    }
    EXPECT_EQ(out.response.failure, c.failure) << c.cap;
    if (c.failure == Failure::none) {
      EXPECT_EQ(out.response.body, body);
    }
  }
}

TEST_F(OutboundClientTest, HeadersWithControlCharactersAreNeverSent) {
  orvanta::http::testing::TestServer server([](const orvanta::http::testing::Received&) {
    return orvanta::http::testing::Reply{orvanta::http::testing::http_reply("200 OK", "", "")};
  });
  const auto port = port_of(server);
  struct Case {
    const char* name;
    std::string header, value;  // an extra header
    // Most rows spoil only the header; the last two override the target or the host through these
    // defaults.
    std::string target = "/v1/models";
    std::string host = "127.0.0.1";
  };
  // The NUL row gives its length, because a plain literal would end before the NUL and leave a
  // valid value.
  const Case cases[] = {
      {"CR LF in a value", "Authorization", "Bearer t\r\nX-Evil: 1"},
      {"LF in a value", "X-Model", "m\nGET / HTTP/1.1"},
      {"NUL in a value", "X-Model", std::string("m\0", 2)},
      {"other C0 in a value", "X-Model", "m\x1b"},
      {"space in a name", "X Model", "m"},
      {"CR LF in a name", "X-A\r\nX-B", "m"},
      {"CR LF in the target", "X-Model", "m", "/v1\r\nX-Evil: 1"},
      {"CR LF in the host", "X-Model", "m", "/", "127.0.0.1\r\nX-Evil: 1"},
  };
  for (const auto& c : cases) {
    auto request = to(port);
    request.headers.push_back({c.header, c.value});
    request.target = c.target;
    request.host = c.host;
    const auto out = run(request);
    EXPECT_EQ(out.response.failure, Failure::refused) << c.name;
  }
  // Counted over all the rows: each request was refused before a connection was opened, not merely
  // before it was written.
  EXPECT_EQ(server.connections(), 0);
  // The same request without the fault goes through.
  const auto out = run(to(port));
  EXPECT_TRUE(out.response.completed()) << out.response.error;
  // Shows that the zero above came from the refusals and not from a server that could not be
  // reached.
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(OutboundClientTest, TlsNeedsATrustedCertificateForTheHost) {
  // The process id in the name keeps test processes running at once from overwriting each other's
  // certificate.
  const auto pem = (std::filesystem::temp_directory_path() /
                    ("outbound-cert-" + std::to_string(::getpid()) + ".pem"))
                       .string();
  orvanta::http::testing::Identity identity{pem};
  orvanta::http::testing::TestServer server(
      [](const orvanta::http::testing::Received&) {
        return orvanta::http::testing::Reply{orvanta::http::testing::http_reply(
            "200 OK", "Content-Type: application/json\r\n", R"({"data":[]})")};
      },
      &identity);
  const auto port = port_of(server);

  // Nothing vouches for the certificate yet, so the call must end in the handshake and no request
  // may reach the server.
  auto out = run(to(port, "https"));
  EXPECT_EQ(out.response.failure, Failure::tls) << out.response.error;
  EXPECT_TRUE(server.received().empty());

  // OpenSSL takes its default CA file from this variable. An https call has already been made by
  // now, so the client must not hold on to the trust settings of that first call.
  setenv("SSL_CERT_FILE", pem.c_str(), 1);
  auto request = to(port, "https");
  request.headers.push_back({"Authorization", "Bearer secret"});
  // Started directly and not through run(), so that the answer lands in body instead of being
  // streamed.
  auto whole = std::make_shared<std::promise<Response>>();
  start(io_.get_executor(), request, {.on_done = [whole](Response r) { whole->set_value(r); }});
  const auto answer = whole->get_future().get();
  EXPECT_TRUE(answer.completed()) << answer.error;
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, R"({"data":[]})");
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_NE(server.received()[0].head.find("Authorization: Bearer secret\r\n"), std::string::npos);

  // Trusted, but issued for 127.0.0.1 and not for the name asked for.
  auto by_name = to(port, "https");
  // Still the loopback address and the same certificate, so the name is the only thing left that
  // can fail. The count of received requests stays at one.
  by_name.host = "localhost";
  out = run(by_name);
  EXPECT_EQ(out.response.failure, Failure::tls) << out.response.error;
  EXPECT_EQ(server.received().size(), 1u);

  // The variable applies to the whole process and would otherwise change what later tests accept.
  unsetenv("SSL_CERT_FILE");
  std::filesystem::remove(pem);
}

}  // namespace
