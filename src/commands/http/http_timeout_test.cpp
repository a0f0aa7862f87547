// A server that stays silent past the overall limit: the call fails after 10 s.
#include <gtest/gtest.h>

#include <future>

#include "commands/http/http_relay.h"
#include "commands/http/http_test_support.h"
#include "commands/http/test_server.h"

namespace orvanta::http {
namespace {

using namespace std::chrono_literals;

TEST(RelayTimeout, SilentServerIsRejectedAfterTenSeconds) {
  // Silent until the test ends: only the relay's own limit can end the call.
  testing::TestServer server([](const testing::Received&) -> testing::Reply {
    return {testing::http_reply("200 OK", "", "too late"), 10min};
  });
  std::promise<Outcome> answer;  // outlives the relay, which fails what is still running
  Relay relay;
  const auto t0 = std::chrono::steady_clock::now();
  relay.start({server.url("/"), "GET", {}, {}}, [&](Outcome o) { answer.set_value(std::move(o)); });
  auto outcome = answer.get_future();
  // Five times the limit: a relay without one would still be waiting here.
  ASSERT_EQ(outcome.wait_for(50s), std::future_status::ready) << "the call never gave up";
  const auto waited = std::chrono::steady_clock::now() - t0;
  const Outcome o = outcome.get();
  EXPECT_EQ(testing::error_of(o).rfind("Request failed: ", 0), 0u) << testing::error_of(o);
  EXPECT_EQ(server.received().size(), 1u);  // the request got there: the silence failed it
  EXPECT_GE(waited, 9900ms);
}

}  // namespace
}  // namespace orvanta::http
