// Instance chat end to end: sessions and their ownership, and the relay of
// one exchange to an instance (the demo gateway and a scripted upstream).
#include <gtest/gtest.h>

#include <thread>

#include "chat_support.h"
#include "harness.h"

namespace {

namespace json = boost::json;
using orvanta::test::FakeUpstream;
using orvanta::test::PlatformServer;
using orvanta::test::UpstreamCall;
using orvanta::test::UpstreamPeer;

// Runs the chat API over HTTP against one server shared by the whole suite, so sessions, logs and
// route records left by one test are still there for the next. Tests use either the admin with the
// demo instance or users of their own, and read the newest entries rather than totals. The relay
// tests register an instance that points at a FakeUpstream on loopback, post a payload built by
// chat to chat_path, and then compare the client's answer with the call the upstream recorded.
class InstanceChatTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Port 0 lets the system pick a free port for the gateway, so runs side by side do not
    // collide.
    server = new PlatformServer({"--demo", "--gateway-listen", "127.0.0.1:0"});
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // Takes the first instance in the admin's list and throws when the list is empty, so it relies
  // on the demo start having made one. Tests that create instances do so under their own users,
  // which leaves the admin's list alone.
  static std::int64_t demo_instance() {
    const auto list = server->client().get("/api/instances", server->admin_token());
    return list.arr().at(0).at("id").as_int64();
  }
  static std::int64_t create_instance(const std::string& token, unsigned short port,
                                      const std::string& instance_token) {
    const auto r = server->client().post(
        "/api/instances",
        json::object{
            {"name", "脚本实例"}, {"host", "127.0.0.1"}, {"port", port}, {"token", instance_token}},
        token);
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function with a
    // result cannot do. After a refusal the lookup of the id below throws instead.
    EXPECT_EQ(r.status, 201u) << r.raw;
    return r.obj().at("id").as_int64();
  }
  static std::string chat_path(std::int64_t id) {
    return "/api/instances/" + std::to_string(id) + "/chat";
  }
  // Builds the envelope of a chat request: headers meant for the instance beside the body meant
  // for it. The content may be plain text or an array of parts. The body asks for a stream, which
  // the relay test expects to arrive at the instance as false.
  static json::object chat(json::value content, json::object headers = {}) {
    return {{"headers", std::move(headers)},
            {"body", json::object{{"model", "openclaw"},
                                  {"messages", json::array{json::object{{"role", "user"},
                                                                        {"content", content}}}},
                                  {"stream", true}}}};
  }

  // Static because the suite hooks are static and gtest makes a new fixture object for each test.
  static PlatformServer* server;
};

PlatformServer* InstanceChatTest::server = nullptr;

TEST_F(InstanceChatTest, SessionsKeepTitlesAndMessagesInOrder) {
  auto c = server->client();
  const auto token = server->admin_token();
  const auto instance = demo_instance();
  // The instance id goes out as a string here and as a number in the ownership test; both forms
  // must be accepted.
  const auto created =
      c.post("/api/chat-sessions", json::object{{"instance_id", std::to_string(instance)}}, token);
  ASSERT_EQ(created.status, 201u) << created.raw;
  const auto id = std::to_string(created.obj().at("id").as_int64());
  EXPECT_EQ(created.obj().at("message_count"), 0);

  // The first and third messages have the same text, so only their ids can show that the order was
  // kept.
  for (const auto* role : {"user", "assistant", "user"}) {
    const auto stored =
        c.post("/api/chat-sessions/" + id + "/messages",
               json::object{{"role", role}, {"content", std::string(role) + "说"}}, token);
    EXPECT_EQ(stored.status, 200u) << stored.raw;
  }
  const auto opened = c.get("/api/chat-sessions/" + id, token);
  ASSERT_EQ(opened.status, 200u);
  const auto& messages = opened.obj().at("messages").as_array();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].at("role"), "assistant");
  EXPECT_LT(messages[0].at("id").as_int64(), messages[2].at("id").as_int64());
  EXPECT_FALSE(messages[2].at("created_at").as_string().empty());

  // Titles: 1 to 100 characters, counted as characters, not bytes.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "题";
  // The character in the first title takes three bytes in UTF-8: 100 of them are 300 bytes and
  // must still pass, while 101 one-byte letters fail. The last entry has to be an accepted one,
  // because the list is checked against it below.
  const struct {
    std::string title;
    unsigned status;
  } titles[] = {{hundred, 200}, {std::string(101, 'a'), 400}, {"   ", 400}, {" 周报 ", 200}};
  for (const auto& t : titles) {
    EXPECT_EQ(c.put("/api/chat-sessions/" + id + "/title", json::object{{"title", t.title}}, token)
                  .status,
              t.status)
        << t.title;
  }
  const auto list = c.get("/api/chat-sessions/instance/" + std::to_string(instance), token);
  ASSERT_EQ(list.status, 200u);
  // Reads the first row, so the session written above must lead the list of its instance.
  const auto& row = list.arr().at(0).as_object();
  EXPECT_EQ(row.at("title"), " 周报 ");  // stored as typed
  EXPECT_EQ(row.at("last_message"), "user说");
  EXPECT_EQ(row.at("message_count"), 3);

  EXPECT_EQ(c.post("/api/chat-sessions/" + id + "/messages",
                   json::object{{"role", "system"}, {"content", "x"}}, token)
                .status,
            400u);
}

// A session under its default title is named after the first message the
// user stores in it; later messages and a renamed session keep their title.
TEST_F(InstanceChatTest, SessionsTakeTheirTitleFromTheFirstUserMessage) {
  auto c = server->client();
  const auto token = server->admin_token();
  const auto instance = std::to_string(demo_instance());
  std::string forty, thirty;
  // The character changes after the 30th, so a title cut too late would show the second one.
  for (int i = 0; i < 40; ++i) forty += i < 30 ? "字" : "多";
  for (int i = 0; i < 30; ++i) thirty += "字";
  // The first case also shows the clean-up of a title: outer spaces go and the line break becomes
  // one space. In the third case the empty message leaves the default title in place, so the next
  // user message still names the session.
  const struct {
    const char* what;
    std::string renamed;                // set first, when not empty
    std::vector<std::string> messages;  // user messages stored in order
    std::string title;
  } cases[] = {
      {"the first message",
       "",
       {"  帮我写一份周报\n包括三部分 ", "再短一点"},
       "帮我写一份周报 包括三部分"},
      {"a long first message", "", {forty}, thirty + "…"},
      {"an image without text, then text", "", {"", "看图"}, "看图"},
      {"a renamed session", "我的标题", {"第一条"}, "我的标题"},
  };
  for (const auto& k : cases) {
    const auto created =
        c.post("/api/chat-sessions", json::object{{"instance_id", instance}}, token);
    ASSERT_EQ(created.status, 201u) << created.raw;
    // Pins the default title, so that a different title at the end must come from a message or the
    // rename.
    EXPECT_EQ(created.obj().at("title"), "新对话");
    const auto id = std::to_string(created.obj().at("id").as_int64());
    if (!k.renamed.empty()) {
      ASSERT_EQ(
          c.put("/api/chat-sessions/" + id + "/title", json::object{{"title", k.renamed}}, token)
              .status,
          200u);
    }
    for (const auto& m : k.messages) {
      ASSERT_EQ(c.post("/api/chat-sessions/" + id + "/messages",
                       json::object{{"role", "user"}, {"content", m}}, token)
                    .status,
                200u);
      // An answer follows each user message to show that assistant text never names a session. In
      // the image case it arrives while the title is still the default one.
      ASSERT_EQ(c.post("/api/chat-sessions/" + id + "/messages",
                       json::object{{"role", "assistant"}, {"content", "答"}}, token)
                    .status,
                200u);
    }
    const auto session = c.get("/api/chat-sessions/" + id, token);
    EXPECT_EQ(session.obj().at("title"), json::value(k.title)) << k.what;
  }
}

TEST_F(InstanceChatTest, OtherUsersAndDeletedInstancesFindNoSession) {
  auto c = server->client();
  const auto owner = server->sign_in("13900000101");
  const auto other = server->sign_in("13900000102");
  // No chat is sent to this instance, so its port only fills the field.
  const auto instance = create_instance(owner, 9, "t");
  const auto id =
      std::to_string(c.post("/api/chat-sessions", json::object{{"instance_id", instance}}, owner)
                         .obj()
                         .at("id")
                         .as_int64());
  const auto session = "/api/chat-sessions/" + id;

  // Another user gets the same 404 as for something that does not exist, here and on each session
  // route below.
  EXPECT_EQ(c.post("/api/chat-sessions", json::object{{"instance_id", instance}}, other).status,
            404u);
  EXPECT_EQ(c.get("/api/chat-sessions/instance/" + std::to_string(instance), other).status, 404u);
  EXPECT_EQ(c.get(session, other).status, 404u);
  EXPECT_EQ(c.put(session + "/title", json::object{{"title", "偷看"}}, other).status, 404u);
  EXPECT_EQ(
      c.post(session + "/messages", json::object{{"role", "user"}, {"content", "x"}}, other).status,
      404u);
  EXPECT_EQ(c.del(session, other).status, 404u);
  EXPECT_EQ(c.get(session, owner).status, 200u);  // nothing above touched it

  // Deleting the instance puts its sessions out of reach even for their owner.
  ASSERT_EQ(c.del("/api/instances/" + std::to_string(instance), owner).status, 200u);
  EXPECT_EQ(c.get(session, owner).status, 404u);
}

TEST_F(InstanceChatTest, DemoGatewayAnswersTextAndImageParts) {
  auto c = server->client();
  const auto token = server->admin_token();
  const auto instance = demo_instance();
  const json::array parts{
      json::object{{"type", "text"}, {"text", "请分析这张图片"}},
      json::object{{"type", "image_url"},
                   {"image_url", json::object{{"url", "data:image/png;base64,iVBORw0KGgo="}}}}};
  // The parts go second because the log check below expects the image question to be the newest
  // user entry.
  for (const auto& content : {json::value("你好"), json::value(parts)}) {
    const auto r =
        c.post(chat_path(instance), chat(content, {{"x-openclaw-model", "deepseek-chat"}}), token);
    ASSERT_EQ(r.status, 200u) << r.raw;
    const auto& choice = r.obj().at("choices").as_array().at(0);
    EXPECT_FALSE(choice.at("message").at("content").as_string().empty());
    EXPECT_EQ(r.obj().at("model"), "deepseek-chat");  // the header reached the gateway
  }

  const auto log = c.get("/api/instances/" + std::to_string(instance) + "/messages", token);
  const auto& messages = log.obj().at("messages").as_array();
  // Each of the two exchanges stores a question and an answer. There may be more, since other
  // tests chat with the demo instance too.
  ASSERT_GE(messages.size(), 4u);
  // Of a message made of parts, the log's content holds the text part alone.
  EXPECT_EQ(messages[messages.size() - 2].at("content"), "请分析这张图片");
  EXPECT_EQ(messages.back().at("role"), "assistant");

  // The last record belongs to the exchange just made, as nothing else is routed on this server in
  // the meantime.
  const auto records = orvanta::test::route_records(server->data_dir());
  ASSERT_FALSE(records.empty());
  const auto& last = records.back();
  EXPECT_EQ(last.at("member_id").as_string(), std::to_string(instance));
  EXPECT_EQ(last.at("route_decision"), "openclaw");
  EXPECT_EQ(last.at("success"), true);
  const auto recent = c.get("/api/route-stats/recent?limit=1", token);
  ASSERT_EQ(recent.status, 200u) << recent.raw;
  EXPECT_EQ(recent.obj().at("data").at(0).at("route_reason"), "实例直连对话");
}

TEST_F(InstanceChatTest, RelayPassesTheTokenAndModelHeaderAndAsksForAWholeAnswer) {
  FakeUpstream upstream([](const UpstreamCall&, UpstreamPeer& peer) {
    peer.reply(200, R"({"choices":[{"message":{"role":"assistant","content":"好的"}}]})");
  });
  const auto token = server->sign_in("13900000103");
  const auto instance = create_instance(token, upstream.port(), "inst-secret-1");
  // The header name is in mixed case here and in lower case in the demo gateway test; both are
  // accepted.
  const auto r = server->client().post(chat_path(instance),
                                       chat("在吗", {{"X-OpenClaw-Model", "qwen-max"}}), token);
  ASSERT_EQ(r.status, 200u) << r.raw;
  // Compared as raw text: an answer without usage comes back unchanged, with no key added.
  EXPECT_EQ(r.raw, R"({"choices":[{"message":{"role":"assistant","content":"好的"}}]})");
  // Waits for the recorded call first, because at(0) throws on an empty list.
  ASSERT_TRUE(upstream.wait_calls(1));
  const auto call = upstream.calls().at(0);
  EXPECT_EQ(call.target(), "/v1/chat/completions");
  // The instance sees its own token, not the session token the client signed in with.
  EXPECT_EQ(call.header("authorization"), "Bearer inst-secret-1");
  EXPECT_EQ(call.header("x-openclaw-model"), "qwen-max");
  EXPECT_EQ(call.json().at("stream"), false);
}

TEST_F(InstanceChatTest, AnAnswerWithUsageCarriesTheReplysCostBesideTheInstancesKeys) {
  FakeUpstream upstream([](const UpstreamCall&, UpstreamPeer& peer) {
    peer.reply(200, R"({"choices":[{"message":{"role":"assistant","content":"好的"}}],)"
                    R"("usage":{"prompt_tokens":1000,"completion_tokens":500}})");
  });
  const auto token = server->sign_in("13900000108");
  const auto instance = create_instance(token, upstream.port(), "inst-secret-2");
  const auto r = server->client().post(chat_path(instance), chat("在吗", {}), token);
  ASSERT_EQ(r.status, 200u) << r.raw;
  // The instance's own keys come back as it sent them.
  EXPECT_EQ(r.obj().at("usage").at("prompt_tokens"), 1000);
  EXPECT_EQ(r.obj().at("choices").at(0).at("message").at("content"), "好的");
  // The counts are taken from the instance's usage under other names: 1000 prompt tokens become
  // input_tokens and 500 completion tokens output_tokens. As they were reported, estimated is
  // false.
  const auto& usage = r.obj().at("reply_usage").as_object();
  EXPECT_EQ(usage.at("input_tokens"), 1000);
  EXPECT_EQ(usage.at("output_tokens"), 500);
  EXPECT_EQ(usage.at("estimated"), false);

  const auto log =
      server->client().get("/api/instances/" + std::to_string(instance) + "/messages", token);
  ASSERT_EQ(log.status, 200u) << log.raw;
  // The log's newest entry is the answer, and it must hold the same object as the reply, including
  // keys not checked one by one above.
  EXPECT_EQ(log.obj().at("messages").as_array().back().at("usage"), usage);
}

TEST_F(InstanceChatTest, RefusedHeadersAndBodiesNeverReachTheInstance) {
  // Answers 200, so a request that was relayed by mistake would show both in its status and in the
  // recorded calls.
  FakeUpstream upstream([](const UpstreamCall&, UpstreamPeer& peer) { peer.reply(200, "{}"); });
  const auto token = server->sign_in("13900000104");
  const auto instance = create_instance(token, upstream.port(), "t");
  const json::object valid = chat("hi");
  // Each case breaks one rule and keeps the other half valid, so the 400 points at that rule: the
  // header cases reuse the valid body, the body cases send no headers.
  const struct {
    const char* name;
    json::value headers;
    json::value body;
  } cases[] = {
      {"extra header", json::object{{"Authorization", "Bearer other"}}, valid.at("body")},
      {"header value not text", json::object{{"x-openclaw-model", 5}}, valid.at("body")},
      {"header value with a line break", json::object{{"x-openclaw-model", "a\r\nX-Evil: 1"}},
       valid.at("body")},
      {"no body", json::object{}, nullptr},
      {"no messages", json::object{}, json::object{{"model", "openclaw"}}},
  };
  for (const auto& t : cases) {
    json::object payload{{"headers", t.headers}};
    // A null body leaves the key out altogether, which differs from the case of a body without
    // messages.
    if (!t.body.is_null()) payload["body"] = t.body;
    EXPECT_EQ(server->client().post(chat_path(instance), payload, token).status, 400u) << t.name;
  }
  const auto other = server->sign_in("13900000105");
  // The payload is the valid one, so the 404 comes from the ownership of the instance.
  EXPECT_EQ(server->client().post(chat_path(instance), valid, other).status, 404u);
  // Each request above has been answered by now, so one look at the end covers them all.
  EXPECT_TRUE(upstream.calls().empty());
}

TEST_F(InstanceChatTest, UpstreamFailureBecomesAChineseDetailWithoutTheToken) {
  // The error text repeats the instance's token, so an answer that passed it on would fail the
  // search below.
  FakeUpstream upstream([](const UpstreamCall&, UpstreamPeer& peer) {
    peer.reply(401, R"({"error":{"message":"invalid token inst-secret-2 for this gateway"}})");
  });
  const auto token = server->sign_in("13900000106");
  const auto instance = create_instance(token, upstream.port(), "inst-secret-2");
  const auto r = server->client().post(chat_path(instance), chat("hi"), token);
  // The instance's 401 concerns its own token, not the client's session, and reaches the client as
  // 502.
  EXPECT_EQ(r.status, 502u);
  EXPECT_NE(r.detail().find("Token"), std::string::npos) << r.detail();
  // Searches the whole answer, not just its detail.
  EXPECT_EQ(r.raw.find("inst-secret-2"), std::string::npos) << r.raw;

  // An instance that is not there at all.
  const auto gone = create_instance(token, 9, "t");
  const auto down = server->client().post(chat_path(gone), chat("hi"), token);
  EXPECT_EQ(down.status, 502u);
  EXPECT_NE(down.detail().find("实例没有应答"), std::string::npos) << down.detail();

  // A relay that failed leaves a route record as well, marked as not successful.
  const auto records = orvanta::test::route_records(server->data_dir());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().at("success"), false);
  EXPECT_EQ(json::serialize(records.back()).find("inst-secret-2"), std::string::npos);
}

TEST_F(InstanceChatTest, PastedImagesMayExceedTheUsualBodyLimitUpToTheChatCap) {
  const auto token = server->admin_token();
  const auto instance = demo_instance();
  // The size counts the image characters alone; the JSON around them makes the body slightly
  // larger. The result is already serialized, as request takes the body as text.
  auto image_chat = [](std::size_t payload_bytes) {
    const json::array parts{
        json::object{{"type", "text"}, {"text", "看图"}},
        json::object{{"type", "image_url"},
                     {"image_url", json::object{{"url", "data:image/png;base64," +
                                                            std::string(payload_bytes, 'A')}}}}};
    return json::serialize(chat(parts));
  };
  // The larger limit belongs to the exact chat route: 12 MB passes there, while a longer path with
  // the same beginning gets 413. The body is no valid session message either, so 413 in the last
  // case shows that size is judged before content.
  const struct {
    const char* name;
    std::string target;
    std::size_t bytes;
    unsigned status;
  } cases[] = {
      {"12 MB chat", chat_path(instance), 12u << 20, 200},
      {"21 MB chat", chat_path(instance), 21u << 20, 413},
      {"12 MB elsewhere", "/api/instances/" + std::to_string(instance) + "/chat/x", 12u << 20, 413},
      {"12 MB session message", "/api/chat-sessions/1/messages", 12u << 20, 413},
  };
  for (const auto& t : cases) {
    const auto r = server->client().request("POST", t.target, image_chat(t.bytes), token);
    // Cuts the answer to 200 bytes to keep a failure readable.
    EXPECT_EQ(r.status, t.status) << t.name << " " << r.raw.substr(0, 200);
  }
}

}  // namespace

namespace {

// Two exchanges on one instance that overlap: the first is answered only
// after the second has been stored. The instance's log keeps both, each user
// message as the user typed it (`user_text`), in the order of their times.
TEST_F(InstanceChatTest, OverlappingExchangesAreBothKeptInTheInstanceLog) {
  // Declared before the upstream, whose handler refers to it, so that it is destroyed after it.
  orvanta::test::Gate second_stored;
  FakeUpstream upstream([&](const UpstreamCall& call, UpstreamPeer& peer) {
    // Tells the exchanges apart by the question's text. The first call blocks in the handler, so
    // the upstream must serve the second at the same time.
    const bool first = call.body.find("先问") != std::string::npos;
    if (first) second_stored.wait();
    peer.reply(200, first ? R"({"choices":[{"message":{"content":"先答"}}]})"
                          : R"({"choices":[{"message":{"content":"后答"}}]})");
  });
  const auto token = server->sign_in("13900000107");
  const auto instance = create_instance(token, upstream.port(), "t");
  // On its own thread, because this post returns only after the gate opens.
  std::thread first([&] {
    EXPECT_EQ(server->client().post(chat_path(instance), chat("先问"), token).status, 200u);
  });
  // The second question is sent only once the first has reached the instance, which fixes the
  // order of the two questions in the log.
  ASSERT_TRUE(upstream.wait_calls(1));
  auto typed = chat("[请深度思考] 后问");
  // The instance receives the message with its prefix, while the log must show this text. The
  // first exchange sends no user_text, and its message is logged as it is.
  typed["user_text"] = "后问";
  EXPECT_EQ(server->client().post(chat_path(instance), typed, token).status, 200u);
  // The second post has returned, so its answer comes before the first one's. The join then makes
  // sure the first exchange is finished before the log is read.
  second_stored.open();
  first.join();

  const auto log = server->client().get(
      "/api/instances/" + std::to_string(instance) + "/messages?limit=50", token);
  ASSERT_EQ(log.status, 200u) << log.raw;
  std::vector<std::string> entries;
  for (const auto& m : log.obj().at("messages").as_array()) {
    entries.push_back(std::string(m.at("role").as_string()) + " " +
                      std::string(m.at("content").as_string()));
  }
  // The entries interleave by time and are not grouped by exchange: the first question's answer
  // comes last.
  EXPECT_EQ(entries, (std::vector<std::string>{"user 先问", "user 后问", "assistant 后答",
                                               "assistant 先答"}));
}

}  // namespace
