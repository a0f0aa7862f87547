// The message logs' queries over a long history: every statement a write or a
// read runs must reach its rows through an index, never by walking the
// parent's whole log, so that writes and reads stay flat as a chat grows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/database.h"
#include "storage/message_log.h"

namespace {

namespace json = boost::json;
using orvanta::db::Connection;
using orvanta::history::MessageLog;

// Seeded messages are numbered 0 to 29999, one a second, so kHistory itself is the first unused
// number. At over ten steps a row, walking one parent's log costs more than 300,000 steps, far
// above kMaxSteps.
constexpr int kHistory = 30000;
// A lookup touches a handful of rows and a page at most a few hundred; walking
// the whole history costs well over ten steps a row.
constexpr int kMaxSteps = 20000;

// Turns a second count into a time in January 2026: 30000 gives 2026-01-01T08:20:00.000Z. The day
// is not carried into a next month, so the count must stay below 31 days.
std::string stamp(int second) {
  char ts[40];
  std::snprintf(ts, sizeof ts, "2026-01-%02dT%02d:%02d:%02d.000Z", 1 + second / 86400,
                second / 3600 % 24, second / 60 % 60, second % 60);
  return ts;
}

std::string id_of(int n) {
  std::string id = "m";
  id += std::to_string(n);
  return id;
}

// Number and second are separate so that a case can send a known id with another time, as the one
// that moves m7 does.
json::object message(int n, int second) {
  return json::object{{"id", id_of(n)}, {"content", "内容"}, {"timestamp", stamp(second)}};
}

// Has no id and is built the same each time, so a repeat can be recognised only by what it holds.
// It shares its second with m3.
json::object note() { return json::object{{"content", "无编号"}, {"timestamp", stamp(3)}}; }

orvanta::history::PageQuery older_than(int second) {
  orvanta::history::PageQuery q;
  q.before_ms = orvanta::history::parse_iso_ms(stamp(second));
  return q;
}

// Ids and seconds advance together: messages(9, 2, end + 50) gives m9 at 30050 and m10 at 30051.
json::array messages(int from, int count, int second) {
  json::array out;
  for (int i = 0; i < count; ++i) out.push_back(message(from + i, second + i));
  return out;
}

struct Ran {
  std::string sql;
  int steps;
};

// SQLite calls this when a statement finishes, passing the statement as the third argument. The
// SQL is copied, since the statement may not outlive the call, and keeps its ? placeholders, so it
// can be prepared again for its plan. The final 1 resets the step counter; without it a reused
// statement would also report the steps of its earlier runs.
int record_statement(unsigned, void* ctx, void* stmt, void*) {
  auto* ran = static_cast<std::vector<Ran>*>(ctx);
  auto* st = static_cast<sqlite3_stmt*>(stmt);
  ran->push_back({sqlite3_sql(st), sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1)});
  return 0;
}

// The statement is only explained, not run, so its parameters can stay unbound. Column 3 of a plan
// row is the readable detail, such as SCAN or SEARCH with a table name.
std::string query_plan(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  const auto text = "EXPLAIN QUERY PLAN " + sql;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK) return "?";
  std::string plan;
  while (sqlite3_step(st) == SQLITE_ROW) {
    plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    plan += "; ";
  }
  sqlite3_finalize(st);
  return plan;
}

class MessageLogPlanTest : public ::testing::Test {
 protected:
  // The order matters: the schema is made through Database in a scope of its own, then the raw
  // handle is opened and filled, and tracing starts last, so that the seeding is not recorded.
  void SetUp() override {
    std::string tmpl = std::filesystem::temp_directory_path() / "orvanta-log-plan-XXXXXX";
    // mkdtemp writes the real name over the X's in this buffer, so dir_ can be set only
    // afterwards.
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    dir_ = tmpl;
    const auto file = (dir_ / "log.db").string();
    {
      orvanta::db::Database db(file);
      keyed_.migrate(db, "groups.1", "groups", {"CREATE TABLE groups (id INTEGER PRIMARY KEY)"});
      keyed_.migrate_ids(db, "groups.2");
      plain_.migrate(db, "instances.1", "instances",
                     {"CREATE TABLE instances (id INTEGER PRIMARY KEY)"});
    }
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw_), SQLITE_OK);
    conn_ = std::make_unique<Connection>(raw_);
    fill();
    // Statements still prepared after fill() carry the steps of thousands of inserts. Clearing
    // their counters keeps that work from being charged to the first case that reuses one.
    for (auto* st = sqlite3_next_stmt(raw_, nullptr); st; st = sqlite3_next_stmt(raw_, st))
      sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
    sqlite3_trace_v2(raw_, SQLITE_TRACE_PROFILE, record_statement, &ran_);
  }

  void TearDown() override {
    // The connection goes first because sqlite3_close refuses with SQLITE_BUSY while a prepared
    // statement is still open on the handle.
    conn_.reset();
    sqlite3_close(raw_);
    std::filesystem::remove_all(dir_);
  }

  // Two parents each: the one under test with a long history, one beside it.
  void fill() {
    auto& c = *conn_;
    // One transaction spans all the inserts, 120,001 message rows, which would otherwise be
    // committed one by one.
    c.exec_script(
        "BEGIN; INSERT INTO groups (id) VALUES (1), (2);"
        "INSERT INTO instances (id) VALUES (1), (2);");
    for (int i = 0; i < kHistory; ++i) {
      const auto body = json::serialize(message(i, i));
      const std::int64_t ts = *orvanta::history::parse_iso_ms(stamp(i));
      // Both parents get the same ids and times, so a message id is unique only within its parent
      // and a query must narrow by both.
      for (std::int64_t parent : {1, 2}) {
        c.execute("INSERT INTO group_messages (group_id, ts_ms, body, msg_id) VALUES (?, ?, ?, ?)",
                  parent, ts, body, id_of(i));
        c.execute("INSERT INTO instance_messages (instance_id, ts_ms, body) VALUES (?, ?, ?)",
                  parent, ts, body);
      }
    }
    // Leaves msg_id NULL, the only such row in the table; the keyed test counts on that.
    c.execute("INSERT INTO group_messages (group_id, ts_ms, body) VALUES (1, ?, ?)",
              *orvanta::history::parse_iso_ms(stamp(3)), json::serialize(note()));
    c.exec_script("COMMIT");
  }

  // Runs `op` and checks every statement it ran.
  void expect_indexed(const std::string& name, const std::function<void(Connection&)>& op) {
    ran_.clear();
    op(*conn_);
    const auto ran = std::move(ran_);  // explaining runs statements of its own
    // A moved-from vector has no promised content, so it is cleared. The trace goes on filling
    // ran_ while plans are read, but the loop walks the local copy.
    ran_.clear();
    // With nothing recorded, the loop below would pass without checking anything.
    ASSERT_FALSE(ran.empty()) << name;
    for (const auto& r : ran) {
      const auto plan = query_plan(raw_, r.sql);
      // The two kinds of check complete each other. A search by parent alone is no SCAN in the
      // plan, yet it would visit 30,000 rows and break the step limit.
      EXPECT_LE(r.steps, kMaxSteps) << name << ": " << r.sql << "\n  plan: " << plan;
      EXPECT_EQ(plan.find("SCAN group_messages"), std::string::npos) << name << ": " << plan;
      EXPECT_EQ(plan.find("SCAN instance_messages"), std::string::npos) << name << ": " << plan;
    }
  }

  MessageLog keyed_{"group_messages", "group_id", /*keyed_by_id=*/true, {"reactions"}};
  MessageLog plain_{"instance_messages", "instance_id"};
  std::filesystem::path dir_;
  sqlite3* raw_ = nullptr;
  std::unique_ptr<Connection> conn_;
  std::vector<Ran> ran_;
};

// The cases run in order on one database and their writes stay, so later cases and the checks at
// the end depend on earlier ones. The window of 201, for example, runs from m29801 to m30001, and
// its m30000 was written by the first case.
TEST_F(MessageLogPlanTest, KeyedLogWritesAndReadsUseAnIndex) {
  const int end = kHistory;
  const std::vector<std::pair<std::string, std::function<void(Connection&)>>> cases = {
      {"one new message", [&](Connection& c) { keyed_.merge(c, 1, messages(end, 1, end)); }},
      {"a message with its replies",
       [&](Connection& c) { keyed_.merge(c, 1, messages(end + 10, 11, end + 10)); }},
      {"an old message edited with a new one",
       [&](Connection& c) {
         // The edited m5 keeps its old time and comes after the new message, so the list is not in
         // time order.
         auto list = messages(end + 30, 1, end + 30);
         auto old = message(5, 5);
         old["content"] = "改过";
         list.push_back(old);
         keyed_.merge(c, 1, list);
       }},
      {"an old entry without an id again, with a new message",
       [&](Connection& c) {
         auto list = messages(end + 35, 1, end + 35);
         list.push_back(note());
         keyed_.merge(c, 1, list);
       }},
      {"an old message moved to now",
       [&](Connection& c) { keyed_.merge(c, 1, json::array{message(7, end + 40)}); }},
      {"a window of 200 plus one",
       [&](Connection& c) { keyed_.merge(c, 1, messages(end - 199, 201, end - 199)); }},
      {"find and replace",
       [&](Connection& c) {
         auto m = keyed_.find(c, 1, "m9");
         ASSERT_TRUE(m);
         (*m)["reactions"] = json::object{{"👍", 1}};
         keyed_.replace(c, 1, "m9", *m);
       }},
      {"append", [&](Connection& c) { keyed_.append(c, 1, messages(9, 2, end + 50)); }},
      {"record and reply windows",
       [&](Connection& c) {
         keyed_.latest_text(c, 1);
         keyed_.since_text(c, 1, *orvanta::history::parse_iso_ms(stamp(end - 5)));
       }},
      {"an older page", [&](Connection& c) { keyed_.page(c, 1, older_than(end / 2)); }},
  };
  for (const auto& [name, op] : cases) expect_indexed(name, op);

  // What the writes did, read back.
  auto m5 = keyed_.find(*conn_, 1, "m5");
  ASSERT_TRUE(m5);
  EXPECT_EQ(m5->at("content").as_string(), "改过");
  EXPECT_TRUE(keyed_.find(*conn_, 1, "m9")->contains("reactions"));
  // Counts over both parents. The one row is the note from fill(), which the merge case sent
  // again.
  auto notes = conn_->prepare("SELECT COUNT(*) FROM group_messages WHERE msg_id IS NULL");
  ASSERT_TRUE(notes.step());
  EXPECT_EQ(notes.int64(0), 1) << "an entry stored before is not added again";
  // m7 was moved to end + 40, later than the other merged messages. The append case then sent m9
  // and m10 at end + 50 and end + 51, so m7 comes out newest only if append leaves ids already
  // stored where they are.
  EXPECT_EQ(keyed_.latest(*conn_, 1, 1)[0].at("id").as_string(), "m7")
      << "moved to the newest time";
}

// The second case repeats the first one's window with only the last content changed. The append
// then starts at m30001, which the window already wrote, and ends at m30002, the id expected as
// latest.
TEST_F(MessageLogPlanTest, InstanceLogWritesAndReadsUseAnIndex) {
  const int end = kHistory;
  const std::vector<std::pair<std::string, std::function<void(Connection&)>>> cases = {
      {"a window of 200 plus one",
       [&](Connection& c) { plain_.write(c, 1, messages(end - 199, 201, end - 199)); }},
      {"a window with its last message changed",
       [&](Connection& c) {
         auto list = messages(end - 199, 201, end - 199);
         list.back().as_object()["content"] = "改过";
         plain_.write(c, 1, list);
       }},
      {"append", [&](Connection& c) { plain_.append(c, 1, messages(end + 1, 2, end + 1)); }},
      {"record window", [&](Connection& c) { plain_.latest(c, 1); }},
      {"an older page", [&](Connection& c) { plain_.page(c, 1, older_than(end / 2)); }},
  };
  for (const auto& [name, op] : cases) expect_indexed(name, op);
  EXPECT_EQ(plain_.latest(*conn_, 1, 1)[0].at("id").as_string(), id_of(end + 2));
}

}  // namespace
