#include "commands/http/http_commands.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <future>

#include "commands/http/test_server.h"
#include "main/worker_pool.h"

namespace orvanta {
namespace {

class HttpCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { register_http_commands(registry_); }
  CommandResult call(boost::json::value args) {
    std::promise<CommandResult> answer;
    registry_.invoke("http_request", args,
                     [&](CommandResult r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  }
  WorkerPool pool_{2};
  CommandRegistry registry_{pool_};
};

TEST_F(HttpCommandsTest, ResolvesWithTheResponseRecord) {
  http::testing::TestServer server([](const http::testing::Received& r) -> http::testing::Reply {
    return {http::testing::http_reply("201 Created", "", r.body + "!")};
  });
  boost::json::object args =
      boost::json::parse(R"({"method":"put","headers":[["A","b"]],"body":"hi","extra":true})")
          .as_object();
  args["url"] = server.url("/x");
  const CommandResult r = call(args);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(boost::json::serialize(r.value), R"({"status":201,"body":"hi!","ok":true})");
}

TEST_F(HttpCommandsTest, BridgeRejectionsForArguments) {
  const struct {
    boost::json::value args;
    const char* error;
  } cases[] = {
      {{{"method", "GET"}}, "command http_request missing required key url"},
      {{{"url", "http://127.0.0.1:1/"}}, "command http_request missing required key method"},
      {{{"url", "http://127.0.0.1:1/"}, {"method", "GET"}, {"headers", {{"A", "b"}}}},
       "invalid args `headers` for command `http_request`: invalid type: map, expected a sequence"},
      {{{"url", "http://127.0.0.1:1/"}, {"method", "GET"}, {"body", 5}},
       "invalid args `body` for command `http_request`: invalid type: integer `5`, expected a "
       "string"},
      {{{"url", "http://127.0.0.1:1/"}, {"method", "patch"}}, "Unsupported method: patch"},
  };
  for (const auto& c : cases) {
    const CommandResult r = call(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
}

}  // namespace
}  // namespace orvanta
