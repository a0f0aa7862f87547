// Groups end to end: ownership, whole-array writes, bounded message writes
// that store a message id once, the history query and the export.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness.h"

namespace {

namespace json = boost::json;
using orvanta::test::PlatformServer;

// "2026-03-01T08:MM:SS.000Z" for the n-th minute, so that message n is older than n+1.
std::string minute(int n) {
  // Minutes carry over into hours: n = 75 gives 09:15 and n = 250 gives 12:10. Fields are
  // zero-padded, so text order equals time order. Up to n = 959 (23:59) the result stays a real
  // time of that day.
  char buf[40];
  std::snprintf(buf, sizeof buf, "2026-03-01T%02d:%02d:00.000Z", 8 + n / 60, n % 60);
  return buf;
}

// Builds message n with the id "m" + n and the time minute(n), so ids and times rise together. Odd
// numbers come from the user, even ones from member-1. Empty content is replaced by a numbered
// text, for example "消息 1", which later checks compare against.
json::object message(int n, const std::string& content = "") {
  std::string id = "m";
  id += std::to_string(n);
  return {{"id", id},
          {"senderId", n % 2 ? "user" : "member-1"},
          {"senderName", "产品经理"},
          {"content", content.empty() ? "消息 " + std::to_string(n) : content},
          {"timestamp", minute(n)},
          {"mentions",
           json::object{{"members", json::array{}}, {"roles", json::array{}}, {"all", false}}}};
}

// The upper end is excluded: messages(0, 250) yields m0 to m249.
json::array messages(int from, int to) {
  json::array out;
  for (int n = from; n < to; ++n) out.push_back(message(n));
  return out;
}

std::vector<std::string> ids(const json::value& list) {
  std::vector<std::string> out;
  for (const auto& m : list.as_array()) out.emplace_back(m.at("id").as_string());
  return out;
}

// One server serves the whole suite, so data from earlier tests is still there. Each test
// therefore signs in with a phone number of its own and takes its own client, since a restart in
// one test can change the port for the next.
class GroupsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new PlatformServer(); }
  // Deleting the server stops the child process, which also checks its exit status and removes the
  // data directory. A static pointer left undeleted would do neither.
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  std::int64_t create(const std::string& token, const std::string& name) {
    const auto r = server->client().post(
        "/api/groups", json::object{{"name", name}, {"description", ""}, {"chat_mode", "free"}},
        token);
    EXPECT_EQ(r.status, 201u) << r.raw;
    return r.obj().at("id").as_int64();
  }

  static PlatformServer* server;
};

PlatformServer* GroupsTest::server = nullptr;

// A stranger gets 404 rather than 403, the same answer as for a group that was deleted, so the
// status does not reveal that the id is in use.
TEST_F(GroupsTest, OtherUsersGet404AndMalformedInputChangesNothing) {
  const auto c = server->client();
  const auto owner = server->sign_in("13900000201");
  const auto other = server->sign_in("13900000202");
  const auto id = create(owner, "私有群");
  const auto path = "/api/groups/" + std::to_string(id);
  struct Case {
    std::string method, path, token;
    std::optional<std::string> body;
    unsigned status;
  };
  // The owner's token is used for the malformed requests so that they pass the ownership check and
  // fail on their content. An empty token sends no Authorization header at all, which gives the
  // 401 in the last case.
  const Case cases[] = {
      {"GET", path, other, std::nullopt, 404},
      {"PUT", path, other, R"({"name":"x"})", 404},
      {"DELETE", path, other, std::nullopt, 404},
      {"GET", path + "/messages", other, std::nullopt, 404},
      {"GET", path + "/export", other, std::nullopt, 404},
      {"GET", "/api/groups/..%2F1", owner, std::nullopt, 404},
      {"GET", "/api/groups/1'%20OR%20'1'='1", owner, std::nullopt, 404},
      {"PUT", path, owner, R"({"name":)", 400},
      {"PUT", path, owner, R"({"members":"all"})", 400},
      {"PUT", path, owner, R"({"chat_mode":"chaos"})", 400},
      {"PUT", path, owner, R"({"name":"  "})", 400},
      {"PUT", path, owner, R"({"messages":[{"id":"x","timestamp":"yesterday"}]})", 400},
      {"GET", path + "/messages?before=not-a-time", owner, std::nullopt, 400},
      {"GET", path + "/messages?limit=ten", owner, std::nullopt, 400},
      {"GET", path + "/export?format=pdf", owner, std::nullopt, 400},
      {"GET", path, "", std::nullopt, 401},
  };
  for (const auto& k : cases) {
    const auto r = c.request(k.method, k.path, k.body, k.token);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.path << " " << k.body.value_or("");
    EXPECT_FALSE(r.detail().empty()) << k.path;
  }
  // The refused PUTs tried to change both name and chat_mode, so these two fields show whether any
  // of them was applied.
  const auto g = c.get(path, owner);
  ASSERT_EQ(g.status, 200u);
  EXPECT_EQ(g.obj().at("name"), "私有群");
  EXPECT_EQ(g.obj().at("chat_mode"), "free");
  EXPECT_TRUE(c.get("/api/groups", other).arr().empty());
}

TEST_F(GroupsTest, ArraysAreReplacedWholeAndOtherFieldsKept) {
  const auto c = server->client();
  const auto token = server->sign_in("13900000203");
  const auto path = "/api/groups/" + std::to_string(create(token, "成员群"));
  json::array members{json::object{{"id", "a"}, {"roleName", "架构师"}, {"is_active", true}},
                      json::object{{"id", "b"}, {"roleName", "测试工程师"}}};
  ASSERT_EQ(c.put(path, json::object{{"members", members}}, token).status, 200u);
  json::array fewer{members[1]};
  // The second write leaves out member a. If arrays were merged by id, a would survive; the answer
  // must hold b alone, with the same fields as sent. The name is not in the body and must keep its
  // value.
  const auto r = c.put(path, json::object{{"members", fewer}, {"chat_mode", "turn-based"}}, token);
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(r.obj().at("members"), fewer);
  EXPECT_EQ(r.obj().at("chat_mode"), "turn-based");
  EXPECT_EQ(r.obj().at("name"), "成员群");
  EXPECT_EQ(r.obj().at("status"), "active");
  const auto del = c.del(path, token);
  EXPECT_EQ(del.status, 200u);
  EXPECT_TRUE(del.is_json());
  EXPECT_EQ(c.get(path, token).status, 404u);
}

TEST_F(GroupsTest, BoundedWritesKeepOlderHistory) {
  const auto c = server->client();
  const auto token = server->sign_in("13900000204");
  const auto path = "/api/groups/" + std::to_string(create(token, "长对话"));
  ASSERT_EQ(c.put(path, json::object{{"messages", messages(0, 250)}}, token).status, 200u);

  // The record carries the latest 200.
  const auto g = c.get(path, token);
  const auto& carried = g.obj().at("messages").as_array();
  // Of 250 messages the latest 200 are carried, so the first is number 250 - 200 = 50 and the last
  // is 249.
  ASSERT_EQ(carried.size(), 200u);
  EXPECT_EQ(carried.front().at("id"), "m50");
  EXPECT_EQ(carried.back().at("id"), "m249");

  // A client holding that window edits the last message and appends one.
  json::array window = carried;
  window.back().as_object()["content"] = "改过的";
  window.push_back(message(250));
  const auto w = c.put(path, json::object{{"messages", window}}, token);
  ASSERT_EQ(w.status, 200u);
  // The window now runs from m50 to m250, which is 201 messages. The answer to the write returns
  // all of them and is not cut back to 200.
  EXPECT_EQ(w.obj().at("messages").as_array().size(), 201u);

  // Nothing older than the window was lost, nothing is doubled.
  const auto all = c.get(path + "/messages?limit=500", token);
  const auto all_ids = ids(all.obj().at("messages"));
  // m0 to m49 were not in the written window and must be kept: 50 older ones plus the 201 written
  // make 251. The limit of 500 is well above that, so one page shows everything and has_more is
  // false. Ids start at m0, so index 249 is the edited m249.
  ASSERT_EQ(all_ids.size(), 251u);
  EXPECT_EQ(all_ids.front(), "m0");
  EXPECT_EQ(all.obj().at("messages").as_array()[249].at("content"), "改过的");
  EXPECT_FALSE(all.obj().at("has_more").as_bool());

  // Data survives a restart.
  server->restart();
  // Takes a new client because the restarted server may listen on another port than the one c was
  // made for.
  const auto after = server->client().get(path + "/messages?limit=500", token);
  ASSERT_EQ(after.status, 200u);
  EXPECT_EQ(ids(after.obj().at("messages")), all_ids);
}

TEST_F(GroupsTest, WritesStoreEachMessageIdOnce) {
  const auto c = server->client();
  const auto token = server->sign_in("13900000207");
  const auto path = "/api/groups/" + std::to_string(create(token, "两个窗口"));
  // Same id as the stored m1, but its time moves from minute 1 to minute 3, which places it after
  // m2.
  auto m1_later = message(1, "晚到的副本");
  m1_later["timestamp"] = minute(3);
  // The steps build on each other: each one writes to the group as the step before left it, so
  // their order matters. `stored` is the full list of ids expected afterwards, oldest first.
  struct Step {
    const char* name;
    json::array write;
    std::vector<std::string> stored;
    std::string m1_content;
  };
  // In the last step the window begins at m2, so the stored m0 and m1 are both older than it. m0
  // is kept as earlier history, but m1 also arrives in the window; the old copy has to give way,
  // or the id would appear twice. The result is m0, m2, m1 with the later content.
  const Step steps[] = {
      {"an id repeated in one write is stored once, as first given",
       {message(0), message(1), message(1, "重复")},
       {"m0", "m1"},
       "消息 1"},
      {"a second window writing the same list", {message(0), message(1)}, {"m0", "m1"}, "消息 1"},
      {"a window that starts after the stored copy carries it again",
       {message(2), m1_later},
       {"m0", "m2", "m1"},
       "晚到的副本"},
  };
  for (const auto& s : steps) {
    ASSERT_EQ(c.put(path, json::object{{"messages", s.write}}, token).status, 200u) << s.name;
    const auto all = c.get(path + "/messages?limit=500", token);
    // Comparing the whole id list catches a doubled, lost or misplaced message at once.
    EXPECT_EQ(ids(all.obj().at("messages")), s.stored) << s.name;
    for (const auto& m : all.obj().at("messages").as_array()) {
      if (m.at("id") == "m1") {
        EXPECT_EQ(m.at("content").as_string(), s.m1_content) << s.name;
      }
    }
  }
}

TEST_F(GroupsTest, HistoryPaging) {
  const auto c = server->client();
  const auto token = server->sign_in("13900000205");
  const auto path = "/api/groups/" + std::to_string(create(token, "分页"));
  ASSERT_EQ(c.put(path, json::object{{"messages", messages(0, 10)}}, token).status, 200u);
  struct Case {
    std::string query;
    std::vector<std::string> ids;
    bool has_more;
  };
  // A limit picks the newest matches but lists them oldest first: 3 of 10 gives m7, m8, m9.
  // `before` is exclusive, so 08:05 ends at m4, and 08:00 leaves out m0 too. has_more tells
  // whether older messages lie beyond the page. 16:05 at +08:00 is 08:05 UTC; its plus sign is
  // sent as %2B because a bare one means a space in form encoding.
  const Case cases[] = {
      {"", {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"}, false},
      {"?limit=3", {"m7", "m8", "m9"}, true},
      // before as the client sends it: form-encoded, colons as %3A
      {"?before=2026-03-01T08%3A05%3A00.000Z&limit=2", {"m3", "m4"}, true},
      {"?before=2026-03-01T08%3A02%3A00.000Z&limit=50", {"m0", "m1"}, false},
      {"?before=2026-03-01T08%3A00%3A00.000Z&limit=50", {}, false},
      // the same moment written with an offset
      {"?before=2026-03-01T16%3A05%3A00%2B08%3A00&limit=2", {"m3", "m4"}, true},
      // the messages are older than a week: the window is empty, older history remains
      {"?days=7&limit=100", {}, true},
  };
  for (const auto& k : cases) {
    const auto r = c.get(path + "/messages" + k.query, token);
    // Checked with ASSERT because an error answer has no messages to read below.
    ASSERT_EQ(r.status, 200u) << k.query << r.raw;
    EXPECT_EQ(ids(r.obj().at("messages")), k.ids) << k.query;
    EXPECT_EQ(r.obj().at("has_more").as_bool(), k.has_more) << k.query;
  }
}

TEST_F(GroupsTest, ExportNamesTheFile) {
  const auto c = server->client();
  const auto token = server->sign_in("13900000206");
  const auto id = create(token, "项目组");
  const auto path = "/api/groups/" + std::to_string(id);
  ASSERT_EQ(
      c.put(path, json::object{{"messages", json::array{message(1, "第一行\n第二行")}}}, token)
          .status,
      200u);
  struct Case {
    std::string query, ext, type;
  };
  const Case cases[] = {{"", "md", "text/markdown"},
                        {"?format=markdown", "md", "text/markdown"},
                        {"?format=json", "json", "application/json"}};
  for (const auto& k : cases) {
    const auto r = c.get(path + "/export" + k.query, token);
    ASSERT_EQ(r.status, 200u) << k.query;
    // rfind with position 0 is a prefix test, so parameters such as a charset may follow the type.
    EXPECT_EQ(r.header("content-type").rfind(k.type, 0), 0u) << k.query;
    const auto cd = r.header("content-disposition");
    const auto fallback = "chat_export_" + std::to_string(id) + "." + k.ext;
    // What the client takes: everything after "filename=", quotes removed.
    auto plain = cd.substr(cd.find("filename=") + 9);
    // The search skips "filename*=" because of its star, and 9 is the length of "filename=".
    // Everything up to the end of the header is compared, so the plain name must be the last
    // parameter. It is built from the id, which keeps it ASCII whatever the group is called.
    EXPECT_EQ(plain, "\"" + fallback + "\"") << cd;
    // The group's name, UTF-8 and percent-encoded (项目组_聊天记录).
    EXPECT_NE(cd.find("filename*=UTF-8''%E9%A1%B9%E7%9B%AE%E7%BB%84_"), std::string::npos) << cd;
    // Only the first line is searched for, because JSON writes the line break as an escape and
    // Markdown as a real one. The checks after the loop look at the break itself.
    EXPECT_NE(r.raw.find("第一行"), std::string::npos) << k.query;
  }
  const auto j = c.get(path + "/export?format=json", token);
  ASSERT_EQ(j.obj().at("messages").as_array().size(), 1u);
  EXPECT_EQ(j.obj().at("messages").as_array()[0].at("content"), "第一行\n第二行");
  EXPECT_NE(c.get(path + "/export", token).raw.find("第一行\n第二行"), std::string::npos);
  EXPECT_EQ(j.obj().at("group").at("name"), "项目组");
}

// The Markdown export is read by people: its times are Beijing time, as on
// the screens. The JSON export keeps the stored values.
TEST_F(GroupsTest, MarkdownExportShowsTimesInTheScreensZone) {
  const auto c = server->client();
  const auto token = server->sign_in("13900000208");
  const auto path = "/api/groups/" + std::to_string(create(token, "时间组"));
  // Beijing time is UTC+8: 08:01 becomes 16:01, and 20:30:05 passes midnight to 04:30:05 on the
  // next day. The third value already has the +08:00 offset, so its clock time stays the same.
  // Month and day are shown without leading zeros, hours with them.
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"2026-03-01T08:01:00.000Z", "2026/3/1 16:01:00"},
      {"2026-03-01T20:30:05", "2026/3/2 04:30:05"},  // no zone: UTC
      {"2026-03-01T08:00:00+08:00", "2026/3/1 08:00:00"},
  };
  json::array written;
  int n = 0;
  for (const auto& k : cases) {
    // Each case needs an id of its own (m1, m2, m3), since messages sharing an id would be stored
    // as one.
    auto m = message(++n);
    m["timestamp"] = k.stored;
    written.push_back(m);
  }
  ASSERT_EQ(c.put(path, json::object{{"messages", written}}, token).status, 200u);
  const auto markdown = c.get(path + "/export", token).raw;
  for (const auto& k : cases) {
    // The separator in front and the line break behind make sure the time stands complete at the
    // end of its line, with no zone or fraction after it.
    EXPECT_NE(markdown.find(std::string(" · ") + k.shown + "\n"), std::string::npos)
        << k.stored << "\n"
        << markdown;
  }
  EXPECT_EQ(markdown.find("T08:01:00"), std::string::npos) << markdown;
  // Both searches give the same position when the label is followed directly by "20", the start of
  // a year.
  EXPECT_EQ(markdown.find("导出时间：20"), markdown.find("导出时间：")) << markdown;
  // The export time sits on the line before the message count; a Z at its end would mean it was
  // still written in UTC.
  EXPECT_EQ(markdown.find("Z\n- 消息数"), std::string::npos) << markdown;
  const auto j = c.get(path + "/export?format=json", token);
  EXPECT_NE(j.raw.find("\"2026-03-01T08:01:00.000Z\""), std::string::npos) << j.raw;
}

}  // namespace
