// GET /api/search over a running server: what a user finds, what they never
// find, the short-query scan, paging and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "harness.h"

namespace orvanta::test {
namespace {

std::string url_encoded(std::string_view text) {
  std::string out;
  // The bytes are taken as unsigned because std::isalnum is undefined for negative values, which
  // the bytes of Chinese text would be where char is signed. Each such byte is escaped by itself:
  // 字 becomes %E5%AD%97.
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      // Room for the percent sign, two hex digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

// The minute counts from midnight of one fixed day and decides the order of results, newest first:
// 403 becomes 06:43. It has to stay below 1440, or the hour passes 23.
json::object message(const std::string& id, const std::string& content, int minute,
                     const std::string& sender = "研究员") {
  char ts[40];
  std::snprintf(ts, sizeof ts, "2026-03-01T%02d:%02d:00.000Z", minute / 60, minute % 60);
  return {{"id", id},
          {"senderId", "m1"},
          {"senderName", sender},
          {"content", content},
          {"timestamp", ts}};
}

// One server serves the whole suite, so records of earlier tests are still there when a later one
// runs. Tests stay apart by signing in with phone numbers no other test here uses; sharing a
// number could break the exact lists of ids they expect.
class SearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new PlatformServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  static std::int64_t create_group(const std::string& token, const std::string& name,
                                   const json::array& messages = {}) {
    const auto c = server->client();
    const auto r = c.post("/api/groups", json::object{{"name", name}}, token);
    // EXPECT and not ASSERT, since the fatal form only compiles in functions that return void. The
    // same holds for found().
    EXPECT_EQ(r.status, 201u) << r.raw;
    const auto id = r.obj().at("id").as_int64();
    if (!messages.empty()) write(token, id, messages);
    return id;
  }
  static void write(const std::string& token, std::int64_t group, const json::array& messages) {
    const auto r = server->client().put("/api/groups/" + std::to_string(group),
                                        json::object{{"messages", messages}}, token);
    EXPECT_EQ(r.status, 200u) << r.raw;
  }
  // Only q is encoded. The extra part is appended as it is, so it must start with & and hold
  // values that are already encoded.
  static HttpResult search(const std::string& token, const std::string& q,
                           const std::string& extra = "") {
    return server->client().get("/api/search?q=" + url_encoded(q) + extra, token);
  }
  // The ids of a search's items: message_id, else the kind and its main id.
  static std::vector<std::string> found(const std::string& token, const std::string& q,
                                        const std::string& extra = "") {
    const auto r = search(token, q, extra);
    EXPECT_EQ(r.status, 200u) << r.raw;
    std::vector<std::string> out;
    // A refused search returns no ids, but the EXPECT above has already failed the test, so a
    // caller that expects an empty list cannot pass by mistake.
    if (r.status != 200) return out;
    for (const auto& v : r.obj().at("items").as_array()) {
      const auto& item = v.as_object();
      if (const auto* id = item.if_contains("message_id"); id && id->is_string()) {
        out.emplace_back(id->as_string());
      } else {
        // Items whose message_id is absent, null or not a string are named by kind and title, as
        // in "deliverable:需求文档".
        out.push_back(std::string(item.at("kind").as_string()) + ":" +
                      item.at("title").as_string().c_str());
      }
    }
    return out;
  }

  static PlatformServer* server;
};

PlatformServer* SearchTest::server = nullptr;

// Filler in Chinese, English and both, with the phrase's characters nearby
// but never in a row.
json::array filler(const std::string& prefix, int count, int first_minute) {
  // Some texts hold 人工 and 智能 apart, and the last holds 工智能, three of the phrase's four characters
  // in a row. A search that only checks for pieces of the phrase would return these. The modulo
  // below must equal the number of texts.
  const char* texts[] = {"今天的人工成本和智能设备报价都整理好了",
                         "The release notes mention the new scheduler",
                         "智能体会议改到下午，人工审核照常", "Mixed 文本 with 人工 and 智能 apart",
                         "请把工智能力评估表发给我"};
  json::array out;
  for (int i = 0; i < count; ++i) {
    out.push_back(message(prefix + std::to_string(i), texts[i % 5], first_minute + i));
  }
  return out;
}

TEST_F(SearchTest, FindsAPhraseInsideWordsOnlyInTheCallersLiveRecords) {
  const auto alice = server->sign_in("13900000401");
  const auto bob = server->sign_in("13900000402");
  // The filler takes minutes 0 to 299 and the hits 400 to 402, so the hits are the newest and come
  // back as hit-3, hit-2, hit-1. In each hit the phrase touches other characters with no space
  // between, so matching by whole words would miss it.
  auto mine = filler("f", 300, 0);
  mine.push_back(message("hit-1", "我们的新人工智能体系上线了", 400));
  mine.push_back(message("hit-2", "research on人工智能safety", 401));
  mine.push_back(message("hit-3", "反人工智能化的讨论", 402));
  const auto team = create_group(alice, "研发群", mine);
  // Another user's identical message, and one of Alice's in a group she deletes.
  create_group(bob, "别人的群", json::array{message("bob-1", "我们的新人工智能体系上线了", 403)});
  const auto doomed =
      create_group(alice, "临时群", json::array{message("gone-1", "人工智能临时讨论", 404)});
  ASSERT_EQ(server->client().del("/api/groups/" + std::to_string(doomed), alice).status, 200u);

  EXPECT_EQ(found(alice, "人工智能"), (std::vector<std::string>{"hit-3", "hit-2", "hit-1"}));
  EXPECT_EQ(found(bob, "人工智能"), std::vector<std::string>{"bob-1"});
  EXPECT_EQ(found(alice, "人工智能", "&group_id=" + std::to_string(team)).size(), 3u);

  // With a limit of 1 the only item is hit-3, and the two older hits left over are why next_before
  // must be a string. The match {1, 4} skips the one character 反 and covers the four of the
  // phrase.
  const auto r = search(alice, "人工智能", "&limit=1");
  ASSERT_EQ(r.status, 200u);
  const auto& item = r.obj().at("items").as_array().at(0).as_object();
  EXPECT_EQ(item.at("kind"), "group_message");
  EXPECT_EQ(item.at("group_id"), team);
  EXPECT_EQ(item.at("title"), "研发群");
  EXPECT_EQ(item.at("sender"), "研究员");
  EXPECT_EQ(item.at("snippet"), "反人工智能化的讨论");
  EXPECT_EQ(item.at("matches"), (json::array{json::array{1, 4}}));
  EXPECT_TRUE(r.obj().at("next_before").is_string());
}

TEST_F(SearchTest, AMessageALaterWriteRemovedIsNotFound) {
  const auto token = server->sign_in("13900000403");
  const auto c = server->client();
  const auto made = c.post("/api/instances", json::object{{"name", "助手"}}, token);
  ASSERT_EQ(made.status, 201u) << made.raw;
  const auto path = "/api/instances/" + std::to_string(made.obj().at("id").as_int64());
  const auto entry = [](const char* content, const char* ts) {
    return json::object{{"role", "assistant"}, {"content", content}, {"timestamp", ts}};
  };
  ASSERT_EQ(c.put(path,
                  json::object{
                      {"messages", json::array{entry("草稿：量子纠缠实验", "2026-01-01T10:00:00Z"),
                                               entry("第二条", "2026-01-01T10:01:00Z")}}},
                  token)
                .status,
            200u);
  // Checked before the second write, so that the empty result after it proves a removal and not a
  // message that was never indexed.
  ASSERT_EQ(found(token, "量子纠缠").size(), 1u);
  // The instance's log is replaced from the window's oldest message on.
  ASSERT_EQ(c.put(path,
                  json::object{
                      {"messages", json::array{entry("定稿：实验结论", "2026-01-01T10:00:00Z")}}},
                  token)
                .status,
            200u);
  EXPECT_TRUE(found(token, "量子纠缠").empty());
  // The new message takes the place of the old one at the same time. Its entry names no sender,
  // and the item shows the instance's name instead; it was written to the instance directly, so
  // there is no session id.
  const auto r = search(token, "实验结论");
  ASSERT_EQ(r.status, 200u);
  const auto& item = r.obj().at("items").as_array().at(0).as_object();
  EXPECT_EQ(item.at("kind"), "instance_message");
  EXPECT_EQ(item.at("title"), "助手");
  EXPECT_EQ(item.at("sender"), "助手");
  EXPECT_TRUE(item.at("session_id").is_null());
  EXPECT_EQ(item.at("timestamp"), "2026-01-01T10:00:00Z");
}

TEST_F(SearchTest, EveryKindIsFoundWithTheIdsThatOpenIt) {
  const auto token = server->sign_in("13900000404");
  const auto c = server->client();
  const auto group = create_group(token, "蓝鲸项目组");
  const auto inst = c.post("/api/instances", json::object{{"name", "写作助手"}}, token);
  ASSERT_EQ(inst.status, 201u) << inst.raw;
  const auto instance = inst.obj().at("id").as_int64();
  const auto session = c.post(
      "/api/chat-sessions", json::object{{"instance_id", instance}, {"title", "蓝鲸周报"}}, token);
  ASSERT_EQ(session.status, 201u) << session.raw;
  const auto session_id = session.obj().at("id").as_int64();
  const auto said =
      c.post("/api/chat-sessions/" + std::to_string(session_id) + "/messages",
             json::object{{"role", "user"}, {"content", "帮我写蓝鲸项目的总结"}}, token);
  ASSERT_EQ(said.status, 200u) << said.raw;
  // The row goes straight into the database, past the API, and must still be found, by the
  // two-character query and by the longer one further down. Its title lacks 蓝鲸, so the match comes
  // from the content.
  sql_exec(server->data_dir(),
           "INSERT INTO workflow_deliverables (group_id, stage_id, code, type, format, title, "
           "content, created_at) VALUES (" +
               std::to_string(group) +
               ", 's1', 'D1', 'document', 'markdown', '需求文档', '# 蓝鲸项目需求', "
               "'2026-02-01T00:00:00.000Z')");

  const auto r = search(token, "蓝鲸");  // two characters: the scan
  ASSERT_EQ(r.status, 200u) << r.raw;
  // emplace keeps the first item of a kind and drops later ones, so the size check proves that
  // four kinds came back, not that each came once. It also guards the lookups below, where
  // operator[] would add an empty object for a missing kind.
  std::map<std::string, json::object> by_kind;
  for (const auto& v : r.obj().at("items").as_array())
    by_kind.emplace(v.at("kind").as_string(), v.as_object());
  ASSERT_EQ(by_kind.size(), 4u) << r.raw;
  EXPECT_EQ(by_kind["group"].at("group_id"), group);
  EXPECT_EQ(by_kind["deliverable"].at("group_id"), group);
  EXPECT_EQ(by_kind["deliverable"].at("title"), "需求文档");
  EXPECT_TRUE(by_kind["deliverable"].at("deliverable_id").is_int64());
  EXPECT_EQ(by_kind["session"].at("session_id"), session_id);
  EXPECT_EQ(by_kind["session"].at("instance_id"), instance);
  // A message with the role user has no sender name, unlike the assistant's message in the test
  // before, which carries the instance's name.
  const auto& said_item = by_kind["instance_message"];
  EXPECT_EQ(said_item.at("session_id"), session_id);
  EXPECT_EQ(said_item.at("message_id"), said.obj().at("id"));
  EXPECT_TRUE(said_item.at("sender").is_null());

  EXPECT_EQ(found(token, "蓝鲸", "&kind=deliverable"),
            std::vector<std::string>{"deliverable:需求文档"});
  // Renamed and deleted records are found as they are now.
  ASSERT_EQ(
      c.put("/api/groups/" + std::to_string(group), json::object{{"name", "白鲸项目组"}}, token)
          .status,
      200u);
  ASSERT_EQ(c.del("/api/chat-sessions/" + std::to_string(session_id), token).status, 200u);
  // The old name is gone from the group and the message went with its session, which leaves the
  // deliverable as the only match.
  EXPECT_EQ(found(token, "蓝鲸项目"), std::vector<std::string>{"deliverable:需求文档"});
  EXPECT_EQ(found(token, "白鲸项目组"), std::vector<std::string>{"group:白鲸项目组"});
}

TEST_F(SearchTest, UserTextIsMatchedLiterally) {
  const auto token = server->sign_in("13900000405");
  // "any" and "und2" are decoys: if % or _ worked as a LIKE wildcard, "0%完成" would also find
  // 进度100X完成 and "_b" would also find axb. The raw string of "quo" needs its own delimiter q,
  // because its text contains )" and would end a plain one early.
  create_group(token, "符号群",
               json::array{message("pct", "进度100%完成", 1), message("any", "进度100X完成", 2),
                           message("und", "变量a_b已改", 3), message("und2", "变量axb已改", 4),
                           message("quo", R"q(he said "NEAR(a b)" OR c*)q", 5),
                           message("bs", R"(路径 C:\temp 下)", 6)});
  // The cases mix short and longer queries, so literal matching is checked for the scan as well as
  // for the index. Quotes, OR, NEAR and * must be read as text and not as query syntax. For "100"
  // both messages match, newest first.
  const struct {
    std::string q;
    std::vector<std::string> ids;
  } cases[] = {
      {"%完", {"pct"}},           {"0%完成", {"pct"}}, {"_b", {"und"}},         {"a_b已", {"und"}},
      {"\"NEAR(a b)\"", {"quo"}}, {"OR c*", {"quo"}},  {"NEAR(", {"quo"}},      {"\\t", {"bs"}},
      {"C:\\temp", {"bs"}},       {"\"", {"quo"}},     {"100", {"any", "pct"}},
  };
  for (const auto& k : cases) EXPECT_EQ(found(token, k.q), k.ids) << k.q;
}

TEST_F(SearchTest, PagesNewestFirstWithoutRepeats) {
  const auto token = server->sign_in("13900000406");
  json::array messages;
  for (const char* id : {"p0", "p1", "p2", "p3", "p4", "p5", "p6"})
    messages.push_back(message(id, std::string("周报模板") + id, id[1] - '0'));
  create_group(token, "分页群", messages);
  // The four-character query uses the index and the two-character one the scan; both must give the
  // same pages.
  for (const std::string q : {"周报模板", "周报"}) {
    std::vector<std::string> all;
    std::string before;
    // Seven messages at three a page take three requests, and the third returns a null cursor. The
    // cap of ten ends the loop if the cursor never becomes null; a repeated or skipped message
    // shows in the comparison below.
    for (int page = 0; page < 10; ++page) {
      const auto r = search(token, q, "&kind=group_message&limit=3" + before);
      ASSERT_EQ(r.status, 200u) << r.raw;
      for (const auto& v : r.obj().at("items").as_array())
        all.emplace_back(v.at("message_id").as_string());
      const auto& next = r.obj().at("next_before");
      if (next.is_null()) break;
      before = "&before=" + url_encoded(next.as_string());
    }
    EXPECT_EQ(all, (std::vector<std::string>{"p6", "p5", "p4", "p3", "p2", "p1", "p0"})) << q;
  }
}

TEST_F(SearchTest, RefusesBadQueries) {
  const auto token = server->sign_in("13900000407");
  const auto other = server->sign_in("13900000408");
  const auto theirs = create_group(other, "他人的群");
  std::string long_text;
  // 201 characters are 603 bytes in UTF-8, so this length and the 200 accepted at the end show
  // that the limit counts characters. The substr(3) there cuts off exactly one character.
  for (int i = 0; i < 201; ++i) long_text += "字";
  // Messages are compared word for word along with the status. Another user's group gets the
  // answer "群组不存在", so the reply does not reveal that it exists.
  const struct {
    std::string target;
    unsigned status;
    std::string detail;
  } cases[] = {
      {"/api/search", 400, "请输入要搜索的内容"},
      {"/api/search?q=%20%20", 400, "请输入要搜索的内容"},
      {"/api/search?q=" + url_encoded(long_text), 400, "搜索内容不能超过 200 个字符"},
      {"/api/search?q=abc&kind=files", 400, "不支持的搜索类型：files"},
      {"/api/search?q=abc&limit=0", 400, "查询参数 limit 需要 1 到 50 之间的整数"},
      {"/api/search?q=abc&limit=51", 400, "查询参数 limit 需要 1 到 50 之间的整数"},
      {"/api/search?q=abc&limit=x", 400, "查询参数 limit 必须是整数"},
      {"/api/search?q=abc&before=12", 400, "查询参数 before 不是有效的位置"},
      {"/api/search?q=abc&before=1%3Ax", 400, "查询参数 before 不是有效的位置"},
      {"/api/search?q=abc&group_id=" + std::to_string(theirs), 404, "群组不存在"},
  };
  for (const auto& k : cases) {
    const auto r = server->client().get(k.target, token);
    EXPECT_EQ(r.status, k.status) << k.target;
    EXPECT_EQ(r.detail(), k.detail) << k.target;
  }
  EXPECT_EQ(server->client().get("/api/search?q=abc").status, 401u);
  // 200 characters are fine.
  EXPECT_EQ(search(token, long_text.substr(3)).status, 200u);
}

TEST_F(SearchTest, ADeletedAccountLeavesNothingInTheIndex) {
  const auto admin = server->admin_token();
  const auto login = server->sign_in_result("13900000409");
  const auto token = std::string(login.at("access_token").as_string());
  const auto me = server->client().get("/api/auth/me", token);
  const auto user = me.obj().at("id").as_int64();
  create_group(token, "将被删除", json::array{message("x1", "离职交接清单", 1)});
  const auto owned = "SELECT count(*) FROM search_docs WHERE owner_id = " + std::to_string(user);
  // Makes sure the account had index rows to begin with; without this the zero after the deletion
  // would prove nothing.
  ASSERT_GT(sql_int(server->data_dir(), owned).value_or(0), 0);
  ASSERT_EQ(server->client().del("/api/users/" + std::to_string(user), admin).status, 200u);
  EXPECT_EQ(sql_int(server->data_dir(), owned), 0);
  // A text row shares its number with its row in search_docs, so one without a partner is left
  // over from a deletion. This looks at the whole shared index, not just at this user's rows.
  EXPECT_EQ(
      sql_int(server->data_dir(),
              "SELECT count(*) FROM search_text WHERE rowid NOT IN (SELECT id FROM search_docs)"),
      0);
}

TEST_F(SearchTest, AFoundMessageOpensInItsPlaceInTheHistory) {
  const auto token = server->sign_in("13900000410");
  json::array messages;
  // Message hN is sent at minute N, so ids, order and the times in the queries below can be read
  // off each other. Only h12 holds the searched phrase.
  for (int i = 0; i < 40; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "h%d", i);
    messages.push_back(message(id, i == 12 ? "关键决定：改用新架构" : "日常消息", i));
  }
  const auto group = create_group(token, "长历史群", messages);
  const auto hit = found(token, "关键决定");
  ASSERT_EQ(hit, std::vector<std::string>{"h12"});
  const auto path = "/api/groups/" + std::to_string(group) + "/messages?";
  const auto ids = [](const HttpResult& r) {
    std::vector<std::string> out;
    for (const auto& m : r.obj().at("messages").as_array())
      out.emplace_back(m.at("id").as_string());
    return out;
  };
  // An around window of 10 is five older messages, the hit and four newer: h7 to h16. Near the
  // start the newer side fills up, h0 to h9, but near the end the older side does not grow, which
  // leaves seven, h33 to h39. "after" excludes the given time, so 00:16 starts at h17. has_more
  // tells of older messages, has_newer of newer ones.
  const struct {
    std::string query;
    std::string first, last;
    std::size_t count;
    bool has_more, has_newer;
  } cases[] = {
      {"around=h12&limit=10", "h7", "h16", 10, true, true},
      {"around=h2&limit=10", "h0", "h9", 10, false, true},  // fewer older: more newer
      {"around=h38&limit=10", "h33", "h39", 7, true, false},
      {"around=h12&limit=1", "h12", "h12", 1, true, true},
      {"after=2026-03-01T00%3A16%3A00.000Z&limit=10", "h17", "h26", 10, true, true},
      {"after=2026-03-01T00%3A35%3A00.000Z", "h36", "h39", 4, true, false},
  };
  for (const auto& k : cases) {
    const auto r = server->client().get(path + k.query, token);
    ASSERT_EQ(r.status, 200u) << k.query << r.raw;
    const auto got = ids(r);
    // Must stop the test on a mismatch: front() and back() are undefined on an empty list.
    ASSERT_EQ(got.size(), k.count) << k.query;
    EXPECT_EQ(got.front(), k.first) << k.query;
    EXPECT_EQ(got.back(), k.last) << k.query;
    EXPECT_EQ(r.obj().at("has_more"), k.has_more) << k.query;
    EXPECT_EQ(r.obj().at("has_newer"), k.has_newer) << k.query;
  }
  const auto missing = server->client().get(path + "around=nope", token);
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.detail(), "消息不存在");
  const auto bad = server->client().get(path + "after=yesterday", token);
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.detail(), "查询参数 after 不是有效的时间");
  // Another user's group stays hidden however it is asked for.
  const auto other = server->sign_in("13900000411");
  // The same 404 as for an unknown message, although h12 exists in this group.
  EXPECT_EQ(server->client().get(path + "around=h12", other).status, 404u);
}

}  // namespace
}  // namespace orvanta::test
