// A stop by SIGTERM or SIGINT: the open stream ends with an error event that
// names the stop and then its last chunk, the live connection closes with
// 1001 (going away), and the process exits 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "chat_support.h"
#include "harness.h"
#include "ws_client.h"

namespace {

namespace json = boost::json;
using namespace orvanta::test;

TEST(CleanStopTest, StreamsEndWithAnErrorAndLiveConnectionsClose) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    PlatformServer server;
    const auto owner = server.sign_in("13900000401");
    // The member starts its reply and then keeps thinking.
    FakeUpstream up([](const UpstreamCall&, UpstreamPeer& peer) {
      peer.begin_sse();
      peer.delta("让我想想");
      peer.wait_closed(std::chrono::seconds(30));
    });
    ChatSetup setup{server.port(), owner};
    const auto instance = setup.instance("停止实例", up.port());
    const auto group = setup.group("停止群", {chat_member("pm", "产品经理", "product", instance)});
    WsClient live(server.port(), "/ws?token=" + owner);
    EventStream stream(server.port(), "/api/chat/groups/" + group + "/chat/stream",
                       chat_body("你好", {"pm"}), owner);
    ASSERT_EQ(stream.status(), 200u);
    std::optional<StreamEvent> event;
    while ((event = stream.next()) && event->name != "content") {
    }
    ASSERT_TRUE(event) << "the reply never began";

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(server.pid(), sig), 0);
    const auto rest = stream.rest();
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().name, "error");
    EXPECT_EQ(text_of(rest.back().data, "error"), "服务器正在停止");
    EXPECT_EQ(text_of(rest.back().data, "member_id"), "pm");
    EXPECT_TRUE(stream.complete()) << "the stream was cut without its last chunk";
    EXPECT_EQ(live.wait_closed(std::chrono::seconds(10)), 1001);
    server.stop();  // waits for the exit, which must be 0
    // The server gives its connections two seconds at most; 5x that here.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    EXPECT_TRUE(up.wait_closed(1)) << "the member's call outlived the server";
  }
}

}  // namespace
