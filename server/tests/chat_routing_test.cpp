// Free-mode answers and the routing of each member's call: the route chosen,
// the fallback to the other route, and the record of every attempt.
#include <gtest/gtest.h>

#include "chat_support.h"
#include "harness.h"

namespace {

namespace json = boost::json;
using namespace orvanta::test;

// The reply is captured by value, so the script keeps its own copy of the text after this function
// returns. Each call gets it as one piece followed by the end of the stream.
FakeUpstream::Script replying(std::string reply) {
  return [reply](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    peer.delta(reply);
    peer.done();
  };
}

// The 503 is sent in place of a stream, so the call fails before any content. The tests search the
// error shown to the client for this message, to prove that the upstream's own reason is passed
// on.
FakeUpstream::Script failing() {
  return [](const UpstreamCall&, UpstreamPeer& peer) {
    peer.reply(503, R"({"error":{"message":"模型过载"}})");
  };
}

// One server serves all the tests of this suite. Each test, or each case of a table, signs in with
// a phone number of its own, so configurations and groups of one user do not leak into another's
// routing. The route records are shared, so tests count them from a size read beforehand.
class ChatRoutingTest : public ::testing::Test {
 protected:
  // The limit of two members at a time is what the free-mode tests below are built on: their
  // wait_calls(2) and their exact call counts change with it.
  static void SetUpTestSuite() { server = new PlatformServer({"--chat-concurrency", "2"}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  static PlatformServer* server;
};

PlatformServer* ChatRoutingTest::server = nullptr;

// The members finish in another order than they were asked: "b" fails at once, "f" answers in the
// place this frees, and "s" is held until "f" has been called. The responses must still come as s,
// b, f.
TEST_F(ChatRoutingTest, FreeModeAnswersInTheAskedOrderAndMarksTheFailedMember) {
  const auto token = server->sign_in("13900000201");
  ChatSetup s{server->port(), token};
  Gate go;
  FakeUpstream slow([&](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    // If the gate does not open in time the script ends without text, so the test fails on the
    // missing answer instead of hanging.
    if (!peer.hold(go, 10s)) return;
    peer.delta("慢的回答");
    peer.done();
  });
  FakeUpstream bad(failing());
  FakeUpstream fast(replying("快的回答"));
  const auto group =
      s.group("自由群", {chat_member("s", "慢", "backend", s.instance("慢机", slow.port())),
                         chat_member("b", "坏", "backend", s.instance("坏机", bad.port())),
                         chat_member("f", "快", "backend", s.instance("快机", fast.port()))});

  // The post below blocks until every member is finished, so the gate has to be opened from a
  // second thread.
  std::thread release([&] {
    // Two members at a time: the third waits for one of the first two.
    EXPECT_TRUE(slow.wait_calls(1) && bad.wait_calls(1));
    // "s" still holds one of the two places here, so this call can only start in the place that
    // the failure of "b" gave back.
    EXPECT_TRUE(fast.wait_calls(1)) << "a finished member did not free its place";
    // The checks above are EXPECT, which lets the thread go on after a failure. An ASSERT would
    // return before this line and leave the slow member held until its timeout.
    go.open();
  });
  const auto r = server->client().post("/api/chat/groups/" + group + "/chat",
                                       chat_body("大家好", {"s", "b", "f"}), token);
  // Join before the first ASSERT: a fatal one returns from the test, and destroying a std::thread
  // that is still joinable ends the whole program.
  release.join();
  // A failed member does not fail the request: the status stays 200 and the failure is told in
  // that member's own entry.
  ASSERT_EQ(r.status, 200u) << r.raw;
  const auto& responses = r.obj().at("responses").as_array();
  ASSERT_EQ(responses.size(), 3u);
  const auto& failed = responses[1].as_object();
  EXPECT_EQ(responses[0].at("content"), "慢的回答");
  EXPECT_EQ(text_of(failed, "member_id"), "b");
  EXPECT_EQ(text_of(failed, "member_name"), "坏");
  EXPECT_EQ(text_of(failed, "role_icon"), "🧪");
  // The failure takes the place of the answer in the content field, so the leading mark is what
  // sets it apart from a real reply.
  EXPECT_TRUE(text_of(failed, "content").starts_with("❌")) << text_of(failed, "content");
  EXPECT_NE(text_of(failed, "content").find("模型过载"), std::string::npos);
  EXPECT_EQ(responses[2].at("content"), "快的回答");
}

TEST_F(ChatRoutingTest, FreeModeNeverAsksMoreMembersAtOnceThanAllowed) {
  const auto token = server->sign_in("13900000202");
  ChatSetup s{server->port(), token};
  Gate go;
  FakeUpstream up([&](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    if (!peer.hold(go, 10s)) return;
    peer.delta("好");
    peer.done();
  });
  // All five members share one instance, so the call count of this single upstream is the number
  // of members asked so far.
  const auto inst = s.instance("并发", up.port());
  json::array members;
  std::vector<std::string> ids;
  for (const char* id : {"1", "2", "3", "4", "5"}) {
    members.push_back(chat_member(id, std::string("成员") + id, "backend", inst));
    ids.push_back(id);
  }
  const auto group = s.group("并发群", members);
  std::thread release([&] {
    EXPECT_TRUE(up.wait_calls(2));
    // That a third call does not come can only be seen by giving it time. Both running calls are
    // held meanwhile, so no place is freed and the count must still be exactly 2.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(up.calls().size(), 2u);
    go.open();
  });
  const auto r =
      server->client().post("/api/chat/groups/" + group + "/chat", chat_body("你好", ids), token);
  release.join();
  ASSERT_EQ(r.status, 200u) << r.raw;
  // The two held calls and the three that followed: each member was asked once, so the limit
  // delays members but drops none.
  EXPECT_EQ(up.calls().size(), 5u);
  for (const auto& e : r.obj().at("responses").as_array()) EXPECT_EQ(e.at("content"), "好");
}

TEST_F(ChatRoutingTest, FreeModeClientLeavingCancelsTheRunningCalls) {
  const auto token = server->sign_in("13900000204");
  ChatSetup s{server->port(), token};
  Gate never;
  FakeUpstream up([&](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    peer.delta("想一想");
    // The gate is not opened, and the hold lasts far longer than the 3 s allowed below for the
    // calls to close, so a close seen in that time is not the script running out.
    peer.hold(never, 10s);
  });
  const auto inst = s.instance("离开", up.port());
  const auto group = s.group(
      "离开群", {chat_member("a", "甲", "backend", inst), chat_member("b", "乙", "backend", inst),
                 chat_member("c", "丙", "backend", inst)});
  {
    // Both running calls are held, so waiting for the response head could block here. The stream
    // lives only in this block: its end is the client leaving, once two calls are known to be
    // running.
    EventStream leaving(server->port(), "/api/chat/groups/" + group + "/chat",
                        chat_body("你好", {"a", "b", "c"}), token, /*wait_for_head=*/false);
    ASSERT_TRUE(up.wait_calls(2));
  }
  EXPECT_TRUE(up.wait_closed(2, 3s)) << "the running calls were not cancelled";
  // Cancelling two calls frees both places, which is when the third member would be started if the
  // request went on. The pause gives such a call time to show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(up.calls().size(), 2u) << "a member was asked after the client left";
}

// Every case gets the failing gateway and differs in role and configuration. A successful reply
// can therefore only come from the provider, and the records tell whether it was reached directly
// or as a fallback.
TEST_F(ChatRoutingTest, RouteChoiceFallbackAndTheirRecords) {
  FakeUpstream gateway_down(failing());
  FakeUpstream provider(replying("直连的回答"));
  struct Record {
    std::string route;
    bool fallback, success;
  };
  const struct {
    const char* what;
    const char* role;
    bool with_config;
    // In the order the attempts are made. The executor that falls back leaves two: the gateway's
    // failure, then the provider's success marked as fallback.
    std::vector<Record> records;
    std::string reply;  // a part of it; empty: the member fails
  } cases[] = {
      // An advisor goes straight to the provider when a configuration lists its model.
      {"advisor direct", "product", true, {{"direct", false, true}}, "直连的回答"},
      // An executor goes through its gateway; that fails before any content,
      // so the provider is tried once.
      {"executor falls back",
       "backend",
       true,
       {{"openclaw", false, false}, {"direct", true, true}},
       "直连的回答"},
      // Without a configuration there is nothing to fall back to.
      {"executor without fallback", "backend", false, {{"openclaw", false, false}}, ""},
  };
  int n = 0;
  for (const auto& k : cases) {
    // A new user for each case (numbers ending in 310, 311, 312). With a shared one, the last case
    // would still have the configuration of the earlier ones and could fall back.
    const auto token = server->sign_in("139000003" + std::to_string(10 + n++));
    ChatSetup s{server->port(), token};
    if (k.with_config) s.config("直连", provider.url(), {"test-model"});
    const auto group = s.group(
        k.what, {chat_member("m", "成员", k.role, s.instance("网关", gateway_down.port()))});
    const auto before = route_records(server->data_dir()).size();

    EventStream stream(server->port(), "/api/chat/groups/" + group + "/chat/stream",
                       chat_body("你好", {"m"}), token);
    const auto events = stream.rest();
    ASSERT_FALSE(events.empty()) << k.what;
    const auto& last = events.back();
    if (k.reply.empty()) {
      EXPECT_EQ(last.name, "error") << k.what;
      EXPECT_NE(text_of(last.data, "error").find("模型过载"), std::string::npos) << k.what;
    } else {
      EXPECT_EQ(last.name, "member_done") << k.what;
      EXPECT_EQ(text_of(last.data, "full_content"), k.reply) << k.what;
    }

    const auto all = route_records(server->data_dir());
    // Stops before the indexing below. The sizes are unsigned, so fewer records than before would
    // wrap to a huge number and fail here too.
    ASSERT_EQ(all.size() - before, k.records.size()) << k.what;
    for (std::size_t i = 0; i < k.records.size(); ++i) {
      const auto& r = all[before + i];
      EXPECT_EQ(text_of(r, "route_decision"), k.records[i].route) << k.what << " #" << i;
      EXPECT_EQ(r.at("is_fallback"), k.records[i].fallback) << k.what << " #" << i;
      EXPECT_EQ(r.at("success"), k.records[i].success) << k.what << " #" << i;
      EXPECT_EQ(r.at("group_id").as_int64(), std::stoll(group)) << k.what;
    }
  }
}

// This user has no configuration, so neither route is open to the member. The reply still starts
// normally and then ends with the reason, without any content event.
TEST_F(ChatRoutingTest, MemberThatCannotBeRoutedFailsWithTheReason) {
  const auto token = server->sign_in("13900000203");
  ChatSetup s{server->port(), token};
  const auto group = s.group("无路由群", {chat_member("m", "孤立", "product", "")});
  const auto before = route_records(server->data_dir()).size();
  EventStream stream(server->port(), "/api/chat/groups/" + group + "/chat/stream",
                     chat_body("你好", {"m"}), token);
  const auto events = stream.rest();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "member_start");
  EXPECT_EQ(events[1].name, "error");
  EXPECT_NE(text_of(events[1].data, "error").find("无法路由"), std::string::npos);
  const auto all = route_records(server->data_dir());
  // A call that reached no upstream is recorded as well, as one failed attempt.
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_EQ(all.back().at("success"), false);
}

// The client leaves as soon as the first piece of the reply reached it: the
// record of every attempt is still stored, the cut one with the tokens of
// the text that came.
TEST_F(ChatRoutingTest, ClientLeavingAfterTheFirstChunkLosesNoRecord) {
  FakeUpstream gateway_down(failing());
  Gate never;
  FakeUpstream provider([&](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    peer.delta("第一段");
    // Keeps the reply unfinished after its first piece, so the client leaves in the middle of a
    // running call.
    peer.hold(never, 10s);
  });
  const struct {
    const char* what;
    const char* role;
    std::vector<std::string> routes;  // of the records, in order; the last one cut
  } cases[] = {
      {"advisor direct", "product", {"direct"}},
      {"executor after its fallback", "backend", {"openclaw", "direct"}},
  };
  int n = 0;
  for (const auto& k : cases) {
    const auto token = server->sign_in("139000004" + std::to_string(10 + n++));
    ChatSetup s{server->port(), token};
    s.config("直连", provider.url(), {"test-model"});
    const auto group = s.group(
        k.what, {chat_member("m", "成员", k.role, s.instance("网关", gateway_down.port()))});
    const auto before = route_records(server->data_dir()).size();

    EventStream stream(server->port(), "/api/chat/groups/" + group + "/chat/stream",
                       chat_body("你好", {"m"}), token);
    std::optional<StreamEvent> event;
    // Skips the events before the first content. The loop also ends when the stream does, leaving
    // the event empty, which the check below turns into a failure.
    while ((event = stream.next()) && event->name != "content") {
    }
    ASSERT_TRUE(event) << k.what << ": no content arrived";
    stream.close();

    std::vector<json::object> all;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The client is gone, so no event tells when the records are stored; the file is polled
    // instead. The last reading stays in all for the checks, also when the deadline passes.
    while ((all = route_records(server->data_dir())).size() < before + k.routes.size() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(all.size() - before, k.routes.size()) << k.what;
    for (std::size_t i = 0; i < k.routes.size(); ++i) {
      EXPECT_EQ(text_of(all[before + i], "route_decision"), k.routes[i]) << k.what << " #" << i;
    }
    // The last record is the attempt that was running when the client left. After a fallback that
    // is the direct one, and the gateway's failure stands before it.
    const auto& cut = all.back();
    EXPECT_EQ(cut.at("success"), false) << k.what;
    EXPECT_EQ(text_of(cut, "error"), "已停止（客户端已断开）") << k.what;
    EXPECT_GT(cut.at("output_tokens").as_int64(), 0) << k.what;
  }
}

// A platform configuration routes the members of those its allowed_roles
// admit and of nobody else: for another role's member it is as if it were not
// there (the member cannot be routed), and its provider is never called.
TEST(ChatRoutingRolesTest, PlatformConfigurationsRouteOnlyTheRolesTheyAllow) {
  // A server of its own: on the shared one, a platform configuration could route the member that
  // another test expects to be unroutable.
  PlatformServer server;
  FakeUpstream provider(replying("平台的回答"));
  const auto c = server.client();
  const auto super_admin = server.admin_token();
  const auto created = c.post("/api/model-configs",
                              json::object{{"name", "平台模型"},
                                           {"provider", "openai"},
                                           {"api_key", "sk-platform"},
                                           {"base_url", provider.url()},
                                           {"models", json::array{"test-model"}},
                                           {"is_platform", true},
                                           {"allowed_roles", json::array{"admin"}}},
                              super_admin);
  ASSERT_EQ(created.status, 201u) << created.raw;
  const auto config = "/api/model-configs/" + std::to_string(created.obj().at("id").as_int64());
  const auto admin = server.account_token("ops", "admin");
  const auto user = server.sign_in("13900000251");

  const struct {
    const char* name;
    std::string token;
    // An empty list admits every role, as the last case shows.
    json::array allowed_roles;  // of the configuration, before the call
    bool routed;
  } cases[] = {
      {"plain user, configuration for admins", user, {"admin"}, false},
      {"admin, configuration for admins", admin, {"admin"}, true},
      {"plain user, configuration for users", user, {"user"}, true},
      {"plain user, configuration for everyone", user, {}, true},
  };
  int n = 0;
  for (const auto& k : cases) {
    // Sets the roles anew before each call, so a case does not depend on the one before it.
    ASSERT_EQ(c.put(config, json::object{{"allowed_roles", k.allowed_roles}}, super_admin).status,
              200u);
    ChatSetup s{server.port(), k.token};
    const auto group =
        s.group("平台群 " + std::to_string(++n), {chat_member("m", "顾问", "product", "")});
    // Calls add up over the cases, so each is compared with the count just before it: 0 stays 0
    // for the refused user, then 1, 2 and 3 for the routed ones.
    const auto calls = provider.calls().size();
    EventStream stream(server.port(), "/api/chat/groups/" + group + "/chat/stream",
                       chat_body("你好", {"m"}), k.token);
    const auto events = stream.rest();
    ASSERT_FALSE(events.empty()) << k.name;
    if (k.routed) {
      EXPECT_EQ(events.back().name, "member_done") << k.name;
      EXPECT_EQ(text_of(events.back().data, "full_content"), "平台的回答") << k.name;
      EXPECT_EQ(provider.calls().size(), calls + 1) << k.name;
    } else {
      EXPECT_EQ(events.back().name, "error") << k.name;
      EXPECT_NE(text_of(events.back().data, "error").find("无法路由"), std::string::npos)
          << k.name << ": " << text_of(events.back().data, "error");
      // An error alone would not show this: the provider must not have been contacted at all for a
      // role that is not admitted.
      EXPECT_EQ(provider.calls().size(), calls) << k.name;
    }
  }
}

}  // namespace
