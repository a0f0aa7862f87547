/*
 * Checks the page policy with tables of addresses and messages, one row per case, without a window
 * or a web view. Near misses matter most: addresses that begin like an allowed origin but differ
 * before the authority ends, which a prefix comparison would let through.
 */
#include "platform/page_policy.h"

#include <gtest/gtest.h>

namespace orvanta::platform {
namespace {

// The two setups a row can choose from: the application's own scheme, and a local development
// server where the port is part of the origin.
const std::vector<std::string> kApp = {"orvanta://app"};
const std::vector<std::string> kDev = {"http://localhost:5173"};

TEST(PagePolicy, OnlyTheTopFrameOfAnAppPageUsesTheBridge) {
  const struct {
    const char* page;
    bool top_frame;
    // A reference to one of the constants above, so a row copies no list.
    const std::vector<std::string>& origins;
    bool allowed;
  } cases[] = {
      {"orvanta://app/index.html", true, kApp, true},
      {"orvanta://app/groups/7/chat?x=1#y", true, kApp, true},
      {"orvanta://app", true, kApp, true},
      {"ORVANTA://APP/index.html", true, kApp, true},
      {"orvanta://app/index.html", false, kApp, false},  // an iframe of the app
      {"orvanta://app.evil/index.html", true, kApp, false},
      {"orvanta://application/", true, kApp, false},
      {"orvanta://app@evil.example/", true, kApp, false},
      {"orvanta://app:1/index.html", true, kApp, false},
      {"https://example.com/", true, kApp, false},
      {"about:blank", true, kApp, false},
      {"data:text/html,<script>x</script>", true, kApp, false},
      {"", true, kApp, false},
      {"http://localhost:5173/", true, kDev, true},
      {"http://localhost:5173.evil.example/", true, kDev, false},
      {"http://localhost:5174/", true, kDev, false},
      {"http://localhost:5173/", true, kApp, false},  // the dev origin only in dev mode
      {"orvanta://app/index.html", true, kDev, false},
  };
  for (const auto& c : cases) {
    // The row's address and frame are printed on failure, since the line number is the same for
    // all rows.
    EXPECT_EQ(may_use_bridge(c.page, c.top_frame, c.origins), c.allowed)
        << c.page << (c.top_frame ? " (top)" : " (frame)");
  }
}

TEST(PagePolicy, TheWindowStaysOnTheAppAndSendsWebAddressesOut) {
  using enum Navigation;
  const struct {
    const char* target;
    const std::vector<std::string>& origins;
    Navigation verdict;
  } cases[] = {
      {"orvanta://app/index.html", kApp, allow},
      {"orvanta://app/groups/3/chat", kApp, allow},
      {"blob:orvanta://app/5d1c8e0a-2f4b-4c1e-9a7e-0f4b3c2d1e00", kApp, allow},
      {"http://localhost:5173/@vite/client", kDev, allow},
      {"https://example.com/page", kApp, open_externally},
      {"HTTP://example.com/", kApp, open_externally},
      {"http://localhost:5173/", kApp, open_externally},
      {"orvanta://app.evil/", kApp, refuse},
      {"blob:https://example.com/5d1c8e0a", kApp, refuse},
      {"blob:null/5d1c8e0a", kApp, refuse},
      {"about:blank", kApp, refuse},
      {"data:text/html,<b>x</b>", kApp, refuse},
      {"javascript:alert(1)", kApp, refuse},
      {"file:///etc/passwd", kApp, refuse},
      {"ftp://example.com/file", kApp, refuse},
      {"mailto:someone@example.com", kApp, refuse},
      {"https://", kApp, refuse},
      {"", kApp, refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_navigation(c.target, c.origins), c.verdict) << c.target;
  }
}

// A message that does not match comes back whole, with nothing cut off. The rows cover a key with
// an empty body, a key wrong only in its 32nd character, and one that is a character short.
TEST(PagePolicy, FrameKeyMustPrefixTheMessageExactly) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const struct {
    std::string message;
    bool keyed;
    std::string body;
  } cases[] = {
      {key + R"({"command":"x"})", true, R"({"command":"x"})"},
      {key, true, ""},
      {R"({"command":"x"})", false, R"({"command":"x"})"},
      {"0123456789abcdef0123456789abcdeX{}", false, "0123456789abcdef0123456789abcdeX{}"},
      {key.substr(0, 31), false, key.substr(0, 31)},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    const KeyedMessage m = split_frame_key(c.message, key);
    EXPECT_EQ(m.keyed, c.keyed) << c.message;
    EXPECT_EQ(m.body, c.body) << c.message;
  }
  // With an empty key no message may pass as keyed, though every text begins with "".
  EXPECT_FALSE(split_frame_key("{}", "").keyed);
}

}  // namespace
}  // namespace orvanta::platform
