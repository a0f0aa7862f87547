// The live channel end to end: the handshake's session check, joins, ping,
// the fan-out of group writes and reactions, and the connection limits.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "harness.h"
#include "ws_client.h"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using orvanta::test::PlatformServer;
using orvanta::test::WsClient;

// The time starts at 08:00 and adds the minute number, so 75 gives 09:15, and a larger number
// gives a later time. The form holds up to 959, which is 23:59; the highest used here is 191,
// which gives 11:11.
json::object message(const std::string& id, int minute, const std::string& content = "你好") {
  char ts[40];
  std::snprintf(ts, sizeof ts, "2026-03-01T%02d:%02d:00.000Z", 8 + minute / 60, minute % 60);
  return {{"id", id},          {"senderId", "user"}, {"senderName", "我"},
          {"senderIcon", "👤"}, {"content", content}, {"timestamp", ts}};
}

json::object ping() { return {{"type", "ping"}}; }

class LiveTest : public ::testing::Test {
 protected:
  // A small queue limit, so that a slow reader is found after a few writes;
  // room for the many sign-ins of the session cases.
  static void SetUpTestSuite() {
    server = new PlatformServer({"--live-queue-limit", "1048576", "--auth-rate", "1000"});
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  static std::string target(const std::string& token) { return "/ws?token=" + token; }

  // ASSERT_EQ needs a function that returns void, so a wrong status is only recorded here and the
  // code goes on to read the id. The id comes as a JSON integer and is handed on as text, ready
  // for paths and join frames.
  static std::string create_group(const std::string& token, const std::string& name) {
    const auto r = server->client().post("/api/groups", json::object{{"name", name}}, token);
    EXPECT_EQ(r.status, 201u) << r.raw;
    return std::to_string(r.obj().at("id").as_int64());
  }

  // A connection that has sent join_group, and knows the server handled it.
  static std::unique_ptr<WsClient> joined(const std::string& token, const std::string& group,
                                          WsClient::Options options = {}) {
    // The round trip comes after the join on the same connection, so its answer shows that the
    // join has been dealt with. Without it, a write made right afterwards could be fanned out
    // before the window belongs to the group. A refused join passes here as well, because the
    // connection stays usable; the tests then look at what gets pushed.
    auto ws = std::make_unique<WsClient>(server->port(), target(token), options);
    ws->send(json::object{{"type", "join_group"}, {"group_id", group}});
    EXPECT_TRUE(ws->round_trip());
    return ws;
  }

  // PUT of the group's message list, naming the writer's connection when given.
  static unsigned write(const std::string& token, const std::string& group,
                        const json::array& messages, const std::string& connection_id = "") {
    // The request carries the list as given, and the connection id travels in the query, where it
    // tells the server which window to leave out of the push. Left empty, it is not sent at all,
    // and no window is left out.
    auto path = "/api/groups/" + group;
    if (!connection_id.empty()) path += "?connection_id=" + connection_id;
    return server->client().put(path, json::object{{"messages", messages}}, token).status;
  }

  static PlatformServer* server;
};

PlatformServer* LiveTest::server = nullptr;

TEST_F(LiveTest, HandshakeNeedsAValidSession) {
  const auto token = server->sign_in("13900000301");
  struct Case {
    std::string name, target;
    unsigned status;
    std::string host;
  };
  const Case cases[] = {
      {"no token", "/ws", 401, ""},
      {"empty token", "/ws?token=", 401, ""},
      {"unknown token", "/ws?token=" + std::string(64, 'a'), 401, ""},
      {"malformed escape", "/ws?token=%zz", 400, ""},
      {"malformed escape beside a valid token", target(token) + "&x=%4", 400, ""},
      {"valid token", target(token), 101, ""},
      {"valid token, then another", target(token) + "&token=other", 101, ""},
      {"valid token, localhost", target(token), 101, "localhost"},
      // A page of another site whose name was rebound to this machine.
      {"valid token, foreign host", target(token), 421, "evil.example:8731"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(WsClient::handshake_status(server->port(), k.target, k.host), k.status) << k.name;
  }
  server->set_clock_offset(8 * 86400);  // past the session's lifetime
  EXPECT_EQ(WsClient::handshake_status(server->port(), target(token)), 401u) << "expired token";
  server->set_clock_offset(0);
}

TEST_F(LiveTest, PingIsAnsweredAndOtherFramesIgnored) {
  WsClient ws(server->port(), target(server->sign_in("13900000302")));
  EXPECT_EQ(ws.connection_id().size(), 32u);
  // The rows go from the outside in: text that is not JSON, JSON that is not an object, a type
  // that is not text, an unknown type, and then joins whose group id is missing, not a number or
  // negative.
  const char* ignored[] = {"not json",
                           "[1,2]",
                           R"({"type":42})",
                           R"({"type":"dance"})",
                           R"({"type":"join_group"})",
                           R"({"type":"join_group","group_id":"abc"})",
                           R"({"type":"join_group","group_id":"-1"})"};
  // Each bad frame is followed by a ping on the same connection, so a pong shows that the frame
  // neither closed the connection nor stopped later frames from being handled. The comparison
  // takes the whole object, so an extra field in the pong would fail too.
  for (const char* text : ignored) {
    ASSERT_TRUE(ws.send_text(text)) << text;
    ASSERT_TRUE(ws.send(ping())) << text;
    const auto pong = ws.next("pong");
    ASSERT_TRUE(pong) << text;
    EXPECT_EQ(*pong, (json::object{{"type", "pong"}}));
  }
}

TEST_F(LiveTest, GroupWritesReachTheOtherWindowsOfTheGroupOnly) {
  const auto owner = server->sign_in("13900000303");
  const auto other = server->sign_in("13900000304");
  const auto group = create_group(owner, "实时群");
  const auto second = create_group(owner, "另一个群");
  auto writer = joined(owner, group);
  auto reader = joined(owner, group);
  auto stranger = joined(other, group);  // not their group: the join is refused
  auto elsewhere = joined(owner, second);
  // Absence is checked without a long wait: the round trip gives a push already under way time to
  // arrive ahead of the answer, and the 0 ms look then takes only what is there. It looks for
  // new_message alone, so updates need checks of their own.
  const auto quiet = [](WsClient& ws) {
    EXPECT_TRUE(ws.round_trip());
    return !ws.next("new_message", 0ms);
  };

  const auto m1 = message("m1", 1);
  ASSERT_EQ(write(owner, group, {m1}, writer->connection_id()), 200u);
  const auto got = reader->next("new_message");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at("data"), (json::object{{"message", m1}}));
  EXPECT_TRUE(quiet(*writer)) << "the writer got its own message back";
  EXPECT_TRUE(quiet(*stranger)) << "a foreign join was honoured";
  EXPECT_TRUE(quiet(*elsewhere));

  // The other window writes the list it now holds: nothing is new.
  ASSERT_EQ(write(owner, group, {m1}, reader->connection_id()), 200u);
  // The write names the reader's connection, which would hide a wrong push from the reader. The
  // writer is not left out, so its silence is what shows that a known, unchanged message is not
  // announced again.
  EXPECT_TRUE(quiet(*writer));
  EXPECT_TRUE(quiet(*reader));

  // A write that names no connection reaches every window of the group.
  const auto m2 = message("m2", 2);
  ASSERT_EQ(write(owner, group, {m1, m2}), 200u);
  for (auto* ws : {writer.get(), reader.get()}) {
    const auto m = ws->next("new_message");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->at("data").at("message").at("id"), "m2");
    EXPECT_TRUE(quiet(*ws)) << "only the new message is pushed";
  }

  // A known message with new text (a reply that began as a placeholder) is
  // pushed as an update; the same text again is not.
  auto m2_done = m2;
  // The id and the timestamp stay those of m2, so the server can match the stored message and sees
  // a change in the text only.
  m2_done["content"] = "完整的回答";
  ASSERT_EQ(write(owner, group, {m1, m2_done}, writer->connection_id()), 200u);
  const auto updated = reader->next("message_updated");
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->at("data"), (json::object{{"message", m2_done}}));
  EXPECT_TRUE(quiet(*reader)) << "an update was pushed as a new message";
  EXPECT_FALSE(writer->next("message_updated", 0ms)) << "the writer got its own update back";
  // No connection is named, so the reader cannot be silent merely because it was left out as the
  // writer. The next line waits 200 ms since no round trip comes before it.
  ASSERT_EQ(write(owner, group, {m1, m2_done}), 200u);
  EXPECT_FALSE(reader->next("message_updated", 200ms)) << "an unchanged message was pushed";

  // Joining another group leaves this one.
  reader->send(json::object{{"type", "join_group"}, {"group_id", second}});
  ASSERT_TRUE(reader->round_trip());
  ASSERT_EQ(write(owner, group, {m1, m2_done, message("m3", 3)}), 200u);
  // The writer is still in the group, so its copy of m3 shows that the push did go out. Only then
  // does the reader's silence mean that it has left.
  ASSERT_TRUE(writer->next("new_message"));
  EXPECT_TRUE(quiet(*reader));

  // Six writes were made, repeating m1 and m2 many times, yet three messages are stored: a
  // repeated id replaces its row instead of adding one.
  const auto stored = server->client().get("/api/groups/" + group + "/messages", owner);
  EXPECT_EQ(stored.obj().at("messages").as_array().size(), 3u);
}

TEST_F(LiveTest, FramesAboveOneMegabyteCloseTheConnection) {
  const auto token = server->sign_in("13900000305");
  struct Case {
    std::size_t size;
    bool stays_open;
  };
  // The limit is inclusive: 1048576 bytes are accepted and, not being JSON, ignored, while one
  // byte more ends the connection with 1009, the WebSocket close code for a message that is too
  // big.
  const Case cases[] = {{1024 * 1024, true}, {1024 * 1024 + 1, false}};
  for (const auto& k : cases) {
    WsClient ws(server->port(), target(token));
    ws.send_text(std::string(k.size, 'x'));  // may fail half-way when the server closes
    if (k.stays_open) {
      EXPECT_TRUE(ws.round_trip()) << k.size;
    } else {
      EXPECT_EQ(ws.wait_closed(10s), 1009) << k.size;
    }
  }
}

TEST_F(LiveTest, ASlowReaderIsDroppedWithoutHoldingUpOthers) {
  const auto owner = server->sign_in("13900000306");
  const auto group = create_group(owner, "大消息");
  // A small receive buffer leaves little room on the client's side, so data backs up to the
  // server's queue soon after reading stops. The pause comes after the join, which needs its
  // answer read.
  auto slow = joined(owner, group, {.receive_buffer = 4096});
  auto fast = joined(owner, group);
  slow->pause();

  // 12 MB pushed to each, in writes of 512 KB that the fast reader takes in
  // before the next: far more than the socket buffers and the 1 MB queue.
  const std::string big(64 * 1024, 'x');
  // The counter runs on across the writes, giving ids big0 to big191. Every message is therefore
  // new and has to be pushed, although each write lists just eight of them.
  int n = 0;
  for (int write_no = 0; write_no < 24; ++write_no) {
    json::array list;  // a window of the newest messages: older ones stay stored
    for (int i = 0; i < 8; ++i, ++n) {
      list.push_back(message("big" + std::to_string(n), n, big));
    }
    ASSERT_EQ(write(owner, group, list), 200u);
    // Taking in all eight before the next write keeps the fast reader's backlog near 512 KB at
    // most, under the 1048576 byte limit. Without this wait it could be dropped for being slow as
    // well.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(fast->next("new_message", 10s)) << write_no;
  }
  EXPECT_TRUE(fast->round_trip());

  // A paused client does not read, so it would not notice the close. Once resumed it works through
  // what was buffered and then meets the end; which close code it sees, if any, does not matter
  // here.
  slow->resume();
  EXPECT_TRUE(slow->wait_closed(20s).has_value()) << "the slow reader was never dropped";
  EXPECT_TRUE(fast->round_trip());
}

TEST_F(LiveTest, ReactionsToggleAndReachTheGroup) {
  const auto owner = server->sign_in("13900000307");
  const auto other = server->sign_in("13900000308");
  const auto group = create_group(owner, "表情");
  // The message is stored before the window joins, so the window starts with no pushes waiting.
  ASSERT_EQ(write(owner, group, {message("r1", 1)}), 200u);
  auto window = joined(owner, group);
  const auto path = "/api/chat/groups/" + group + "/messages/r1/reactions";
  const auto reaction = [](const char* type, const char* emoji) {
    return json::object{{"type", type}, {"emoji", emoji}, {"count", 1}};
  };
  struct Step {
    const char* type;
    json::array reactions;
  };
  // Each row is the full list expected after that press, and the state carries over: thumbsUp,
  // then both, then heart alone, then nothing. The rows must stay in this order.
  const Step steps[] = {
      {"thumbsUp", {reaction("thumbsUp", "👍")}},
      {"heart", {reaction("thumbsUp", "👍"), reaction("heart", "❤️")}},
      {"thumbsUp", {reaction("heart", "❤️")}},  // the second press withdraws it
      {"heart", {}},
  };
  // The same list is checked in three places: the answer to the request, the push to the window
  // and the message as read back. The request names no connection, so the user's own window gets
  // the push as well.
  for (const auto& s : steps) {
    const auto r = server->client().post(path, json::object{{"reaction_type", s.type}}, owner);
    ASSERT_EQ(r.status, 200u) << s.type << r.raw;
    EXPECT_EQ(r.obj().at("reactions"), s.reactions) << s.type;
    const auto push = window->next("reaction_update");
    ASSERT_TRUE(push) << s.type;
    EXPECT_EQ(push->at("data"), (json::object{{"message_id", "r1"}, {"reactions", s.reactions}}));
    const auto g = server->client().get("/api/groups/" + group, owner);
    EXPECT_EQ(g.obj().at("messages").at(0).at("reactions"), s.reactions) << s.type;
  }

  struct Case {
    std::string name, path, token, body;
    unsigned status;
  };
  // The path, token and body are each varied against a request that would otherwise work. Another
  // user's group gives 404, the same as a message that does not exist.
  const Case cases[] = {
      {"another user's group", path, other, R"({"reaction_type":"thumbsUp"})", 404},
      {"key outside the table", path, owner, R"({"reaction_type":"like"})", 400},
      {"key missing", path, owner, "{}", 400},
      {"key not text", path, owner, R"({"reaction_type":1})", 400},
      {"unknown message", "/api/chat/groups/" + group + "/messages/nope/reactions", owner,
       R"({"reaction_type":"thumbsUp"})", 404},
      {"group id not a number", "/api/chat/groups/abc/messages/r1/reactions", owner,
       R"({"reaction_type":"thumbsUp"})", 404},
      {"no token", path, "", R"({"reaction_type":"thumbsUp"})", 401},
  };
  for (const auto& k : cases) {
    const auto r = server->client().request("POST", k.path, k.body, k.token);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_FALSE(r.detail().empty()) << k.name;
  }
  // The round trip lets a push caused by one of the refused requests arrive before the 0 ms look,
  // which then covers the whole table at once.
  EXPECT_TRUE(window->round_trip());
  EXPECT_FALSE(window->next("reaction_update", 0ms)) << "a refused reaction was pushed";
}

// What ends a session, or narrows what its role may read, reaches the live
// channel: the connections concerned close with a code and a reason at once
// and take no further push; the account's other connections close only when
// their own session ended too.
TEST_F(LiveTest, EndedSessionsAndNarrowedRolesCloseTheirConnections) {
  const auto admin = server->admin_token();
  const auto c = server->client();
  const auto permission_ids = [&](std::initializer_list<std::string_view> codes) {
    json::array out;
    const auto all = c.get("/api/permissions/permissions", admin);
    for (const auto& p : all.arr()) {
      for (const auto code : codes)
        if (p.at("code").as_string() == code) out.push_back(p.at("id"));
    }
    return out;
  };
  const auto reader_role = [&](const std::string& name) {
    const auto r =
        c.post("/api/permissions/roles",
               json::object{{"name", name},
                            {"display_name", name},
                            {"permission_ids", permission_ids({"groups.read", "groups.write"})}},
               admin);
    EXPECT_EQ(r.status, 201u) << r.raw;
    return "/api/permissions/roles/" + std::to_string(r.obj().at("id").as_int64());
  };
  std::int64_t guest_role = 0;
  const auto roles = c.get("/api/permissions/roles", admin);
  for (const auto& r : roles.arr())
    if (r.at("name") == "guest") guest_role = r.at("id").as_int64();

  struct Account {
    std::string path;  // /api/users/{id}
    std::int64_t id = 0;
    std::string token, other_token;  // two sessions of the account
    std::string role_path;           // its own role
  };
  struct Case {
    const char* name;
    std::function<unsigned(const Account&)> act;  // answers the status of the change
    int code;                                     // 0: the connection stays
    bool other_session_closes;
  };
  const auto put = [&](const Account& a, json::object body) {
    return c.put(a.path, body, admin).status;
  };
  const auto narrow_role = [&](const Account& a, std::initializer_list<std::string_view> codes) {
    return c.put(a.role_path, json::object{{"permission_ids", permission_ids(codes)}}, admin)
        .status;
  };
  const Case cases[] = {
      {"sign-out", [&](const Account& a) { return c.post("/api/auth/logout", {}, a.token).status; },
       4401, false},
      {"account disabled",
       [&](const Account& a) {
         return put(a, {{"is_active", false}});
       },
       4401, true},
      {"account deleted", [&](const Account& a) { return c.del(a.path, admin).status; }, 4401,
       true},
      {"new password",
       [&](const Account& a) {
         return put(a, {{"password", "another-pw"}});
       },
       4401, true},
      {"new role",
       [&](const Account& a) {
         return put(a, {{"role", "guest"}});
       },
       4401, true},
      {"new role by the role route",
       [&](const Account& a) {
         return c
             .post("/api/permissions/users/" + std::to_string(a.id) + "/role",
                   json::object{{"role_id", guest_role}}, admin)
             .status;
       },
       4401, true},
      {"role no longer reads groups",
       [&](const Account& a) { return narrow_role(a, {"groups.write"}); }, 4403, true},
      {"role keeps reading groups",
       [&](const Account& a) {
         return narrow_role(a, {"groups.read", "groups.write", "files.read"});
       },
       0, false},
      {"nickname changed",
       [&](const Account& a) {
         return put(a, {{"nickname", "新昵称"}});
       },
       0, false},
  };
  int n = 0;
  for (const auto& k : cases) {
    Account a;
    const auto username = "live" + std::to_string(++n);
    const auto role = "live_reader_" + std::to_string(n);
    a.role_path = reader_role(role);
    const auto created = c.post(
        "/api/users",
        json::object{{"username", username}, {"password", "secret-pw"}, {"role", role}}, admin);
    ASSERT_EQ(created.status, 201u) << k.name << created.raw;
    a.id = created.obj().at("id").as_int64();
    a.path = "/api/users/" + std::to_string(a.id);
    const auto login = [&] {
      const auto r = c.post("/api/auth/login",
                            json::object{{"username", username}, {"password", "secret-pw"}});
      EXPECT_EQ(r.status, 200u) << k.name << r.raw;
      return std::string(r.obj().at("access_token").as_string());
    };
    a.token = login();
    a.other_token = login();
    const auto group = create_group(a.token, "会话群");
    auto ws = joined(a.token, group);
    auto other = joined(a.other_token, group);

    ASSERT_EQ(k.act(a), 200u) << k.name;
    if (!k.code) {
      ASSERT_EQ(write(a.token, group, {message("kept", 1)}), 200u) << k.name;
      EXPECT_TRUE(ws->next("new_message")) << k.name;
      EXPECT_FALSE(ws->wait_closed(0ms)) << k.name;
      continue;
    }
    EXPECT_EQ(ws->wait_closed(5s), k.code) << k.name;
    EXPECT_FALSE(ws->close_reason().empty()) << k.name;
    if (k.other_session_closes) {
      EXPECT_EQ(other->wait_closed(5s), k.code) << k.name;
      continue;
    }
    // The session still signed in writes: only its own connection hears of it.
    ASSERT_EQ(write(a.other_token, group, {message("after", 2)}), 200u) << k.name;
    EXPECT_TRUE(other->next("new_message")) << k.name;
    EXPECT_FALSE(ws->next("new_message", 200ms)) << k.name;
    EXPECT_FALSE(other->wait_closed(0ms)) << k.name;
    // The ended session cannot come back on the channel either.
    EXPECT_EQ(WsClient::handshake_status(server->port(), target(a.token)), 401u) << k.name;
  }
}

TEST(LiveIdleTest, ASilentConnectionIsClosed) {
  PlatformServer server({"--live-idle-timeout", "2"});
  const auto target = "/ws?token=" + server.sign_in("13900000309");
  WsClient silent(server.port(), target);
  WsClient talking(server.port(), target);
  // Eight rounds of 400 ms last about 3.2 seconds, longer than the 2 second limit, while the
  // talking connection is never silent for much more than 0.4 seconds. Activity alone separates
  // the two connections.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(talking.round_trip()) << i;
    std::this_thread::sleep_for(400ms);
  }
  EXPECT_EQ(silent.wait_closed(5s), 1001);
  EXPECT_FALSE(talking.wait_closed(0ms));
}

// Asks until the answer is no longer `refused` (a freed place is noticed by
// the server shortly after the client lets go); returns the last answer.
unsigned once_freed(unsigned refused, const std::function<unsigned()>& ask) {
  // Starting with the refused value makes the loop ask at least once. If nothing changes within 10
  // seconds, that same value is returned and the caller's comparison fails.
  unsigned status = refused;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       status == refused && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms))
    status = ask();
  return status;
}

TEST(LiveLimitsTest, EachUserHasACapWhileOthersStillConnect) {
  PlatformServer server;
  const auto mine = "/ws?token=" + server.sign_in("13900000310");
  const auto theirs = "/ws?token=" + server.sign_in("13900000311");
  std::vector<std::unique_ptr<WsClient>> held;
  // The 32 connections fill one user's share and must stay in the vector, since destroying a
  // client gives its place back. The next handshake is the 33rd and gets 429, while another user
  // still connects.
  for (int i = 0; i < 32; ++i) held.push_back(std::make_unique<WsClient>(server.port(), mine));
  EXPECT_EQ(WsClient::handshake_status(server.port(), mine), 429u);
  WsClient other(server.port(), theirs);
  EXPECT_TRUE(other.round_trip());
  // A place comes back when a connection ends.
  held.pop_back();
  EXPECT_EQ(once_freed(429, [&] { return WsClient::handshake_status(server.port(), mine); }), 101u);
}

TEST(LiveLimitsTest, LiveConnectionsCountAmongTheServersConnections) {
  // All three places may be taken before sign-in: the sign-in's own
  // connections follow each other faster than the server sees them close.
  PlatformServer server(
      {"--max-connections", "3", "--anonymous-connections", "3", "--anonymous-per-address", "3"});
  const auto target = "/ws?token=" + server.sign_in("13900000312");
  std::vector<std::unique_ptr<WsClient>> held;
  for (int i = 0; i < 3; ++i) {
    // The sign-in's own connections may take a moment to be let go.
    for (auto until = std::chrono::steady_clock::now() + 10s; held.size() == std::size_t(i);) {
      try {
        held.push_back(std::make_unique<WsClient>(server.port(), target));
      } catch (const std::exception&) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "connection " << i;
        std::this_thread::sleep_for(50ms);
      }
    }
  }
  const auto refused = server.client().get("/api/auth/me");
  EXPECT_EQ(refused.status, 503u) << refused.raw;
  EXPECT_EQ(WsClient::handshake_status(server.port(), target), 503u);
  held.pop_back();
  EXPECT_EQ(once_freed(503, [&] { return server.client().get("/api/auth/me").status; }), 401u);
}

}  // namespace
