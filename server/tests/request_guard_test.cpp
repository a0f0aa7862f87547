// Requests a page on another site can make: a foreign Host (DNS rebinding) and
// "simple" bodies such as text/plain, which browsers send without a preflight.
#include "http/request_guard.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "harness.h"
#include "http/responder.h"
#include "http/router.h"

namespace orvanta::test {
namespace {

namespace net = boost::asio;

// Calls host_allowed directly, with no server or socket. A row gives the Host value, the address
// listened on and the expected answer; the allow list is the same for all rows.
TEST(HostRule, NamesTheListenerOnly) {
  const auto loopback = net::ip::make_address("127.0.0.1");
  const auto any = net::ip::make_address("0.0.0.0");
  // Mixed case on purpose: the rows write this name in lower case, so the match has to ignore case
  // on the configured side. "LocalHost:5173" covers the header side.
  const std::vector<std::string> allowed = {"Orvanta.Test"};
  struct Case {
    std::string host;
    net::ip::address listen;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1", loopback, true},
      {"127.0.0.1:8731", loopback, true},
      {"localhost", loopback, true},
      {"LocalHost:5173", loopback, true},
      {"orvanta.test", loopback, true},
      {"orvanta.test:8731", loopback, true},
      {"evil.example", loopback, false},
      {"evil.example:8731", loopback, false},
      {"localhost.evil.example", loopback, false},
      {"127.0.0.1.evil.example", loopback, false},
      {"127.0.0.2", loopback, false},
      {"[::1]:8731", loopback, false},
      {"127.0.0.1:http", loopback, false},
      {"127.0.0.1:", loopback, false},
      {"", loopback, false},
      {"192.168.1.20:8731", any, true},
      {"[::1]", any, true},
      {"evil.example", any, false},
  };
  for (const auto& c : cases) {
    // The trace names the listener too, because "evil.example" occurs with both.
    SCOPED_TRACE(c.host + " on " + c.listen.to_string());
    EXPECT_EQ(http::host_allowed(c.host, c.listen, allowed), c.ok);
  }
}

// Keeps the answer that a route gives at once.
struct Captured : http::Exchange {
  // Stays default-constructed if a route has not answered by the time run() reads it.
  http::Response response;
  void deliver(http::Response r) override { response = std::move(r); }
  // The stream calls are empty because the routes in this test answer with one whole message.
  void open_stream(unsigned, std::string, http::HeaderPairs) override {}
  void write(std::string) override {}
  void close_stream() override {}
  void on_disconnect(std::function<void()>) override {}
};

// Puts a hand-made request through the router without a network. The path is fixed, so each method
// a test passes has to be registered under "/upload".
http::Response run(const http::Router& router, std::string method, std::string content_type,
                   std::string body) {
  auto req = std::make_shared<http::Request>();
  req->method = std::move(method);
  req->path = "/upload";
  // An empty content_type means that the header is absent, not that it is present with an empty
  // value.
  if (!content_type.empty()) req->headers["content-type"] = std::move(content_type);
  req->body = std::move(body);
  auto exchange = std::make_shared<Captured>();
  // The response is read as soon as handle() returns, so this works only for handlers that answer
  // before returning.
  router.handle(http::Responder(req, exchange));
  return exchange->response;
}

TEST(BodyTypeRule, JsonUnlessTheRouteTakesMore) {
  http::Router router;
  // The handler accepts everything, so a 415 below can come only from the router's own check.
  const auto ok = [](http::Request&) { return http::Response::message("ok"); };
  router.post("/upload", http::Access::Public, ok);
  router.put("/upload", http::Access::Public, ok);
  router.patch("/upload", http::Access::Public, ok);
  router.del("/upload", http::Access::Public, ok);
  // Widens POST alone: the same multipart body sent by PUT still gets 415. The mixed case shows
  // that the registered type is matched without regard to case.
  router.accept_body_type("POST", "/upload", "Multipart/Form-Data");
  // Naming a route that was never registered throws, so a mistyped path shows up at setup.
  EXPECT_THROW(router.accept_body_type("POST", "/nowhere", "text/plain"), std::logic_error);

  struct Case {
    const char* method;
    const char* content_type;
    const char* body;
    unsigned status;
  };
  // Parameters after the semicolon do not count, but the type itself must match in full:
  // "application/jsonp" fails. A missing type is accepted only with an empty body, while a wrong
  // type is refused even with an empty one.
  const Case cases[] = {
      {"PUT", "application/json", "{}", 200},
      {"PUT", "application/json; charset=utf-8", "{}", 200},
      {"PATCH", "Application/JSON;charset=UTF-8", "{}", 200},
      {"PUT", "text/plain", "{}", 415},
      {"PATCH", "application/x-www-form-urlencoded", "a=1", 415},
      {"PUT", "", "{}", 415},
      {"PUT", "application/jsonp", "{}", 415},
      {"PUT", "multipart/form-data; boundary=x", "--x--", 415},
      // The route that takes uploads.
      {"POST", "multipart/form-data; boundary=x", "--x--", 200},
      {"POST", "text/plain", "x", 415},
      // No body and no type: an action call.
      {"POST", "", "", 200},
      {"POST", "text/plain", "", 415},
      // DELETE bodies are not checked.
      {"DELETE", "text/plain", "x", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " [" + c.content_type + "] " + c.body);
    const auto r = run(router, c.method, c.content_type, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
  }
}

// Through the real server: a refused request changes nothing (no code sent).
class RequestGuardTest : public ::testing::Test {
 protected:
  PlatformServer server_{{"--allow-host", "orvanta.test"}};
  // Has to be declared after server_, since members are initialised in declaration order and this
  // one is made from the running server.
  HttpClient client_ = server_.client();
};

// Each case sends a code with one header replaced; a refused one sends nothing.
TEST_F(RequestGuardTest, ForeignHostOrNonJsonBodyIsRefusedAndSendsNothing) {
  const std::string port = std::to_string(server_.port());
  const std::string kHostRefused = "主机名不被允许";
  const std::string kNotJson = "请求体必须是 JSON（Content-Type: application/json）";
  struct Case {
    std::string header;
    std::string value;  // "" leaves the header out
    unsigned status;
    std::string detail;
  };
  // A row replaces one header and leaves the client's others as they are, so a refusal can be
  // traced to that header. A bad host gives 421 and a bad body type 415.
  const Case cases[] = {
      {"Host", "127.0.0.1:" + port, 200, ""},
      {"Host", "127.0.0.1", 200, ""},
      {"Host", "localhost:" + port, 200, ""},
      {"Host", "orvanta.test", 200, ""},
      {"Host", "orvanta.test:" + port, 200, ""},
      {"Host", "evil.example:" + port, 421, kHostRefused},
      {"Host", "127.0.0.1.nip.io", 421, kHostRefused},
      {"Host", "", 421, kHostRefused},
      {"Content-Type", "application/json", 200, ""},
      {"Content-Type", "application/json; charset=utf-8", 200, ""},
      {"Content-Type", "text/plain", 415, kNotJson},
      {"Content-Type", "text/plain;charset=UTF-8", 415, kNotJson},
      {"Content-Type", "application/x-www-form-urlencoded", 415, kNotJson},
      {"Content-Type", "multipart/form-data; boundary=x", 415, kNotJson},
      {"Content-Type", "", 415, kNotJson},  // a body without any type
  };
  // Starting at 10 keeps the suffix at two digits, so the numbers run from 13900000110 to
  // 13900000124, all eleven digits long. A fresh number per case lets the outbox count be exactly
  // 1 or 0.
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + ": " + c.value);
    const std::string phone = "139000001" + std::to_string(n++);
    const std::string body = R"({"phone": ")" + phone + R"(", "type": "login"})";
    const auto r = client_.request("POST", "/api/auth/send-code", body, {}, {{c.header, c.value}});
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(server_.outbox_count(phone), c.status == 200 ? 1u : 0u);
    if (c.status != 200) {
      EXPECT_EQ(r.detail(), c.detail);
    }
  }
}

TEST_F(RequestGuardTest, ActionCallWithoutBodyNeedsNoContentType) {
  // An action call without body and without Content-Type still works.
  const auto token = server_.sign_in("13900000300");
  // The empty value drops the header and nullopt sends no body. With a body, the same missing
  // header gives 415.
  const auto r = client_.request("POST", "/api/instances/check-all-status", std::nullopt, token,
                                 {{"Content-Type", ""}});
  EXPECT_EQ(r.status, 200u) << r.raw;
}

// Sends `bytes` on one connection and returns all the server writes back
// until it closes the connection (or 10 s pass).
std::string exchange_raw(unsigned short port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the test is marked failed but goes on, and the caller gets an empty answer. The
  // socket is closed only if it was opened.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "cannot connect";
    if (fd >= 0) ::close(fd);
    return {};
  }
  // MSG_NOSIGNAL turns a connection closed early by the server into a failed send instead of a
  // SIGPIPE that would end the test process.
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in steps of 100 ms lets the loop look at the deadline again even when the server
    // stays silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the server closed the connection and a negative value is an error; both end the
    // read with what has arrived so far.
    if (n <= 0) break;
    got.append(buf, std::size_t(n));
  }
  ::close(fd);
  return got;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A request that names a transfer coding other than "chunked" is refused
// before a route runs, and the request hidden in its body is never served:
// here a send-code that would deliver a code.
TEST(TransferCoding, OnlyChunkedIsTakenAndAHiddenRequestIsNeverServed) {
  PlatformServer server;
  // Leaves the header block open: `framing` has to supply the remaining header lines, the blank
  // line and the body.
  const auto send_code = [](const std::string& framing) {
    return "POST /api/auth/send-code HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/json\r\n" +
           framing;
  };
  const auto json_for = [](const std::string& phone) {
    return R"({"phone": ")" + phone + R"(", "type": "login"})";
  };
  // A complete request of its own. Its "Connection: close" makes the server hang up after
  // answering, so exchange_raw need not wait out its 10 s.
  const auto hidden = [&](const std::string& phone) {
    const auto body = json_for(phone);
    return send_code("Content-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
  };
  // Sends the body as one chunk with its size in hex, then the zero chunk that ends it. A login
  // body here has 41 bytes, so the size line is "29".
  const auto chunked = [](const std::string& body) {
    std::ostringstream size;
    size << std::hex << body.size();
    return size.str() + "\r\n" + body + "\r\n0\r\n\r\n";
  };
  struct Case {
    std::vector<std::string> codings;  // one header line each
    bool taken;
  };
  // Only the single word "chunked" is taken, in any case and with spaces around it. A list is
  // refused even when it ends in "chunked", and so are a repeated header line and an empty value.
  const Case cases[] = {
      {{"chunked"}, true},
      {{" Chunked "}, true},
      {{"CHUNKED"}, true},
      {{"chunked, identity"}, false},
      {{"xchunked"}, false},
      {{"gzip"}, false},
      {{"gzip, chunked"}, false},
      {{"identity"}, false},
      {{"chunked", "chunked"}, false},
      {{""}, false},
  };
  int n = 10;
  for (const auto& c : cases) {
    std::string lines;
    for (const auto& v : c.codings) lines += "Transfer-Encoding: " + v + "\r\n";
    SCOPED_TRACE(lines);
    const std::string outer = "139000002" + std::to_string(n++);
    const std::string inner = "139000002" + std::to_string(n++);
    // Taken: the outer body is chunked and the next request follows it on the
    // same connection. Refused: the next request is all of the outer body.
    const std::string bytes = send_code(lines + "\r\n") +
                              (c.taken ? chunked(json_for(outer)) : std::string()) + hidden(inner);
    const auto answer = exchange_raw(server.port(), bytes);
    if (c.taken) {
      // Two answers show that the server found the end of the chunked body and read the next
      // request from there.
      EXPECT_EQ(count_of(answer, "HTTP/1.1 200"), 2u) << answer;
      EXPECT_EQ(server.outbox_count(outer), 1u);
      EXPECT_EQ(server.outbox_count(inner), 1u);
    } else {
      // Counts status lines of any code, so a second answer to the hidden request would be noticed
      // whatever its status.
      EXPECT_EQ(count_of(answer, "HTTP/1.1 "), 1u) << answer;
      // rfind with position 0 tests whether the answer starts with this text.
      EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
      EXPECT_NE(answer.find("不支持的传输编码（仅支持 chunked）"), std::string::npos) << answer;
      EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
      EXPECT_EQ(server.outbox_count(outer), 0u);
      EXPECT_EQ(server.outbox_count(inner), 0u);
    }
  }
}

}  // namespace
}  // namespace orvanta::test
