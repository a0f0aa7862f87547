/*
 * Runs a DemoGateway inside the test process and talks to it over real loopback HTTP, besides
 * checking the reply helpers and one command line option directly. Most tests use the GatewayTest
 * fixture, which lets the gateway pick a port and passes that port to call(), a blocking client
 * that makes one request and returns the whole answer. Tests that care when events arrive, or that
 * hang up early, use open_stream() and read the raw socket with event_times() or read_until().
 * Expected reply text is computed with scripted_reply() and split_utf8(), so the full wording is
 * not pinned here.
 */
#include "gateway/gateway.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <sstream>
#include <thread>

#include "app.h"
#include "gateway/replies.h"
#include "options_support.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using orvanta::gateway::DemoGateway;

// What call() keeps of a response. For an event stream the body holds all events together, because
// call() returns only once the response has ended.
struct Answer {
  int status = 0;
  std::string content_type;
  std::string body;
};

// Makes one request on a connection of its own. An empty token, body or openclaw_model leaves the
// matching header out altogether, so "" tests a missing header and not an empty one. A failed
// connect or read throws boost::system::system_error, which CacheRestartAndStop relies on to see
// that the port is closed.
Answer call(std::uint16_t port, http::verb method, const std::string& target,
            const std::string& token = "", const std::string& body = "",
            const std::string& openclaw_model = "") {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(10));
  stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // Beast writes the HTTP version as major times ten plus minor, so 11 means HTTP/1.1.
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  if (!openclaw_model.empty()) req.set("x-openclaw-model", openclaw_model);
  if (!body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = body;
  }
  // Derives Content-Length from the body, so it has to come after the body is set.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  return {static_cast<int>(res.result_int()), std::string(res[http::field::content_type]),
          res.body()};
}

// Builds the JSON of a chat request. An empty system text adds no system message at all, so the
// request then names no role.
std::string chat_body(const std::string& system, const std::string& user, bool stream,
                      const std::string& model = "orvanta-demo") {
  json::array messages;
  if (!system.empty()) messages.push_back(json::object{{"role", "system"}, {"content", system}});
  messages.push_back(json::object{{"role", "user"}, {"content", user}});
  return json::serialize(
      json::object{{"model", model}, {"messages", std::move(messages)}, {"stream", stream}});
}

// Position in the prompt decides, not the order of a list: in the second case 架构师 stands before
// 产品经理 and wins. In "你是安全专家" the longer word starts two characters before "专家", so the earliest
// match is also the full role. A prompt without a role word gives an empty string.
TEST(ScriptedReplies, RoleIsTheEarliestRoleWordOfThePrompt) {
  struct Case {
    std::string prompt;
    std::string role;
  };
  const Case cases[] = {
      {"你是一名资深产品经理，负责需求分析", "产品经理"},
      {"你是架构师，与产品经理协作", "架构师"},
      {"角色：开发工程师", "开发工程师"},
      {"你是测试工程师", "测试工程师"},
      {"你是安全专家", "安全专家"},  // not the shorter "专家"
      {"你是前端工程师", "前端工程师"},
      {"You are a helpful bot", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvanta::gateway::detect_role(c.prompt), c.role) << c.prompt;
  }
}

TEST(ScriptedReplies, RepliesDifferByRoleAndQuoteTheUser) {
  const auto pm = orvanta::gateway::scripted_reply("产品经理", "做一个待办应用");
  const auto tester = orvanta::gateway::scripted_reply("测试工程师", "做一个待办应用");
  EXPECT_NE(pm, tester);
  EXPECT_NE(pm.find("产品经理"), std::string::npos);
  EXPECT_NE(pm.find("做一个待办应用"), std::string::npos);
  EXPECT_NE(tester.find("测试"), std::string::npos);
}

// The limit of 3 counts characters, not bytes. The text has 8 characters, which gives pieces of 3,
// 3 and 2. Cutting after 3 bytes would end inside 测, which takes three bytes in UTF-8.
TEST(ScriptedReplies, SplitKeepsCharactersWhole) {
  const std::string text = "ab测试工程师c";
  const auto pieces = orvanta::gateway::split_utf8(text, 3);
  // An ASSERT, because the indexing below would run out of range with fewer pieces.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "ab测");
  EXPECT_EQ(pieces[1], "试工程");
  EXPECT_EQ(pieces[2], "师c");
}

class GatewayTest : public ::testing::Test {
 protected:
  // Must be declared before port: members are initialised in declaration order, and the
  // initialiser of port calls serve() on this object. GoogleTest builds a new fixture for each
  // test, so counters, cache and settings start afresh.
  DemoGateway gateway;
  // Port 0 asks the system for a free port, and serve() returns the one it got, so tests do not
  // depend on a fixed number.
  std::uint16_t port = gateway.serve("127.0.0.1", 0, "secret-token");
};

// The wrong tokens are near misses: one has the right length and differs in its last character,
// the other is a true prefix. Only the exact token may pass.
TEST_F(GatewayTest, ModelListNeedsTheInstanceToken) {
  struct Case {
    const char* name;
    std::string token;
    int status;
  };
  const Case cases[] = {
      {"no token", "", 401},
      {"wrong token", "secret-tokeX", 401},
      {"prefix of the token", "secret", 401},
      {"right token", "secret-token", 200},
  };
  for (const auto& c : cases) {
    const auto answer = call(port, http::verb::get, "/v1/models", c.token);
    EXPECT_EQ(answer.status, c.status) << c.name;
    // Parsed before the status is looked at, so a refusal has to be valid JSON as well;
    // json::parse throws otherwise and the test fails.
    const auto body = json::parse(answer.body).as_object();
    if (c.status == 200) {
      EXPECT_EQ(body.at("data").as_array().size(), DemoGateway::model_ids().size());
    } else {
      EXPECT_TRUE(body.contains("error")) << c.name;
    }
  }
}

TEST_F(GatewayTest, HealthNeedsNoToken) {
  const auto answer = call(port, http::verb::get, "/health");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(json::parse(answer.body).at("status"), "ok");
}

// Each row breaks one thing and keeps the rest valid, so the status can be traced to that one
// fault. The first row, for example, has a good body and lacks only the token.
TEST_F(GatewayTest, ChatCompletionErrors) {
  struct Case {
    const char* name;
    std::string token;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"no token", "", chat_body("", "hi", false), 401},
      {"broken json", "secret-token", "{\"messages\": [", 400},
      {"no messages", "secret-token", R"({"model":"orvanta-demo","messages":[]})", 400},
      {"message without content", "secret-token", R"({"messages":[{"role":"user"}]})", 400},
      {"stream not a boolean", "secret-token",
       R"({"messages":[{"role":"user","content":"x"}],"stream":"yes"})", 400},
      {"unknown model", "secret-token", chat_body("", "hi", false, "gpt-9"), 404},
  };
  for (const auto& c : cases) {
    const auto answer = call(port, http::verb::post, "/v1/chat/completions", c.token, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name;
  }
  // With a valid token, a known path asked with the wrong method gives 405, while an unknown path
  // gives 404.
  EXPECT_EQ(call(port, http::verb::get, "/v1/chat/completions", "secret-token").status, 405);
  EXPECT_EQ(call(port, http::verb::get, "/v1/nothing", "secret-token").status, 404);
}

// Also shows that "default" is accepted as a model name, unlike "gpt-9" in the error cases.
TEST_F(GatewayTest, ChatReplyFollowsTheSystemPromptRole) {
  const auto answer = call(port, http::verb::post, "/v1/chat/completions", "secret-token",
                           chat_body("你是架构师", "设计一个博客系统", false, "default"));
  ASSERT_EQ(answer.status, 200);
  const auto body = json::parse(answer.body).as_object();
  const auto& choice = body.at("choices").as_array().at(0).as_object();
  const std::string content(choice.at("message").at("content").as_string());
  EXPECT_EQ(content, orvanta::gateway::scripted_reply("架构师", "设计一个博客系统"));
  EXPECT_EQ(choice.at("finish_reason"), "stop");
  EXPECT_GT(body.at("usage").at("total_tokens").as_int64(), 0);
}

TEST_F(GatewayTest, StreamedReplyIsTheSameTextInEvents) {
  const auto answer = call(port, http::verb::post, "/v1/chat/completions", "secret-token",
                           chat_body("你是测试工程师", "测一下登录", true));
  ASSERT_EQ(answer.status, 200);
  // rfind with position 0 is a prefix test, so parameters such as a charset may follow the media
  // type.
  EXPECT_EQ(answer.content_type.rfind("text/event-stream", 0), 0u);
  std::string assembled;
  std::vector<std::string> payloads;
  std::size_t pos = 0;
  // Each event is "data: ", a payload and a blank line. The prefix is 6 characters long: for
  // "data: [DONE]\n\n" at position 0 the blank line is found at 12, so the payload is the 12 - 0 -
  // 6 = 6 characters from position 6. Continuing from the end of the event means that payload text
  // is not searched for another prefix.
  while ((pos = answer.body.find("data: ", pos)) != std::string::npos) {
    const auto end = answer.body.find("\n\n", pos);
    ASSERT_NE(end, std::string::npos);
    payloads.push_back(answer.body.substr(pos + 6, end - pos - 6));
    pos = end;
  }
  ASSERT_GE(payloads.size(), 3u);
  EXPECT_EQ(payloads.back(), "[DONE]");
  // Stops before the last payload, because "[DONE]" is not JSON and would make the parser throw.
  for (std::size_t i = 0; i + 1 < payloads.size(); ++i) {
    const auto chunk = json::parse(payloads[i]).as_object();
    EXPECT_EQ(chunk.at("object"), "chat.completion.chunk");
    const auto& delta = chunk.at("choices").as_array().at(0).at("delta").as_object();
    // A delta may come without content, so the key is looked up and not required.
    if (const auto* content = delta.if_contains("content")) assembled += content->as_string();
  }
  EXPECT_EQ(assembled, orvanta::gateway::scripted_reply("测试工程师", "测一下登录"));
}

// The x-openclaw-model header decides which model the answer names, here "gpt-4o" although the
// body says "openclaw". When content is an array of parts, only the text part reaches the reply:
// the expected text is that for "看图" alone, with no trace of the image part.
TEST_F(GatewayTest, OpenClawModelAndContentParts) {
  const auto body = json::serialize(json::object{
      {"model", "openclaw"},
      {"messages",
       json::array{json::object{{"role", "system"}, {"content", "你是架构师"}},
                   json::object{
                       {"role", "user"},
                       {"content", json::array{
                                       json::object{{"type", "text"}, {"text", "看图"}},
                                       json::object{{"type", "image_url"},
                                                    {"image_url", json::object{{"url", "data:,"}}}},
                                   }}}}}});
  const auto res =
      call(port, http::verb::post, "/v1/chat/completions", "secret-token", body, "gpt-4o");
  ASSERT_EQ(res.status, 200) << res.body;
  const auto answer = json::parse(res.body).as_object();
  EXPECT_EQ(answer.at("model"), "gpt-4o");
  EXPECT_EQ(json::value_to<std::string>(answer.at("choices").at(0).at("message").at("content")),
            orvanta::gateway::scripted_reply("架构师", "看图"));
}

// A streamed chat request written on a raw socket, so that a test can read as
// far as it likes and hang up.
net::ip::tcp::socket open_stream(net::io_context& io, std::uint16_t port, const std::string& body) {
  // The socket keeps using io after it is returned, so the caller must keep that io_context alive
  // longer than the socket.
  net::ip::tcp::socket socket(io);
  socket.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  const std::string request =
      "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer secret-token\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  net::write(socket, net::buffer(request));
  return socket;
}

// Arrival times of the events of a streamed reply, read as they come.
std::vector<std::chrono::steady_clock::time_point> event_times(std::uint16_t port,
                                                               const std::string& body) {
  net::io_context io;
  auto socket = open_stream(io, port, body);
  std::vector<std::chrono::steady_clock::time_point> times;
  std::string seen;
  char data[4096];
  // Ends at "[DONE]" or at the first read error. A connection that closes early therefore gives a
  // shorter list, which the callers notice by its size.
  while (seen.find("[DONE]") == std::string::npos) {
    boost::system::error_code ec;
    const auto n = socket.read_some(net::buffer(data), ec);
    if (ec) break;
    const auto before = seen.size();
    seen.append(data, n);
    // A read may end inside a marker. "data: " has 6 characters, so at most 5 of them can lie in
    // the older text, and the search restarts that far back. With 100 characters seen before, it
    // starts at 95; a marker lying wholly in the old text starts at 94 or earlier and is not
    // counted twice.
    for (auto pos = seen.find("data: ", before >= 5 ? before - 5 : 0); pos != std::string::npos;
         pos = seen.find("data: ", pos + 1)) {
      times.push_back(std::chrono::steady_clock::now());
    }
  }
  return times;
}

// Reads until `seen` holds `count` occurrences of `marker`.
void read_until(net::ip::tcp::socket& socket, std::string& seen, const std::string& marker,
                std::size_t count = 1) {
  // Counts over the whole of seen, which may hold text from earlier reads. If there are enough
  // markers already, nothing is read.
  auto occurrences = [&] {
    std::size_t n = 0;
    for (auto pos = seen.find(marker); pos != std::string::npos; pos = seen.find(marker, pos + 1)) {
      ++n;
    }
    return n;
  };
  // One read may take in more than the last marker needed, and the surplus stays in seen. The read
  // below throws when the connection closes, so a stream that ends too soon fails the test and
  // does not loop.
  char data[4096];
  while (occurrences() < count) seen.append(data, socket.read_some(net::buffer(data)));
}

// The gateway notices a hang-up in its own time, so the counter is polled. The function returns at
// the deadline as well, without failing; the caller has to check the count afterwards. The port
// must be served, since the result of stats() is dereferenced.
void wait_for_cut(DemoGateway& gateway, std::uint16_t port, std::uint64_t cut) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + 30s;
  while (gateway.stats(port)->streams_cut < cut && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
}

// A caller that hangs up in the middle of a streamed reply is counted, and
// shown on /health; a reply read to its end is not.
TEST_F(GatewayTest, StreamsTheCallerClosedEarlyAreCounted) {
  using namespace std::chrono;
  // The pause between events leaves most of the reply unsent when the second caller hangs up after
  // the first event.
  gateway.set_stream_interval(20ms);
  const auto body = chat_body("你是产品经理", "做一个待办应用", true);
  ASSERT_GT(event_times(port, body).size(), 3u);
  EXPECT_EQ(gateway.stats(port)->streams_cut, 0u);
  {
    net::io_context io;
    auto socket = open_stream(io, port, body);
    std::string seen;
    read_until(socket, seen, "data: ");
  }  // closed after the first event
  wait_for_cut(gateway, port, 1);
  EXPECT_EQ(gateway.stats(port)->streams_cut, 1u);
  const auto health = json::parse(call(port, http::verb::get, "/health").body);
  EXPECT_EQ(health.at("streams_cut").to_number<std::uint64_t>(), 1u);
  // Both requests count as completions, the one read to its end and the one cut short.
  EXPECT_EQ(health.at("completions").to_number<std::uint64_t>(), 2u);
}

// With test controls, a test can hold every streamed reply half-way: it then
// ends only when the hold is lifted, or is cut when its caller hangs up.
TEST_F(GatewayTest, HeldStreamsWaitForTheReleaseOrTheirCaller) {
  gateway.set_stream_interval(std::chrono::milliseconds(0));
  const auto hold = [&](bool on) {
    return call(port, http::verb::post, "/test/hold", "",
                json::serialize(json::object{{"hold", on}}));
  };
  // The same request that succeeds below is unknown to the gateway until test controls are
  // enabled.
  EXPECT_EQ(hold(true).status, 404);  // not without test controls
  gateway.enable_test_controls();
  EXPECT_EQ(call(port, http::verb::post, "/test/hold", "", "{\"hold\":1}").status, 400);
  ASSERT_EQ(hold(true).status, 200);

  const auto body = chat_body("你是产品经理", "做一个待办应用", true);
  const auto pieces = orvanta::gateway::split_utf8(
      orvanta::gateway::scripted_reply("产品经理", "做一个待办应用"), 8);
  // With 10 pieces there are 13 events, and half is 13 / 2 = 6, rounded down. The gateway must let
  // at least this many out before it holds, or the read below would wait for ever.
  const std::size_t half = (pieces.size() + 3) / 2;  // role, pieces, finish, [DONE]
  net::io_context io;
  auto held = open_stream(io, port, body);
  std::string seen;
  read_until(held, seen, "data: ", half);
  // Round trips to the same gateway, taking in whatever arrived meanwhile: a
  // reply that was not held would have ended long before the last of them,
  // since its pieces follow one another without a pause.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(call(port, http::verb::get, "/health").status, 200);
    // available() guards the read: a held stream sends nothing, and read_some would then block the
    // test.
    char data[4096];
    while (held.available() > 0) seen.append(data, held.read_some(net::buffer(data)));
  }
  EXPECT_EQ(seen.find("[DONE]"), std::string::npos);

  ASSERT_EQ(hold(false).status, 200);
  read_until(held, seen, "[DONE]");
  EXPECT_EQ(gateway.stats(port)->streams_cut, 0u);

  // The hold is set again before the second stream is opened, so that stream is still unfinished
  // when its socket is destroyed.
  ASSERT_EQ(hold(true).status, 200);
  {
    auto cut = open_stream(io, port, body);
    std::string part;
    read_until(cut, part, "data: ", half);
  }  // hung up while held
  wait_for_cut(gateway, port, 1);
  EXPECT_EQ(gateway.stats(port)->streams_cut, 1u);
}

TEST_F(GatewayTest, StreamedChunksArriveAtASteadyPace) {
  using namespace std::chrono;
  gateway.set_stream_interval(25ms);
  const auto times = event_times(port, chat_body("你是产品经理", "做一个待办应用", true));
  const auto pieces = orvanta::gateway::split_utf8(
      orvanta::gateway::scripted_reply("产品经理", "做一个待办应用"), 8);
  ASSERT_EQ(times.size(), pieces.size() + 3);  // role, pieces, finish, [DONE]
  const auto span = duration_cast<milliseconds>(times.back() - times.front());
  // n events have n - 1 gaps of 25 ms, and 80 percent of that is required to allow for uneven
  // arrival. For 13 events this is 25 * 12 * 8 / 10 = 240 ms out of 300. There is no upper bound,
  // so a slow machine does not fail the test.
  EXPECT_GE(span.count(), static_cast<long>(25 * (times.size() - 1) * 8 / 10));
  // The first text arrives long before the last: not sent all at once.
  EXPECT_GE(duration_cast<milliseconds>(times.back() - times[1]).count(),
            25 * static_cast<long>(pieces.size()) / 2);
}

// No argument gives the default of 50, and 0 is a valid interval. Negative numbers, a unit suffix,
// 10001 and a missing value are refused, which means no options and exit code 2.
TEST(GatewayOptions, StreamIntervalOption) {
  const struct {
    std::vector<std::string> args;
    int interval;  // -1: refused
  } cases[] = {
      {{}, 50},
      {{"--gateway-stream-interval", "0"}, 0},
      {{"--gateway-stream-interval", "5"}, 5},
      {{"--gateway-stream-interval", "-1"}, -1},
      {{"--gateway-stream-interval", "12ms"}, -1},
      {{"--gateway-stream-interval", "10001"}, -1},
      {{"--gateway-stream-interval"}, -1},
  };
  for (const auto& c : cases) {
    const auto [options, code] = orvanta::test::parse_args(c.args);
    // back() on an empty vector is undefined, hence the check for the row without arguments.
    const std::string last = c.args.empty() ? "" : c.args.back();
    if (c.interval < 0) {
      EXPECT_FALSE(options) << last;
      EXPECT_EQ(code, 2);
    } else {
      ASSERT_TRUE(options) << last;
      EXPECT_EQ(options->gateway_stream_interval_ms, c.interval);
    }
  }
}

TEST_F(GatewayTest, CacheRestartAndStop) {
  call(port, http::verb::post, "/v1/chat/completions", "secret-token", chat_body("", "a", false));
  call(port, http::verb::post, "/v1/chat/completions", "secret-token", chat_body("", "b", false));
  const auto stats = gateway.stats(port);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->completions, 2u);
  EXPECT_EQ(stats->cached, 2u);
  // Returns how many entries were dropped. Zero on the second call still means success, unlike the
  // empty optional that a stopped port gives further down.
  EXPECT_EQ(gateway.clear_cache(port), std::optional<std::size_t>(2));
  EXPECT_EQ(gateway.clear_cache(port), std::optional<std::size_t>(0));

  // A restart keeps both port and token, as the next request uses the old ones.
  ASSERT_TRUE(gateway.restart(port));
  EXPECT_EQ(call(port, http::verb::get, "/v1/models", "secret-token").status, 200);

  ASSERT_TRUE(gateway.stop(port));
  EXPECT_FALSE(gateway.serving(port));
  EXPECT_FALSE(gateway.restart(port));
  EXPECT_FALSE(gateway.clear_cache(port));
  // Nothing listens on the port any more, so the connect inside call() throws.
  EXPECT_THROW(call(port, http::verb::get, "/health"), boost::system::system_error);
}

TEST(Gateway, RefusesEmptyTokenAndBusyPort) {
  DemoGateway gateway;
  EXPECT_THROW(gateway.serve("127.0.0.1", 0, ""), std::invalid_argument);
  const auto port = gateway.serve("127.0.0.1", 0, "t");
  // The port is refused to the gateway that already serves it and, below, to a second gateway
  // object, so the check does not depend on which instance holds it.
  EXPECT_THROW(gateway.serve("127.0.0.1", port, "u"), std::system_error);
  DemoGateway other;
  EXPECT_THROW(other.serve("127.0.0.1", port, "u"), std::system_error);
}

}  // namespace
