// Requests a page on another site can make: a foreign Host (DNS rebinding) and
// "simple" bodies such as text/plain, which browsers send without a preflight.
#include "http/request_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "harness.h"
#include "http/responder.h"
#include "http/router.h"

namespace orvanta::test {
namespace {

namespace net = boost::asio;

TEST(HostRule, NamesTheListenerOnly) {
  const auto loopback = net::ip::make_address("127.0.0.1");
  const auto any = net::ip::make_address("0.0.0.0");
  // Written in mixed case so that the "orvanta.test" rows pass only if the listed name is folded
  // too; "LocalHost:5173" covers the request's side.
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
    SCOPED_TRACE(c.host + " on " + c.listen.to_string());
    EXPECT_EQ(http::host_allowed(c.host, c.listen, allowed), c.ok);
  }
}

// Keeps the answer that a route gives at once.
struct Captured : http::Exchange {
  // Stays default-constructed until deliver() runs. run() reads it as soon as the router returns,
  // so this exchange suits routes that answer before handle() ends.
  http::Response response;
  void deliver(http::Response r) override { response = std::move(r); }
  void open_stream(unsigned, std::string, http::HeaderPairs) override {}
  void write(std::string) override {}
  void close_stream() override {}
  void on_disconnect(std::function<void()>) override {}
};

// Drives the router without a socket or an HTTP parser. An empty content_type leaves the header
// out altogether, which is how the rows without a type are made.
http::Response run(const http::Router& router, std::string method, std::string content_type,
                   std::string body) {
  auto req = std::make_shared<http::Request>();
  req->method = std::move(method);
  req->path = "/upload";
  if (!content_type.empty()) req->headers["content-type"] = std::move(content_type);
  req->body = std::move(body);
  // Held here as well as by the Responder, which is a temporary, so the response can still be read
  // after the call.
  auto exchange = std::make_shared<Captured>();
  router.handle(http::Responder(req, exchange));
  return exchange->response;
}

TEST(BodyTypeRule, JsonUnlessTheRouteTakesMore) {
  http::Router router;
  const auto ok = [](http::Request&) { return http::Response::message("ok"); };
  router.post("/upload", http::Access::Public, ok);
  router.put("/upload", http::Access::Public, ok);
  router.patch("/upload", http::Access::Public, ok);
  router.del("/upload", http::Access::Public, ok);
  // Mixed case on purpose: it has to match the lower-case "multipart/form-data" of the request. It
  // widens POST alone; PUT on the same path still answers 415 to that type.
  router.accept_body_type("POST", "/upload", "Multipart/Form-Data");
  // The route must be registered before its body types, so an unknown path throws at set-up.
  EXPECT_THROW(router.accept_body_type("POST", "/nowhere", "text/plain"), std::logic_error);

  struct Case {
    const char* method;
    const char* content_type;
    const char* body;
    unsigned status;
  };
  // The type is compared without case and without its parameters, but as a whole:
  // "Application/JSON;charset=UTF-8" passes and "application/jsonp" does not. A missing type is
  // accepted just where the body is empty too; "text/plain" with an empty body is still 415.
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
  // Adds one name to the accepted hosts, so the table below can tell a configured name from a
  // foreign one. Declared before client_, whose initialiser uses it.
  PlatformServer server_{{"--allow-host", "orvanta.test"}};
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
  // A wrong host gives 421 and a wrong body type 415, so the status tells which rule refused the
  // request.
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
  // Each row gets its own phone number, so its outbox count starts at zero. The 15 rows use 10 to
  // 24, which keeps every number at 11 digits: 13900000110 to 13900000124.
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + ": " + c.value);
    const std::string phone = "139000001" + std::to_string(n++);
    const std::string body = R"({"phone": ")" + phone + R"(", "type": "login"})";
    const auto r = client_.request("POST", "/api/auth/send-code", body, {}, {{c.header, c.value}});
    EXPECT_EQ(r.status, c.status) << r.raw;
    // Checks the effect and not just the status: a handler that sent the code before the refusal
    // would leave a 1 here.
    EXPECT_EQ(server_.outbox_count(phone), c.status == 200 ? 1u : 0u);
    if (c.status != 200) {
      EXPECT_EQ(r.detail(), c.detail);
    }
  }
}

TEST_F(RequestGuardTest, ActionCallWithoutBodyNeedsNoContentType) {
  // An action call without body and without Content-Type still works.
  const auto token = server_.sign_in("13900000300");
  // nullopt sends no body, and the empty value leaves Content-Type out, as in the table above.
  const auto r = client_.request("POST", "/api/instances/check-all-status", std::nullopt, token,
                                 {{"Content-Type", ""}});
  EXPECT_EQ(r.status, 200u) << r.raw;
}

}  // namespace
}  // namespace orvanta::test
