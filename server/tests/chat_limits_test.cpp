// The limits of a member's call (connect, idle, overall, reply size), each
// ending the reply with an error event that names it, on a server started
// with small values; and the chat requests one user may have in progress.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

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

// Each chat request in progress holds the client's connection and an
// upstream one: one user gets at most 16 at a time, on either endpoint,
// while another user is served, and a place frees up once a request is over.
TEST(ChatLimits, RequestsInProgressAreCappedPerUser) {
  PlatformServer server;
  const auto owner = server.sign_in("13900000402");
  const auto other = server.sign_in("13900000403");
  Gate release;
  FakeUpstream slow([&](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    peer.delta("稍等");
    if (peer.hold(release, 30s)) peer.done();
  });
  ChatSetup mine{server.port(), owner}, theirs{server.port(), other};
  const auto group =
      mine.group("慢群", {chat_member("m", "成员", "backend", mine.instance("慢", slow.port()))});
  const auto other_group = theirs.group(
      "别人的群", {chat_member("m", "成员", "backend", theirs.instance("慢", slow.port()))});
  const auto stream_path = [](const std::string& g) {
    return "/api/chat/groups/" + g + "/chat/stream";
  };
  const auto open_stream = [&](const std::string& g, const std::string& token) {
    return std::make_unique<EventStream>(server.port(), stream_path(g), chat_body("你好", {"m"}),
                                         token);
  };

  std::vector<std::unique_ptr<EventStream>> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(open_stream(group, owner));
    ASSERT_EQ(held.back()->status(), 200u) << "stream " << i;
  }
  ASSERT_TRUE(slow.wait_calls(16, 10s));

  const std::string kBusy = "进行中的对话请求过多（每位用户最多 16 个），请等回复结束后再试";
  for (const auto* path : {"/chat/stream", "/chat"}) {
    SCOPED_TRACE(path);
    const auto r =
        server.client().post("/api/chat/groups/" + group + path, chat_body("你好", {"m"}), owner);
    EXPECT_EQ(r.status, 429u) << r.raw;
    EXPECT_EQ(r.detail(), kBusy);
  }
  EXPECT_EQ(slow.calls().size(), 16u) << "a refused request reached the upstream";

  auto others = open_stream(other_group, other);
  EXPECT_EQ(others->status(), 200u);
  const auto first = others->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "member_start");

  // The client of one stream leaves: its upstream call is hung up on and its
  // place is free again.
  held.front()->close();
  EXPECT_TRUE(slow.wait_closed(1, 10s));
  unsigned status = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    held.front() = open_stream(group, owner);
    status = held.front()->status();
    if (status != 429) break;
  }
  EXPECT_EQ(status, 200u);

  release.open();
  for (auto& s : held) EXPECT_TRUE(s->rest(20s).back().name == "member_done");
}

}  // namespace
