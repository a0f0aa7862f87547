// A server that stays silent past the overall limit: the call fails after 10 s.
#include <gtest/gtest.h>

#include "commands/http/http_relay.h"
#include "commands/http/http_test_support.h"
#include "commands/http/test_server.h"

namespace orvanta::http {
namespace {

using namespace std::chrono_literals;

TEST(RelayTimeout, SilentServerIsRejectedAfterTenSeconds) {
  testing::TestServer server([](const testing::Received&) -> testing::Reply {
    return {testing::http_reply("200 OK", "", "too late"), 11s};
  });
  Relay relay;
  const auto t0 = std::chrono::steady_clock::now();
  const Outcome o = testing::call(relay, {server.url("/"), "GET", {}, {}});
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(testing::error_of(o).rfind("Request failed: ", 0), 0u) << testing::error_of(o);
  EXPECT_GE(waited, 9900ms);
  EXPECT_LT(waited, 10900ms);
}

}  // namespace
}  // namespace orvanta::http
