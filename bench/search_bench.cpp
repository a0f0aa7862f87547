// Search over a large store: the indexed search that GET /api/search runs
// against a full LIKE scan of the same records, in the same run.
//
// Usage: search-bench <platform.db> [rounds]
// The database must hold the server's schema (search.sh starts the server on
// it once). The bench adds a second user, 200 groups with 100,000 messages in
// Chinese, English and both, 2,000 deliverables, three messages holding the
// phrase inside words and another user's identical one; then it prints the
// index's size against the records', the rebuild time, and median and p95 of
// each query both ways.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "search/store.h"

namespace {

using orvanta::db::Connection;
using Clock = std::chrono::steady_clock;

constexpr int kGroups = 200, kMessages = 100000, kDeliverables = 2000;
constexpr const char* kPhrase = "人工智能";

// No word in this list holds 人, so random sentences can never form kPhrase by running words
// together; the phrase comes only from the planted texts in seed.
const char* const kChinese[] = {"今天", "项目", "进度", "我们",   "需要", "讨论", "接口", "设计",
                                "测试", "用户", "数据", "服务器", "部署", "文档", "会议", "下午",
                                "评审", "方案", "问题", "修复",   "版本", "发布", "性能", "优化",
                                "前端", "后端", "模型", "训练",   "工作", "计划", "客户", "反馈"};
const char* const kEnglish[] = {"the",     "release", "schedule", "review", "deploy",  "server",
                                "latency", "bug",     "fix",      "design", "api",     "model",
                                "client",  "report",  "weekly",   "team",   "meeting", "cache"};

// Style 0 is Chinese, 1 English, 2 a coin toss per word; the length is 8 to 47 words. Chinese
// words run together without a space, so a search has to find them inside longer text.
std::string sentence(std::mt19937& rng, int style) {
  std::string out;
  const int words = 8 + int(rng() % 40);
  for (int i = 0; i < words; ++i) {
    const bool chinese = style == 0 || (style == 2 && rng() % 2);
    if (chinese) {
      out += kChinese[rng() % std::size(kChinese)];
    } else {
      if (!out.empty()) out += ' ';
      out += kEnglish[rng() % std::size(kEnglish)];
    }
  }
  return out;
}

// Escapes double quotes only, so the text passed in must hold no backslash or control character;
// the sentences and planted phrases given to body meet that.
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) out += ch == '"' ? std::string("\\\"") : std::string(1, ch);
  return out + "\"";
}

std::string message_id(int n) {
  char id[16];
  std::snprintf(id, sizeof id, "m%d", n);
  return id;
}

// The id in the JSON follows the same "m%d" form as message_id, and seed passes the same n to both
// so that body and msg_id agree.
std::string body(int n, const std::string& content) {
  char head[96];
  std::snprintf(head, sizeof head, "{\"id\":\"m%d\",\"senderId\":\"m1\",\"senderName\":\"成员%d\",",
                n, n % 7);
  std::string out = head;
  out.append("\"content\":").append(json_text(content)).append("}");
  return out;
}

// Expects a user with id 1 to exist: that user owns every group but the first, and both searches
// run as owner 1. Returns the id of the second user.
std::int64_t seed(Connection& c) {
  // The fixed seed gives the same text on every run. All sentences draw from this one generator,
  // so an extra draw anywhere changes all the text after it.
  std::mt19937 rng(7);
  c.execute(
      "INSERT INTO users (username, role, created_at) VALUES ('bench-other', 'user', "
      "'2026-01-01T00:00:00Z')");
  const auto other = c.last_insert_id();
  std::vector<std::int64_t> groups;
  for (int g = 0; g < kGroups; ++g) {
    c.execute(
        "INSERT INTO groups (owner_id, name, created_at, updated_at) VALUES (?, ?, "
        "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
        std::int64_t(g == 0 ? other : 1), "项目组 " + std::to_string(g));
    groups.push_back(c.last_insert_id());
  }
  const std::int64_t t0 = 1767225600000;  // 2026-01-01
  const char* planted[] = {"我们的新人工智能体系上线了", "research on人工智能safety",
                           "反人工智能化的讨论"};
  for (int n = 0; n < kMessages; ++n) {
    // Skips groups[0], which belongs to the other user: n = 198 gives index 199, and n = 199 wraps
    // round to index 1.
    const auto group = groups[1 + n % (kGroups - 1)];
    std::string content = sentence(rng, n % 3);
    // The integer division picks one text each: 20000 / 40000 = 0, 50000 / 40000 = 1, 90000 /
    // 40000 = 2. Other values of n must keep the index below 3.
    if (n == 20000 || n == 50000 || n == 90000) content += planted[n / 40000];
    const std::int64_t ts = t0 + std::int64_t(n) * 60000;
    c.execute("INSERT INTO group_messages (group_id, ts_ms, body, msg_id) VALUES (?, ?, ?, ?)",
              group, ts, body(n, content), message_id(n));
  }
  // Same text as the first planted message but in the other user's group, so a search that ignored
  // the owner would count one hit too many.
  c.execute("INSERT INTO group_messages (group_id, ts_ms, body, msg_id) VALUES (?, ?, ?, 'x')",
            groups[0], t0, body(-1, planted[0]));
  for (int d = 0; d < kDeliverables; ++d) {
    std::string content = "# 交付物 " + std::to_string(d) + "\n\n";
    for (int p = 0; p < 12; ++p) content += sentence(rng, p % 3) + "\n";
    c.execute(
        "INSERT INTO workflow_deliverables (group_id, stage_id, code, type, format, title, "
        "content, created_at) VALUES (?, 's', 'D', 'document', 'markdown', ?, ?, "
        "'2026-02-01T00:00:00.000Z')",
        groups[1 + d % (kGroups - 1)], "需求文档 " + std::to_string(d), content);
  }
  return other;
}

// The same records found by reading every one with LIKE, newest first.
std::size_t like_scan(Connection& c, const std::string& q) {
  // The sort makes SQLite collect every match before LIMIT applies; without it the scan could stop
  // after 21 rows and look faster than it is. Deliverables and groups carry ts 0 and so come after
  // the messages.
  auto st = c.prepare(
      "SELECT id, ts FROM ("
      " SELECT m.id, m.ts_ms AS ts FROM group_messages m JOIN groups g ON g.id = m.group_id"
      " WHERE g.owner_id = ?1 AND (json_extract(m.body, '$.content') LIKE ?2 ESCAPE '\\'"
      "  OR json_extract(m.body, '$.senderName') LIKE ?2 ESCAPE '\\')"
      " UNION ALL SELECT d.id, 0 FROM workflow_deliverables d JOIN groups g ON g.id = d.group_id"
      " WHERE g.owner_id = ?1 AND (d.title LIKE ?2 ESCAPE '\\' OR d.content LIKE ?2 ESCAPE '\\')"
      " UNION ALL SELECT id, 0 FROM groups WHERE owner_id = ?1 AND name LIKE ?2 ESCAPE '\\')"
      " ORDER BY ts DESC LIMIT 21");
  // The query goes into the pattern as it is, so it must hold no %, _ or backslash.
  st.bind_all(std::int64_t(1), "%" + q + "%");
  std::size_t n = 0;
  while (st.step()) ++n;
  return n;
}

std::size_t indexed(Connection& c, const std::string& q) {
  orvanta::search::Query query;
  query.text = q;
  query.owner = 1;
  std::size_t n = 0;
  // item_for is part of the timed work, as a search has to build its results too. Once n reaches
  // query.limit the first test fails and no more items are built.
  for (const auto& hit : orvanta::search::find(c, query))
    if (n < std::size_t(query.limit) && orvanta::search::item_for(c, hit, q)) ++n;
  return n;
}

struct Stats {
  double median, p95;
};

// Needs at least one sample. Sorts its own copy; 40 samples give index 20 for the median and 38
// for p95, while 5 give 2 and 4, so p95 is then the slowest run.
Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

template <class F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sums whole pages from SQLite's dbstat table, free space within them included. The condition is
// pasted into the SQL, so pass fixed text only.
double mib(Connection& c, const char* where) {
  auto st = c.prepare(std::string("SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE ") + where);
  return st.step() ? double(st.int64(0)) / (1024 * 1024) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: search-bench <platform.db> [rounds]\n");
    return 2;
  }
  // Fewer than 5 rounds, or an argument that is not a number (atoi gives 0), becomes 5.
  const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 40;
  orvanta::db::Database db(argv[1]);
  const auto seeding = time_ms([&] { db.transaction([](Connection& c) { seed(c); }); });
  std::printf(
      "seeded %d groups, %d messages, %d deliverables in %.0f ms (index kept by triggers)\n",
      kGroups, kMessages + 1, kDeliverables, seeding);
  db.run([](Connection& c) {
    const double index = mib(c, "name LIKE 'search_%'");
    const double data = mib(c,
                            "name IN ('group_messages', 'group_messages_order', "
                            "'group_messages_msg_id', 'workflow_deliverables', "
                            "'workflow_deliverables_group', 'groups', 'groups_owner')");
    std::printf("index %.1f MiB, records %.1f MiB (ratio %.2f)\n", index, data, index / data);
    // Set before prepare_index is called, because the time taken below is reported as that of a
    // rebuild.
    c.execute("UPDATE search_meta SET value = 0 WHERE key = 'version'");
  });
  const auto rebuild = time_ms([&] { orvanta::search::prepare_index(db); });
  std::printf("rebuild at start-up: %.0f ms\n", rebuild);

  std::printf("%-14s %8s %8s %10s %10s %12s %12s %8s\n", "query", "found", "scan", "median ms",
              "p95 ms", "scan median", "scan p95", "ratio");
  // One rare phrase beside words that the random text is full of, in both languages.
  for (const char* q : {kPhrase, "release", "the", "优化"}) {
    std::vector<double> fast, slow;
    std::size_t found = 0, scanned = 0;
    db.run([&](Connection& c) {
      for (int r = 0; r < rounds; ++r) {
        // Both ways run in turn within each round, so a slow spell of the machine falls on both.
        // The counts kept are those of the last round, and the scan's stops at 21.
        fast.push_back(time_ms([&] { found = indexed(c, q); }));
        slow.push_back(time_ms([&] { scanned = like_scan(c, q); }));
      }
    });
    const auto f = stats(fast), s = stats(slow);
    // A ratio below 1 means the index is faster: 2 ms against 200 ms prints 0.010.
    std::printf("%-14s %8zu %8zu %10.2f %10.2f %12.2f %12.2f %8.3f\n", q, found, scanned, f.median,
                f.p95, s.median, s.p95, f.median / s.median);
  }
  return 0;
}
