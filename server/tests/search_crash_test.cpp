// The search index after a crash: the server is killed (SIGKILL) while
// writers keep large message writes in flight, started again, and the index
// is compared row by row with the stored message logs; then an index of an
// older version is rebuilt at start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "harness.h"

namespace orvanta::test {
namespace {

// Stored messages without their index row (or with another text), and index
// rows of messages no longer stored, for one source (its row id code).
std::string mismatches(const std::string& table, int code, const std::string& content) {
  const auto row = "m.id * 8 + " + std::to_string(code);
  return "SELECT (SELECT count(*) FROM " + table +
         " m LEFT JOIN search_text t ON t.rowid = " + row +
         " WHERE t.rowid IS NULL OR t.body IS NOT " + content +
         ") + (SELECT count(*) FROM search_docs d WHERE d.id % 8 = " + std::to_string(code) +
         " AND NOT EXISTS (SELECT 1 FROM " + table + " m WHERE " + row + " = d.id))";
}

void expect_index_matches_logs(const std::string& data) {
  const auto content = "coalesce(json_extract(m.body, '$.content'), '')";
  EXPECT_EQ(sql_int(data, mismatches("group_messages", 1, content)), 0);
  EXPECT_EQ(sql_int(data, mismatches("instance_messages", 2, content)), 0);
  EXPECT_EQ(sql_int(data,
                    "SELECT (SELECT count(*) FROM search_docs) - "
                    "(SELECT count(*) FROM search_text)"),
            0);
  EXPECT_NO_THROW(
      sql_exec(data, "INSERT INTO search_text (search_text) VALUES ('integrity-check')"));
}

json::array batch(int writer, int round, int size) {
  json::array out;
  char id[48], ts[40], text[96];
  for (int k = 0; k < size; ++k) {
    std::snprintf(id, sizeof id, "w%d-r%d-%d", writer, round, k);
    std::snprintf(ts, sizeof ts, "2026-04-%02dT%02d:%02d:%02d.000Z", 1 + round % 28, k / 3600 % 24,
                  k / 60 % 60, k % 60);
    std::snprintf(text, sizeof text, "第%d轮 writer%d 的消息 %d：崩溃一致性检查", round, writer, k);
    out.push_back(json::object{{"id", id},
                               {"senderId", "m1"},
                               {"senderName", "写入者"},
                               {"content", text},
                               {"timestamp", ts}});
  }
  return out;
}

TEST(SearchCrashTest, IndexMatchesTheLogsAfterAKillDuringWrites) {
  PlatformServer server;
  const auto token = server.sign_in("13900000420");
  std::vector<std::int64_t> groups;
  for (const char* name : {"甲群", "乙群"}) {
    const auto r = server.client().post("/api/groups", json::object{{"name", name}}, token);
    ASSERT_EQ(r.status, 201u) << r.raw;
    groups.push_back(r.obj().at("id").as_int64());
  }
  const auto inst = server.client().post("/api/instances", json::object{{"name", "日志"}}, token);
  ASSERT_EQ(inst.status, 201u) << inst.raw;
  const auto instance_path = "/api/instances/" + std::to_string(inst.obj().at("id").as_int64());

  for (int kill = 0; kill < 4; ++kill) {
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (std::size_t w = 0; w < groups.size(); ++w) {
      writers.emplace_back([&, w] {
        const auto c = server.client();
        const auto path = "/api/groups/" + std::to_string(groups[w]);
        try {
          for (int round = kill * 1000;; ++round) {
            c.put(path, json::object{{"messages", batch(int(w), round, 1500)}}, token);
            ++written;
          }
        } catch (const std::exception&) {  // the server is gone
        }
      });
    }
    // The instance log is rewritten from its oldest message: rows go and come.
    writers.emplace_back([&] {
      const auto c = server.client();
      try {
        for (int round = 0;; ++round) {
          json::array log;
          for (auto& m : batch(9, round, 800)) {
            m.as_object()["role"] = "assistant";
            log.push_back(m);
          }
          c.put(instance_path, json::object{{"messages", log}}, token);
        }
      } catch (const std::exception&) {
      }
    });
    while (written.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * kill + 11));
    server.kill_hard();
    for (auto& t : writers) t.join();
    server.start();
    SCOPED_TRACE("after kill " + std::to_string(kill + 1));
    expect_index_matches_logs(server.data_dir());
  }
  ASSERT_GT(sql_int(server.data_dir(), "SELECT count(*) FROM group_messages").value_or(0), 3000);
  const auto r = server.client().get("/api/search?q=%E5%B4%A9%E6%BA%83%E4%B8%80%E8%87%B4&limit=1",
                                     token);  // 崩溃一致
  ASSERT_EQ(r.status, 200u) << r.raw;
  EXPECT_EQ(r.obj().at("items").as_array().size(), 1u);
}

TEST(SearchCrashTest, AnOlderIndexIsRebuiltAtStartUp) {
  PlatformServer server;
  const auto token = server.sign_in("13900000421");
  const auto r = server.client().post("/api/groups", json::object{{"name", "重建群"}}, token);
  ASSERT_EQ(r.status, 201u) << r.raw;
  const auto path = "/api/groups/" + std::to_string(r.obj().at("id").as_int64());
  ASSERT_EQ(server.client().put(path, json::object{{"messages", batch(1, 1, 50)}}, token).status,
            200u);
  const auto records = sql_int(server.data_dir(), "SELECT count(*) FROM search_docs");
  // An index left by an older version, which also missed records.
  sql_exec(server.data_dir(),
           "DELETE FROM search_text WHERE rowid % 2 = 0; DELETE FROM search_docs WHERE id % 2 = 0;"
           "UPDATE search_meta SET value = 0 WHERE key = 'version'");
  server.restart();
  EXPECT_TRUE(server.wait_output("search index built: " + std::to_string(records.value_or(-1)) +
                                 " records in "))
      << server.output();
  expect_index_matches_logs(server.data_dir());
  const auto found = server.client().get("/api/search?q=writer1&limit=50", token);
  ASSERT_EQ(found.status, 200u);
  EXPECT_EQ(found.obj().at("items").as_array().size(), 50u);
  // The current version is left alone at the next start.
  server.restart();
  EXPECT_FALSE(server.wait_output("search index built", std::chrono::milliseconds(300)))
      << server.output();
}

}  // namespace
}  // namespace orvanta::test
