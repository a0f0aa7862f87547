// The limits of a member's call (connect, idle, overall, reply size), each
// ending the reply with an error event that names it, on a server started
// with small values.
#include <gtest/gtest.h>

#include "chat_support.h"
#include "harness.h"

namespace {

namespace json = boost::json;
using namespace orvanta::test;

TEST(ChatLimits, EachLimitEndsTheReplyWithAnErrorNamingIt) {
  PlatformServer server({"--chat-connect-timeout", "1", "--chat-idle-timeout", "1",
                         "--chat-total-timeout", "3", "--chat-reply-limit", "64"});
  const auto token = server.sign_in("13900000401");
  ChatSetup s{server.port(), token};

  // Opened when the server hangs up on an upstream that was still answering.
  Gate silent_cut, trickle_cut;
  Gate never;
  FakeUpstream silent([&](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    peer.delta("开头");
    if (!peer.hold(never, 30s) && peer.wait_closed(0ms)) silent_cut.open();
  });
  // A piece every 200 ms, five times within the idle limit, for 30 s.
  FakeUpstream trickle([&](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    for (int i = 0; i < 150; ++i) {
      if (!peer.delta("点") || peer.wait_closed(200ms)) return trickle_cut.open();
    }
  });
  FakeUpstream flood([](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    for (int i = 0; i < 10; ++i) peer.delta("0123456789abcdefghij");
    peer.done();
  });
  Blackhole blackhole;

  // Each limit ends the reply no sooner than it is due, and well within five
  // times its value; where an upstream was still answering, by hanging up on it.
  struct Case {
    const char* what;
    unsigned short port;
    std::string error;
    std::chrono::milliseconds at_least, at_most;
    Gate* cut;
  };
  const Case cases[] = {
      {"idle", silent.port(), "模型响应超时（1 秒内没有新内容）", 1s, 5s, &silent_cut},
      {"overall", trickle.port(), "模型响应超时（超过 3 秒的总时限）", 3s, 15s, &trickle_cut},
      {"reply size", flood.port(), "回复超过大小上限（64 字节）", 0s, 10s, nullptr},
      {"connect", blackhole.port(), "连接超时，连接时限 1 秒", 1s, 5s, nullptr},
  };
  for (const auto& k : cases) {
    const auto group =
        s.group(k.what, {chat_member("m", "成员", "backend", s.instance(k.what, k.port))});
    const auto started = std::chrono::steady_clock::now();
    EventStream stream(server.port(), "/api/chat/groups/" + group + "/chat/stream",
                       chat_body("你好", {"m"}), token);
    const auto events = stream.rest(30s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(events.empty()) << k.what;
    EXPECT_EQ(events.back().name, "error") << k.what;
    EXPECT_NE(text_of(events.back().data, "error").find(k.error), std::string::npos)
        << k.what << ": " << text_of(events.back().data, "error");
    EXPECT_GE(took, k.at_least) << k.what;
    EXPECT_LT(took, k.at_most) << k.what;
    if (k.cut) {
      EXPECT_TRUE(k.cut->wait(15s)) << k.what << ": the upstream was not hung up on";
    }
    std::size_t streamed = 0;
    for (const auto& e : events) {
      if (e.name == "content") streamed += text_of(e.data, "chunk").size();
    }
    EXPECT_LE(streamed, 64u) << k.what;
  }
}

}  // namespace
