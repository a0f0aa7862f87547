// The turn-based chat endpoint end to end: replies streamed as the upstream
// produces them, members in order with the replies before them, a client
// that leaves, the live pushes around each reply, refused requests and the
// demo group on the demo gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "chat_support.h"
#include "harness.h"
#include "ws_client.h"

namespace {

namespace json = boost::json;
using namespace orvanta::test;

// Replies `words` one delta each, then ends.
FakeUpstream::Script replying(std::vector<std::string> words) {
  // The words are captured by value because the upstream keeps the script and runs it on its
  // connection threads, long after the argument is gone. Each word goes out as an event of its
  // own, so two words should reach the client as two content events.
  return [words](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    for (const auto& w : words) peer.delta(w);
    peer.done();
  };
}

// One server process serves the whole suite, so its database and its users carry over from test to
// test. Tests stay apart by creating their own groups and instances, and by filtering shared data
// by group id. The fixture must not assume an empty server.
class ChatStreamTest : public ::testing::Test {
 protected:
  // Runs once, before the first test. Port 0 for the gateway lets the system pick a free port, so
  // parallel runs do not collide. The two strings are the bearer tokens of two ordinary users; the
  // second exists to try groups it does not own.
  static void SetUpTestSuite() {
    server = new PlatformServer({"--demo", "--gateway-listen", "127.0.0.1:0"});
    owner = server->sign_in("13900000101");
    stranger = server->sign_in("13900000102");
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // Whatever is created through the returned value is created with the owner's token, so requests
  // by `stranger` meet groups of somebody else.
  ChatSetup setup() const { return {server->port(), owner}; }
  static std::string stream_path(const std::string& group) {
    return "/api/chat/groups/" + group + "/chat/stream";
  }

  static PlatformServer* server;
  static std::string owner, stranger;
};

PlatformServer* ChatStreamTest::server = nullptr;
std::string ChatStreamTest::owner;
std::string ChatStreamTest::stranger;

TEST_F(ChatStreamTest, ContentArrivesWhileTheUpstreamIsStillAnswering) {
  // Declared before the upstream on purpose: locals are destroyed in reverse order, and the
  // upstream's destructor joins the threads that may still be waiting on this gate.
  Gate go;
  FakeUpstream up([&](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    peer.delta("第一段\n");
    // False means that ten seconds passed or the server hung up. The script then returns without
    // an end marker, so the reply does not look finished.
    if (!peer.hold(go, 10s)) return;
    peer.delta("第二段");
    peer.done();
  });
  auto s = setup();
  const auto group =
      s.group("流式群", {chat_member("m1", "后端", "backend", s.instance("甲", up.port()))});

  EventStream stream(server->port(), stream_path(group), chat_body("你好", {"m1"}), owner);
  ASSERT_EQ(stream.status(), 200u);
  EXPECT_NE(stream.header("content-type").find("text/event-stream"), std::string::npos);
  auto start = stream.next();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->name, "member_start");
  // The id the reply is to be stored under comes with the start.
  auto started = start->data;
  // The id is not known in advance, so it is only checked to be there and then removed. The
  // remaining fields can then be compared as a whole, which also catches an unexpected extra
  // field.
  EXPECT_FALSE(text_of(started, "message_id").empty());
  started.erase("message_id");
  EXPECT_EQ(started,
            (json::object{{"member_id", "m1"}, {"member_name", "后端"}, {"role_icon", "🧪"}}));
  // The upstream is held: a server that buffers the reply sends nothing yet.
  auto first = stream.next(3s);
  // The three seconds are shorter than the ten of the hold. A server that waits for the full reply
  // therefore fails here, instead of passing late when the hold runs out.
  ASSERT_TRUE(first) << "no content before the upstream finished";
  EXPECT_EQ(first->name, "content");
  // The line break survives because it travels escaped inside the JSON. A raw one would end the
  // data line, since the stream is split into lines before it is parsed.
  EXPECT_EQ(text_of(first->data, "chunk"), "第一段\n");
  go.open();

  const auto rest = stream.rest();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].name, "content");
  EXPECT_EQ(text_of(rest[0].data, "chunk"), "第二段");
  EXPECT_EQ(rest[1].name, "member_done");
  // The closing event carries both deltas joined, so a client can take the reply from it without
  // adding up the chunks itself.
  EXPECT_EQ(text_of(rest[1].data, "full_content"), "第一段\n第二段");
  EXPECT_TRUE(stream.ended());
}

// The request names b before a, the reverse of the order in the group, so the expected sequence
// can only come from the request's own order.
TEST_F(ChatStreamTest, MembersAnswerInOrderAndSeeTheRepliesBeforeThem) {
  FakeUpstream first(replying({"甲的", "回答"}));
  FakeUpstream second(replying({"乙的回答"}));
  auto s = setup();
  // A history entry with the same text as the new message, but with an image attached. The chat
  // request itself carries only text, so the image can reach the upstream only by way of this
  // stored entry.
  const json::object pasted{
      {"id", "u1"},
      {"senderId", "user"},
      {"senderName", "我"},
      {"content", "请看图"},
      {"timestamp", "2026-03-01T08:00:00.000Z"},
      {"attachments", json::array{json::object{{"type", "image"},
                                               {"name", "a.png"},
                                               {"base64", "data:image/png;base64,iVBORw0KGgo="}}}}};
  const auto group = s.group("轮流群",
                             {chat_member("a", "甲", "backend", s.instance("甲机", first.port())),
                              chat_member("b", "乙", "tester", s.instance("乙机", second.port()))},
                             {pasted});

  EventStream stream(server->port(), stream_path(group), chat_body("请看图", {"b", "a"}), owner);
  std::vector<std::string> seen;
  // Each event is reduced to its name and member, for example "content:a". That label is expected
  // twice because a's upstream sends two deltas, and once for b, whose upstream sends one.
  for (const auto& e : stream.rest()) seen.push_back(e.name + ":" + text_of(e.data, "member_id"));
  EXPECT_EQ(seen, (std::vector<std::string>{"member_start:b", "content:b", "member_done:b",
                                            "member_start:a", "content:a", "content:a",
                                            "member_done:a"}));

  // The sizes are asserted before the calls are indexed, as an absent call would otherwise be read
  // out of bounds.
  ASSERT_EQ(second.calls().size(), 1u);
  ASSERT_EQ(first.calls().size(), 1u);
  // The names cross here: `second` is b's upstream, and b is asked first.
  const auto asked_first = second.calls()[0];
  const auto asked_second = first.calls()[0];
  EXPECT_EQ(asked_first.target(), "/v1/chat/completions");
  EXPECT_EQ(asked_first.header("authorization"), "Bearer instance-secret");
  EXPECT_EQ(asked_first.header("x-openclaw-model"), "test-model");
  // Nobody has replied yet when b is asked, so b's text cannot be in its own request. The request
  // to a comes later and must quote it, with b's name and a full-width colon in front so that the
  // model can tell who spoke.
  EXPECT_EQ(asked_first.body.find("乙的回答"), std::string::npos);
  EXPECT_NE(asked_second.body.find("乙：乙的回答"), std::string::npos) << asked_second.body;
  // The pasted image goes along with the new message.
  EXPECT_NE(asked_first.body.find("data:image/png;base64,iVBORw0KGgo="), std::string::npos);
}

// Free mode on the stream endpoint: every member is asked at once, and a
// member that answers quickly is streamed whole while another one still
// holds its reply.
TEST_F(ChatStreamTest, FreeModeStreamsTheMembersAtOnceInterleaved) {
  Gate go;
  FakeUpstream slow([&](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    peer.delta("慢的");
    if (!peer.hold(go, 10s)) return;
    peer.delta("回答");
    peer.done();
  });
  FakeUpstream quick(replying({"快的", "回答"}));
  auto s = setup();
  const auto group =
      s.group("并行群", {chat_member("a", "甲", "backend", s.instance("慢机", slow.port())),
                         chat_member("b", "乙", "tester", s.instance("快机", quick.port()))});
  auto body = chat_body("你好", {"a", "b"});
  body["mode"] = "free";
  EventStream stream(server->port(), stream_path(group), body, owner);
  ASSERT_EQ(stream.status(), 200u);
  std::vector<std::string> seen;
  // The gate is still closed throughout this loop. Reaching b's end within it proves that b did
  // not have to wait for a, although a was named first. The check for an empty list keeps back()
  // valid on the first pass.
  while (seen.empty() || seen.back() != "member_done:b") {
    const auto e = stream.next(10s);
    ASSERT_TRUE(e) << "the quick member's reply did not end while the slow one was held";
    seen.push_back(e->name + ":" + text_of(e->data, "member_id"));
  }
  go.open();
  for (const auto& e : stream.rest()) seen.push_back(e.name + ":" + text_of(e.data, "member_id"));
  EXPECT_TRUE(stream.ended());
  // Gives the position of the first match. A label that never came yields the size of the list,
  // which is greater than any real position, so the comparisons below fail for it rather than pass
  // by accident.
  const auto at = [&](const std::string& what) {
    return std::find(seen.begin(), seen.end(), what) - seen.begin();
  };
  // Both starts lead the stream in request order; only what follows them is interleaved.
  EXPECT_EQ(at("member_start:a"), 0) << ::testing::PrintToString(seen);
  EXPECT_EQ(at("member_start:b"), 1);
  EXPECT_LT(at("member_done:b"), at("member_done:a"));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "content:b"), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "content:a"), 2);
  EXPECT_EQ(seen.back(), "member_done:a");
  // Nobody sees another member's reply of this turn.
  ASSERT_EQ(slow.calls().size(), 1u);
  // The slow member's request is searched for the quick one's text. In turn-based mode an earlier
  // reply would be quoted to a later member; in free mode it must not be.
  EXPECT_EQ(slow.calls()[0].body.find("快的"), std::string::npos);

  // A mode outside the two known ones is refused with status 400 before any streaming, so the
  // ordinary client can read the answer.
  body["mode"] = "together";
  const auto refused = server->client().post(stream_path(group), body, owner);
  EXPECT_EQ(refused.status, 400u) << refused.raw;
  EXPECT_EQ(refused.detail(), "mode 只能是 free 或 turn-based");
}

TEST_F(ChatStreamTest, ClientLeavingCancelsTheUpstreamAndAsksNoFurtherMember) {
  // Nothing opens this gate. The script leaves its hold when the server closes the upstream
  // connection, or after ten seconds at the latest.
  Gate never;
  FakeUpstream up([&](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    peer.delta("开始");
    peer.hold(never, 10s);
  });
  auto s = setup();
  // Both members share one instance, so a call made for y would be counted by the same upstream as
  // the call for x.
  const auto inst = s.instance("离开", up.port());
  const auto group = s.group(
      "离开群", {chat_member("x", "甲", "backend", inst), chat_member("y", "乙", "backend", inst)});
  {
    // The inner block is the client's visit: at its end the stream's destructor closes the socket,
    // and that is the only sign of leaving the server gets.
    EventStream stream(server->port(), stream_path(group), chat_body("你好", {"x", "y"}), owner);
    ASSERT_TRUE(stream.next());                        // member_start
    // Waiting for content makes sure the upstream call is under way. Leaving earlier could end the
    // turn before there was anything to cancel.
    ASSERT_EQ(stream.next().value().name, "content");  // the upstream is answering
  }
  EXPECT_TRUE(up.wait_closed(1, 15s)) << "the upstream call was not cancelled";
  // The member's route record is written once the cancel has gone through.
  std::optional<json::object> record;
  // The database is read afresh every 20 ms until the record shows up. Since all tests write to
  // the same database, records are matched by group id, which is text here and a number in the
  // table.
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       !record && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    for (const auto& r : route_records(server->data_dir())) {
      if (r.at("group_id").as_int64() == std::stoll(group)) record = r;
    }
  }
  ASSERT_TRUE(record) << "no route record for the cancelled reply";
  EXPECT_EQ(text_of(*record, "member_id"), "x");
  EXPECT_EQ(record->at("success"), false);
  EXPECT_EQ(text_of(*record, "error"), "已停止（客户端已断开）");
  // A server that went on to the next member would ask it after that record.
  EXPECT_FALSE(up.wait_calls(2, 500ms)) << "the next member was asked";
  EXPECT_EQ(up.calls().size(), 1u);
}

// A retried reply is asked with the conversation as it stood when the reply
// was first asked for: what came after it is not seen, and the message it
// answers is the new message, not a copy in the history.
TEST_F(ChatStreamTest, RetryAsksAgainWithTheContextOfTheFirstAsking) {
  FakeUpstream up(replying({"重来的回答"}));
  auto s = setup();
  const auto inst = s.instance("重试", up.port());
  const auto msg = [](const char* id, const char* sender, const char* content) {
    return json::object{{"id", id},
                        {"senderId", sender},
                        {"senderName", sender},
                        {"content", content},
                        {"timestamp", "2026-03-01T08:00:00.000Z"}};
  };
  // The history runs old question, old answer, question, b's remark, a's failed reply r1, later
  // question. Retrying r1 must cut it just before r1, which drops r1 and u2, and must also leave
  // out u1, because that is the message being asked again.
  const auto group = s.group(
      "重试群", {chat_member("a", "甲", "backend", inst), chat_member("b", "乙", "backend", inst)},
      {msg("u0", "user", "旧问题"), msg("a0", "a", "旧回答"), msg("u1", "user", "问题"),
       msg("b1", "b", "乙说"), msg("r1", "a", "❌ 抱歉，我遇到了问题：超时"),
       msg("u2", "user", "后来的问题")});
  auto body = chat_body("问题", {"a"});
  body["retry_of"] = "r1";
  EventStream stream(server->port(), stream_path(group), body, owner);
  const auto events = stream.rest();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "member_done");

  const auto calls = up.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto request = calls[0].json();  // held here: the loop below reads into it
  std::vector<std::string> asked;        // role: content, after the system text
  for (const auto& m : request.at("messages").as_array()) {
    const auto& o = m.as_object();
    if (o.at("role") == "system") continue;
    // Content that is not plain text, such as a list with images, gives a null pointer here and is
    // shown as a marker instead of being read as a string.
    const auto* content = o.at("content").if_string();
    asked.push_back(text_of(o, "role") + ":" + (content ? std::string(*content) : "[parts]"));
  }
  // Of the six stored messages three drop out (u1, r1 and u2), which leaves three; the new message
  // at the end makes four.
  ASSERT_EQ(asked.size(), 4u) << calls[0].body;
  EXPECT_NE(asked[0].find("旧问题"), std::string::npos) << asked[0];
  // The member's own earlier reply comes back under the assistant role, word for word. The
  // question itself must be the last entry, so that the model answers it and not b's remark.
  EXPECT_EQ(asked[1], "assistant:旧回答");
  EXPECT_NE(asked[2].find("乙说"), std::string::npos) << asked[2];
  EXPECT_EQ(asked[3], "user:问题");
}

// A member asked later in the turn, and the fallback of its call, see the
// history as it was when the request arrived: what was stored meanwhile (the
// earlier member's reply in its placeholder, a newer message) stays out, and
// the earlier reply comes once, as a reply of this turn.
TEST_F(ChatStreamTest, LaterCallsSeeTheHistoryTheRequestArrivedWith) {
  // This test signs in a user of its own, so the model config it adds is created under that token
  // and not under the `owner` shared with other tests.
  const auto token = server->sign_in("13900000131");
  ChatSetup s{server->port(), token};
  const auto msg = [](const char* id, const char* sender, const char* content, int second) {
    return json::object{{"id", id},
                        {"senderId", sender},
                        {"senderName", sender},
                        {"content", content},
                        {"timestamp", "2026-03-01T08:00:0" + std::to_string(second) + ".000Z"}};
  };
  constexpr const char* kThinking = "💭 正在思考...";
  // Declared before the upstream whose script captures it by reference. It is filled in further
  // down, before the chat request is sent, so the script sees the real id when it runs.
  std::string group;
  FakeUpstream first([&](const UpstreamCall&, UpstreamPeer& peer) {
    // The change is made from inside a's upstream, so it falls after a was asked and before b is.
    // It replaces a's placeholder with the finished reply and adds a newer message, which are the
    // two things a server re-reading its store would pick up.
    const json::array meanwhile{msg("pa", "a", "甲的回答", 3), msg("x9", "user", "后来的消息", 5)};
    server->client().put("/api/groups/" + group, json::object{{"messages", meanwhile}}, token);
    peer.begin_sse();
    peer.delta("甲的回答");
    peer.done();
  });
  // Failing before any event has been sent leaves the server free to ask elsewhere for the same
  // reply.
  FakeUpstream gateway_down([](const UpstreamCall&, UpstreamPeer& peer) {
    peer.reply(503, R"({"error":{"message":"模型过载"}})");
  });
  FakeUpstream provider(replying({"乙的回答"}));
  // The config offers the model name that calls to the instances carry, which lets this provider
  // take over b's call when the gateway answers 503.
  s.config("直连", provider.url(), {"test-model"});
  group = s.group(
      "视图群",
      {chat_member("a", "甲", "backend", s.instance("甲机", first.port())),
       chat_member("b", "乙", "backend", s.instance("乙机", gateway_down.port()))},
      {msg("u0", "user", "旧问题", 0), msg("a0", "a", "旧回答", 1), msg("u1", "user", "新问题", 2),
       msg("pa", "a", kThinking, 3), msg("pb", "b", kThinking, 4)});

  EventStream stream(server->port(), stream_path(group), chat_body("新问题", {"a", "b"}), token);
  const auto events = stream.rest();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "member_done");
  EXPECT_EQ(text_of(events.back().data, "full_content"), "乙的回答");

  ASSERT_EQ(gateway_down.calls().size(), 1u);
  ASSERT_EQ(provider.calls().size(), 1u);
  const auto asked = gateway_down.calls()[0].json().at("messages");
  // Comparing the parsed messages covers roles, order and text together, so the fallback cannot
  // rebuild the conversation from newer data unnoticed.
  EXPECT_EQ(provider.calls()[0].json().at("messages"), asked)
      << "the fallback sends the same conversation";
  const auto text = json::serialize(asked);
  EXPECT_NE(text.find("旧回答"), std::string::npos) << text;
  EXPECT_EQ(text.find("后来的消息"), std::string::npos) << text;
  // a's reply is due in b's request once, as a reply of this turn. Had the history been read
  // again, the filled placeholder would bring it a second time; the search resumed just past the
  // first hit would find it.
  const auto reply_at = text.find("甲的回答");
  ASSERT_NE(reply_at, std::string::npos) << text;
  EXPECT_EQ(text.find("甲的回答", reply_at + 1), std::string::npos) << "only once: " << text;
}

TEST_F(ChatStreamTest, TypingAndStatusReachTheGroupsLiveConnections) {
  Gate go;
  FakeUpstream up([&](const UpstreamCall&, UpstreamPeer& peer) {
    peer.begin_sse();
    // The upstream stays silent while held, so the status and typing pushes have to come before
    // any content. The result is not looked at: the script answers in either case.
    peer.hold(go, 10s);
    peer.delta("好的");
    peer.done();
  });
  auto s = setup();
  const auto group =
      s.group("实时群", {chat_member("w", "甲", "backend", s.instance("实时", up.port()))});
  WsClient ws(server->port(), "/ws?token=" + owner);
  // The join has to come before the chat request, because pushes sent to the group before this
  // connection belongs to it would not be seen.
  ws.send(json::object{{"type", "join_group"}, {"group_id", group}});
  ASSERT_TRUE(ws.round_trip());

  EventStream stream(server->port(), stream_path(group), chat_body("你好", {"w"}), owner);
  const auto thinking = ws.next("member_status");
  ASSERT_TRUE(thinking);
  EXPECT_EQ(thinking->at("data"),
            json::value(json::object{{"member_id", "w"}, {"status", "thinking"}}));
  const auto typing = ws.next("typing_start");
  ASSERT_TRUE(typing);
  EXPECT_EQ(typing->at("data").at("member_id"), "w");
  go.open();
  // Reading the stream to its end means the reply is over before the closing pushes are awaited.
  stream.rest();
  ASSERT_TRUE(ws.next("typing_end"));
  const auto online = ws.next("member_status");
  ASSERT_TRUE(online);
  EXPECT_EQ(online->at("data").at("status"), "online");
}

// Every case is a row sent to both chat endpoints, eleven rows making 22 requests, so that the two
// cannot drift apart in what they refuse or how they word it. A new rule needs only a new row.
TEST_F(ChatStreamTest, RefusedRequests) {
  auto s = setup();
  const auto group = s.group("校验群", {chat_member("m1", "甲", "backend", "")});
  const auto c = server->client();
  const struct {
    const char* what;
    std::string group;
    json::value body;
    std::string token;
    unsigned status;
    std::string detail;  // a part of it
  } cases[] = {
      {"another user's group", group, chat_body("你好", {"m1"}), stranger, 404, "群组不存在"},
      {"no such group", "999999", chat_body("你好", {"m1"}), owner, 404, "群组不存在"},
      {"not a group id", "abc", chat_body("你好", {"m1"}), owner, 404, ""},
      {"unknown member", group, chat_body("你好", {"m1", "ghost"}), owner, 400, "ghost"},
      {"empty message", group, chat_body("", {"m1"}), owner, 400, "消息内容不能为空"},
      {"blank message", group, chat_body(" \n ", {"m1"}), owner, 400, "消息内容不能为空"},
      {"no member_ids", group, json::object{{"message", "你好"}}, owner, 400, "member_ids"},
      {"member_ids not a list", group, json::object{{"message", "你好"}, {"member_ids", "m1"}},
       owner, 400, "member_ids"},
      {"an id not text", group, json::object{{"message", "你好"}, {"member_ids", json::array{1}}},
       owner, 400, "member_ids"},
      {"retry of no such reply", group,
       json::object{{"message", "你好"}, {"member_ids", json::array{"m1"}}, {"retry_of", "nope"}},
       owner, 400, "要重试的回复不存在"},
      {"retry by two members", group,
       json::object{
           {"message", "你好"}, {"member_ids", json::array{"m1", "m1"}}, {"retry_of", "nope"}},
       owner, 400, "重试只能针对一位成员"},
  };
  // The last row breaks two rules at once, two members and an unknown reply, yet expects the
  // message about members: that check has to come before the reply is looked up.
  for (const auto& k : cases) {
    for (const auto* suffix : {"/chat/stream", "/chat"}) {
      // Refusals come as a plain response with a status and a detail text, on the streaming path
      // too, since the request is judged before a stream is begun.
      const auto r = c.post("/api/chat/groups/" + k.group + suffix, k.body, k.token);
      EXPECT_EQ(r.status, k.status) << k.what << suffix << ": " << r.raw;
      EXPECT_NE(r.detail().find(k.detail), std::string::npos) << k.what << ": " << r.raw;
      EXPECT_FALSE(r.detail().empty()) << k.what;
    }
  }
}

TEST_F(ChatStreamTest, DemoGroupAnswersMemberByMemberInPieces) {
  const auto token = server->admin_token();
  const auto groups = server->client().get("/api/groups", token);
  ASSERT_EQ(groups.status, 200u);
  const json::object* demo = nullptr;
  for (const auto& g : groups.arr()) {
    if (g.at("name") == "演示协作群") demo = &g.as_object();
  }
  ASSERT_TRUE(demo);
  std::vector<std::string> ids;
  // The ids keep the group's own order and are sent in that order, so the list of finished members
  // can be compared with them directly.
  for (const auto& m : demo->at("members").as_array()) ids.push_back(text_of(m.as_object(), "id"));
  ASSERT_EQ(ids.size(), 4u);

  EventStream stream(server->port(), stream_path(std::to_string(demo->at("id").as_int64())),
                     chat_body("@全体 请介绍一下你负责的工作", ids), token);
  std::vector<std::string> done;
  std::map<std::string, int> pieces;
  // The sixty seconds cover all four replies together, not each one. An error event ends the test
  // at once and prints its data.
  for (const auto& e : stream.rest(60s)) {
    ASSERT_NE(e.name, "error") << json::serialize(e.data);
    if (e.name == "content") ++pieces[text_of(e.data, "member_id")];
    if (e.name == "member_done") {
      EXPECT_FALSE(text_of(e.data, "full_content").empty());
      done.push_back(text_of(e.data, "member_id"));
    }
  }
  EXPECT_EQ(done, ids);
  // More than one piece per member shows that the reply was streamed and not sent whole. Looking
  // up a member without any content creates a zero, which fails as well.
  for (const auto& id : ids) EXPECT_GT(pieces[id], 1) << id << " was not streamed";
}

}  // namespace
