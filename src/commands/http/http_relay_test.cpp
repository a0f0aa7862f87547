#include "commands/http/http_relay.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json/serialize.hpp>

#include "commands/http/http_test_support.h"
#include "commands/http/test_server.h"

namespace orvanta::http {
namespace {

using namespace std::chrono_literals;
using testing::call;
using testing::error_of;
using testing::http_reply;
using testing::Received;
using testing::Reply;
using testing::TestServer;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

class RelayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The tests talk to 127.0.0.1 directly, whatever proxy the machine names.
    for (const char* v :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      unsetenv(v);
    }
  }
  Relay relay_;
};

Reply ok_text(const Received&) { return {http_reply("200 OK", "", "fine")}; }

Response expect_response(const Outcome& o) {
  EXPECT_TRUE(std::holds_alternative<Response>(o)) << error_of(o);
  return std::holds_alternative<Response>(o) ? std::get<Response>(o) : Response{};
}

TEST_F(RelayTest, MethodsAreComparedWithoutCaseAndOthersAreRefusedUnsent) {
  TestServer server(ok_text);
  const struct {
    const char* given;
    const char* sent;  // nullptr: refused
  } cases[] = {{"post", "POST"},   {"GET", "GET"},    {"Put", "PUT"}, {"delete", "DELETE"},
               {"patch", nullptr}, {"HEAD", nullptr}, {"", nullptr},  {"OPTIONS", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const std::size_t before = server.received().size();
    const Outcome o = call(relay_, {server.url("/m"), c.given, std::nullopt, "payload"});
    if (c.sent) {
      EXPECT_EQ(expect_response(o).body, "fine");
      ASSERT_EQ(server.received().size(), before + 1);
      EXPECT_EQ(server.received().back().method(), c.sent);
      EXPECT_EQ(server.received().back().body, "payload");
    } else {
      EXPECT_EQ(error_of(o), std::string("Unsupported method: ") + c.given);
      EXPECT_EQ(server.received().size(), before);
    }
  }
}

TEST_F(RelayTest, SendsHeadersInOrderWithRepeatsAndNothingOfItsOwnBeyondAccept) {
  TestServer server(ok_text);
  call(relay_, {server.url("/h"), "POST",
                std::vector<std::pair<std::string, std::string>>{
                    {"X-One", "1"}, {"X-Two", "2"}, {"X-One", "again"}, {"X-Empty", ""}},
                "{}"});
  call(relay_, {server.url("/h"), "GET", {{{"Accept", "text/plain"}}}, std::nullopt});
  call(relay_, {server.url("/h"), "GET", std::nullopt, std::nullopt});
  const auto got = server.received();
  ASSERT_EQ(got.size(), 3u);

  const std::string& first = got[0].head;
  const auto one = first.find("X-One: 1\r\n"), two = first.find("X-Two: 2\r\n"),
             again = first.find("X-One: again\r\n");
  ASSERT_NE(one, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_LT(two, again);
  EXPECT_NE(first.find("X-Empty:"), std::string::npos);
  EXPECT_NE(first.find("Accept: */*\r\n"), std::string::npos);
  EXPECT_EQ(first.find("Content-Type"), std::string::npos) << first;
  EXPECT_EQ(first.find("Expect"), std::string::npos);
  EXPECT_EQ(got[0].body, "{}");

  EXPECT_NE(got[1].head.find("Accept: text/plain\r\n"), std::string::npos);
  EXPECT_EQ(got[1].head.find("*/*"), std::string::npos);

  EXPECT_EQ(got[2].head.find("Content-"), std::string::npos) << got[2].head;
  EXPECT_EQ(got[2].body, "");
}

TEST_F(RelayTest, ErrorStatusesAreNormalResults) {
  TestServer server([](const Received& r) -> Reply {
    if (r.target() == "/missing") {
      return {http_reply("404 Not Found", "Content-Type: text/html\r\n", "<h1>没有</h1>")};
    }
    if (r.target() == "/empty") return {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"};
    return {http_reply("500 Internal Server Error", "", "boom")};
  });
  const struct {
    const char* path;
    long status;
    const char* body;
    bool ok;
  } cases[] = {{"/missing", 404, "<h1>没有</h1>", false},
               {"/empty", 204, "", true},
               {"/fail", 500, "boom", false}};
  for (const auto& c : cases) {
    const Response r = expect_response(call(relay_, {server.url(c.path), "GET", {}, {}}));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.ok, c.ok);
  }
  EXPECT_EQ(boost::json::serialize(response_to_value({404, "x", false})),
            R"({"status":404,"body":"x","ok":false})");
}

TEST_F(RelayTest, DecodesBodiesByTheirCharset) {
  std::string chinese;
  while (chinese.size() < 2000) chinese += "中文测试";  // 12 bytes each
  chinese.resize(1998);
  chinese += "ab";  // 2000 bytes, whole characters
  TestServer server([&](const Received& r) -> Reply {
    if (r.target() == "/gbk") {
      return {http_reply("200 OK", "Content-Type: text/html; charset=GBK\r\n",
                         "\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4 ok")};
    }
    return {http_reply("200 OK", "Content-Type: text/plain; charset=utf-8\r\n", chinese)};
  });
  ::testing::internal::CaptureStdout();
  const Response big = expect_response(call(relay_, {server.url("/zh"), "GET", {}, {}}));
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(big.body, chinese);
  EXPECT_NE(log.find("[http_request] 响应体长度: 2000\n"), std::string::npos) << log;

  EXPECT_EQ(expect_response(call(relay_, {server.url("/gbk"), "GET", {}, {}})).body, "中文测试 ok");
}

TEST_F(RelayTest, FollowsTenRedirectsButNotEleven) {
  TestServer server([](const Received& r) -> Reply {
    const int left = std::stoi(r.target().substr(1));
    if (left == 0) return {http_reply("200 OK", "", "arrived")};
    return {http_reply("302 Found", "Location: /" + std::to_string(left - 1) + "\r\n", "")};
  });
  EXPECT_EQ(expect_response(call(relay_, {server.url("/10"), "GET", {}, {}})).body, "arrived");
  const Outcome o = call(relay_, {server.url("/11"), "GET", {}, {}});
  EXPECT_EQ(error_of(o).rfind("Request failed: ", 0), 0u) << error_of(o);
}

TEST_F(RelayTest, RefusesBadHeadersAndAddressesBeforeSending) {
  TestServer server(ok_text);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::string url;
    Headers headers;
  } cases[] = {
      {server.url("/"), {{"X-Ok", "1"}, {"X-Evil", "a\r\nX-Injected: 1"}}},
      {server.url("/"), {{"X-Evil", "line\nbreak"}}},
      {server.url("/"), {{"X-Nul", std::string("a\0b", 3)}}},
      {server.url("/"), {{"Bad Name", "v"}}},
      {server.url("/"), {{"", "v"}}},
      {server.url("/"), {{"X\r\nInjected", "v"}}},
      {"not an address", {}},
      {"ftp://127.0.0.1/", {}},
      {"file:///etc/hostname", {}},
  };
  for (const auto& c : cases) {
    const Outcome o = call(relay_, {c.url, "GET", c.headers, std::nullopt});
    EXPECT_EQ(error_of(o).rfind("Request failed: ", 0), 0u) << error_of(o);
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(RelayTest, BodyCutShortFailsToRead) {
  TestServer server([](const Received&) -> Reply {
    return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b"};
  });
  const Outcome o = call(relay_, {server.url("/"), "GET", {}, {}});
  EXPECT_EQ(error_of(o).rfind("Failed to read body: ", 0), 0u) << error_of(o);
}

TEST_F(RelayTest, HandsOffWithoutWaitingForTheNetwork) {
  TestServer server([](const Received&) -> Reply {
    return {http_reply("200 OK", "", "late"), 800ms};
  });
  std::promise<Outcome> answer;
  auto outcome = answer.get_future();
  relay_.start({server.url("/"), "GET", {}, {}},
               [&](Outcome o) { answer.set_value(std::move(o)); });
  // start returned before the server's late answer arrived.
  EXPECT_EQ(outcome.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(expect_response(outcome.get()).body, "late");
}

TEST_F(RelayTest, LogsTheRequestButNeverSecretsOrBodies) {
  TestServer server(
      [](const Received&) -> Reply { return {http_reply("200 OK", "", "response-body-text-77")}; });
  ::testing::internal::CaptureStdout();
  const std::string url = server.url("/log");
  call(relay_,
       {url, "post",
        std::vector<std::pair<std::string, std::string>>{
            {"Content-Type", "application/json"}, {"authorization", "Bearer secret-token-123"}},
        "request-body-text-55"});
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, "[http_request] 开始请求: post " + url +
                     "\n"
                     "[http_request] Header: Content-Type = application/json\n"
                     "[http_request] Header: authorization = ******\n"
                     "[http_request] Body: 20\n"
                     "[http_request] 发送请求中...\n"
                     "[http_request] 响应状态: 200\n"
                     "[http_request] 响应体长度: 21\n");
  for (const char* secret : {"secret-token-123", "request-body-text", "response-body-text"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(RelayTest, LogsAddressesWithoutTheirPassword) {
  const struct {
    const char* url;
    const char* logged;
  } cases[] = {
      {"http://user:pa55@127.0.0.1:1/p?q=a@b", "http://user:******@127.0.0.1:1/p?q=a@b"},
      {"http://user@127.0.0.1:1/", "http://user@127.0.0.1:1/"},
      {"http://127.0.0.1:1/a:b@c", "http://127.0.0.1:1/a:b@c"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    call(relay_, {c.url, "TRACE", {}, {}});
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, std::string("[http_request] 开始请求: TRACE ") + c.logged + "\n");
  }
}

TEST_F(RelayTest, VerifiesCertificates) {
  char dir[] = "/tmp/orvanta-tls-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  {
    testing::Identity identity(std::string(dir) + "/cert.pem");
    TestServer server(ok_text, &identity);

    const Outcome rejected = call(relay_, {server.url("/"), "GET", {}, {}});
    EXPECT_EQ(error_of(rejected).rfind("Request failed: ", 0), 0u) << error_of(rejected);
    EXPECT_NE(error_of(rejected).find("certificate"), std::string::npos) << error_of(rejected);

    Relay trusting({identity.pem_path});
    EXPECT_EQ(expect_response(call(trusting, {server.url("/"), "GET", {}, {}})).body, "fine");
  }
  rmdir(dir);
}

TEST_F(RelayTest, RedirectsHandCredentialsOnlyToTheFirstOrigin) {
  // Another host: the same kind of test server, reached by the name "localhost".
  TestServer other(ok_text);
  std::string other_url = other.url("/landed");
  other_url.replace(other_url.find("127.0.0.1"), 9, "localhost");
  TestServer first([&](const Received& r) -> Reply {
    if (r.target() == "/away")
      return {http_reply("302 Found", "Location: " + other_url + "\r\n", "")};
    if (r.target() == "/home")
      return {http_reply("307 Temporary Redirect", "Location: /landed\r\n", "")};
    return ok_text(r);
  });
  const HeaderList headers = {
      {"Authorization", "Bearer a1"}, {"x-api-key", "k2"},           {"Cookie", "c=3"},
      {"X-Refresh-Token", "t4"},      {"Proxy-Authorization", "p5"}, {"X-Trace", "keep"}};
  const struct {
    const char* path;
    TestServer& lands_on;
    bool credentials_arrive;
  } cases[] = {{"/home", first, true}, {"/away", other, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(expect_response(call(relay_, {first.url(c.path), "GET", headers, {}})).body, "fine");
    ASSERT_FALSE(c.lands_on.received().empty());
    const std::string head = c.lands_on.received().back().head;
    EXPECT_EQ(c.lands_on.received().back().target(), "/landed");
    EXPECT_NE(head.find("X-Trace: keep\r\n"), std::string::npos) << head;
    for (const char* secret : {"a1", "k2", "c=3", "t4", "p5"}) {
      EXPECT_EQ(head.find(secret) != std::string::npos, c.credentials_arrive) << secret << head;
    }
  }
}

TEST_F(RelayTest, RefusesARedirectFromHttpsToHttp) {
  char dir[] = "/tmp/orvanta-tls-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  {
    testing::Identity identity(std::string(dir) + "/cert.pem");
    TestServer plain(ok_text);
    TestServer secure(
        [&](const Received& r) -> Reply {
          if (r.target() == "/down") {
            return {http_reply("302 Found", "Location: " + plain.url("/x") + "\r\n", "")};
          }
          return {http_reply("302 Found", "Location: /up\r\n", "")};
        },
        &identity);
    Relay trusting({identity.pem_path});
    const Outcome o = call(trusting, {secure.url("/down"), "GET", {{{"X-Api-Key", "k"}}}, {}});
    EXPECT_EQ(error_of(o), "Request failed: refused a redirect from https to http");
    EXPECT_EQ(plain.connections(), 0);
  }
  rmdir(dir);
}

TEST_F(RelayTest, RejectsBodiesOverTheLimit) {
  const std::string at_limit(1000, 'x');
  TestServer server([&](const Received& r) -> Reply {
    if (r.target() == "/exact") return {http_reply("200 OK", "", at_limit)};
    if (r.target() == "/declared") return {http_reply("200 OK", "", at_limit + "y")};
    // No length announced: the limit must hold while the body streams in.
    return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + at_limit + at_limit};
  });
  RelayOptions options;
  options.max_body_bytes = 1000;
  Relay small(options);
  EXPECT_EQ(expect_response(call(small, {server.url("/exact"), "GET", {}, {}})).body, at_limit);
  for (const char* path : {"/declared", "/streamed"}) {
    EXPECT_EQ(error_of(call(small, {server.url(path), "GET", {}, {}})),
              "Request failed: the response body is larger than 1000 bytes")
        << path;
  }
  EXPECT_EQ(RelayOptions{}.max_body_bytes, 64u * 1024 * 1024);
}

TEST_F(RelayTest, LogMasksCredentialsInTheAddressAndHeaders) {
  TestServer server(ok_text);
  ::testing::internal::CaptureStdout();
  const std::string url = server.url("/p?access_token=tok-1&page=2");
  call(relay_, {url, "GET", {{{"X-Api-Key", "key-2"}, {"X-Auth-Token", "tok-3"}}}, {}});
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find(server.url("/p?access_token=******&page=2")), std::string::npos) << log;
  EXPECT_NE(log.find("Header: X-Api-Key = ******\n"), std::string::npos) << log;
  for (const char* secret : {"tok-1", "key-2", "tok-3"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace orvanta::http
