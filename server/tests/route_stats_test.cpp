// Route statistics end to end: figures of a small fixture of route records
// against hand-computed values with UTC day boundaries, the access rule, the
// query limits and the demo seed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>

#include "harness.h"

namespace {

namespace json = boost::json;
using orvanta::test::PlatformServer;

// Checks the route statistics over HTTP on a running server. The fixture first moves the server's
// clock to noon of tomorrow, then writes six records straight into the server's SQLite file and
// fetches an administrator token, and the tests query through data(). All record times are counted
// from the shifted "today", so the expected figures do not depend on when the test runs. The demo
// test starts a server of its own with seeded records and compares the answers with each other
// instead of with fixed numbers.
constexpr std::int64_t kDayMs = 86'400'000;

// The real clock, which the server's offset does not touch; the offset is worked out from it.
std::int64_t real_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Gives the UTC date in the form the daily list uses, such as 2026-12-15. Flooring to days drops
// the time of day.
std::string date_of(std::int64_t unix_ms) {
  using namespace std::chrono;
  const year_month_day ymd(floor<days>(sys_time<milliseconds>(milliseconds(unix_ms))));
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return out;
}

// One row of route_records. The order of the fields matters, as the rows are written as plain
// brace lists.
struct Fixture {
  std::int64_t at_ms;
  const char* member;
  const char* type;
  const char* route;
  double cost;
  int time_ms;
  bool success;
};

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, and
// SetUp goes on after it.
void insert(const std::string& data_dir, const std::vector<Fixture>& rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir + "/platform.db").c_str(), &db), SQLITE_OK);
  // The server has the same file open. Waiting up to five seconds for its lock avoids an immediate
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  // created_at gets the word 'fixture' instead of a date, so the right periods and dates can only
  // come from created_ms.
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO route_records (created_ms, created_at, user_id, "
                               "group_id, member_name, member_type, route_decision, route_reason, "
                               "response_time_ms, success, cost_yuan) "
                               "VALUES (?, 'fixture', 1, 1, ?, ?, ?, '理由', ?, ?, ?)",
                               -1, &st, nullptr),
            SQLITE_OK);
  for (const auto& r : rows) {
    sqlite3_bind_int64(st, 1, r.at_ms);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, which holds because the texts
    // outlive the step below.
    sqlite3_bind_text(st, 2, r.member, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, r.type, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, r.route, -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 5, r.time_ms);
    sqlite3_bind_int(st, 6, r.success);
    sqlite3_bind_double(st, 7, r.cost);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    // A statement that has been stepped must be reset before new values can be bound for the next
    // row.
    sqlite3_reset(st);
  }
  // Must come before the close: sqlite3_close refuses with SQLITE_BUSY while a statement is still
  // open.
  sqlite3_finalize(st);
  sqlite3_close(db);
}

class RouteStatsTest : public ::testing::Test {
 protected:
  // The server's clock stands at noon (UTC) of tomorrow, so that the
  // fixture's day boundaries are far from the moment the test runs.
  void SetUp() override {
    // The division drops the time of day, and adding one gives the next UTC midnight.
    today = (real_now_ms() / kDayMs + 1) * kDayMs;
    // The offset is in seconds, hence the division by 1000. It comes to between 12 and 36 hours,
    // depending on the time of day.
    server.set_clock_offset(static_cast<double>(today + kDayMs / 2 - real_now_ms()) / 1000);
    // A moment given as days from today plus milliseconds after that midnight; day(-6, -1) is the
    // last millisecond before the week.
    const auto day = [this](int offset, std::int64_t ms) { return today + offset * kDayMs + ms; };
    insert(server.data_dir(),
           {
               {day(-6, -1), "甲", "executor", "openclaw", 1.00, 1000, true},  // before the week
               {day(-6, 0), "甲", "executor", "direct", 0.01, 200, true},      // first of the week
               {day(-5, 8 * 3'600'000), "甲", "executor", "direct", 0.00, 300, true},
               {day(-1, 23 * 3'600'000 + 1'800'000), "乙", "advisor", "direct", 0.02, 400, false},
               {day(0, 0), "甲", "executor", "openclaw", 0.03, 600, true},  // today's first
               {day(0, 11 * 3'600'000), "乙", "mystery", "openclaw", 0.04, 800, true},
           });
    // Fetched after the clock is moved, so the session begins in the shifted time.
    token = server.admin_token();
  }

  // A wrong status is reported without stopping. An answer that is not JSON becomes null, on which
  // the caller's as_object or as_array throws and fails the test.
  json::value data(const std::string& target) {
    const auto r = server.client().get(target, token);
    EXPECT_EQ(r.status, 200u) << target << " " << r.raw;
    return r.is_json() ? r.obj().at("data") : json::value();
  }

  PlatformServer server;
  std::int64_t today = 0;
  std::string token;
};

TEST_F(RouteStatsTest, OverviewCountsWholeUtcDays) {
  // All records but the one a millisecond before the week.
  const auto week = data("/api/route-stats/overview?days=7").as_object();
  EXPECT_EQ(week.at("total_requests"), 5);
  EXPECT_EQ(week.at("openclaw_count"), 2);
  EXPECT_EQ(week.at("direct_count"), 3);
  EXPECT_DOUBLE_EQ(week.at("total_cost").to_number<double>(), 0.10);
  EXPECT_DOUBLE_EQ(week.at("saved_cost").to_number<double>(), 0.15);  // 5 × 0.05 − 0.10
  // 0.15 saved of 5 × 0.05 = 0.25.
  EXPECT_DOUBLE_EQ(week.at("cost_saving_rate").to_number<double>(), 60);
  // (200 + 300 + 400 + 600 + 800) / 5; the failed request counts as well.
  EXPECT_DOUBLE_EQ(week.at("avg_response_time_ms").to_number<double>(), 460);

  // One day: 2 × 0.05 − 0.07 = 0.03. Two days: 3 × 0.05 − 0.09 = 0.06. Thirty days add the record
  // of 1.00, and 6 × 0.05 − 1.10 is negative, so the saving is 0.
  const struct {
    int days;
    int total;
    double saved;
  } periods[] = {{1, 2, 0.03}, {2, 3, 0.06}, {30, 6, 0}};  // 30 days: dearer than all-gateway
  for (const auto& p : periods) {
    const auto o = data("/api/route-stats/overview?days=" + std::to_string(p.days)).as_object();
    EXPECT_EQ(o.at("total_requests"), p.total) << p.days;
    EXPECT_NEAR(o.at("saved_cost").to_number<double>(), p.saved, 1e-9) << p.days;
  }
}

TEST_F(RouteStatsTest, DailyListHasEveryDateAndMembersTheirShares) {
  const auto days = data("/api/route-stats/daily?days=7").as_array();
  ASSERT_EQ(days.size(), 7u);
  // Pairs of openclaw and direct counts, from six days ago to today. The record at 23:30 yesterday
  // counts in the sixth entry and the one at midnight in the last.
  const int expected[7][2] = {{0, 1}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {2, 0}};
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(days[k].at("date").as_string(), date_of(today + (k - 6) * kDayMs)) << k;
    EXPECT_EQ(days[k].at("openclaw_count"), expected[k][0]) << k;
    EXPECT_EQ(days[k].at("direct_count"), expected[k][1]) << k;
  }

  // Within the week 甲 has two direct requests and one through openclaw; the earlier openclaw
  // record would make it four.
  const auto members = data("/api/route-stats/members?days=7").as_array();
  ASSERT_EQ(members.size(), 2u);
  const auto& first = members[0].as_object();
  EXPECT_EQ(first.at("member_name"), "甲");
  EXPECT_EQ(first.at("total_requests"), 3);
  EXPECT_EQ(first.at("direct_count"), 2);
  EXPECT_NEAR(first.at("openclaw_ratio").to_number<double>(), 100.0 / 3, 0.001);
  // (200 + 300 + 600) / 3 = 366.67. The tolerance accepts the exact value as well as one rounded
  // to a single decimal.
  EXPECT_NEAR(first.at("avg_response_time_ms").to_number<double>(), 366.7, 0.05);
  // 乙 was an advisor yesterday and has an unusual type today, which is passed on as stored.
  EXPECT_EQ(members[1].at("member_type"), "mystery");  // of the latest record

  // Today's records at 11:00 and at midnight, newest first; yesterday's failed one falls outside
  // the limit.
  const auto recent = data("/api/route-stats/recent?limit=2").as_array();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].at("member_type"), "mystery");
  EXPECT_EQ(recent[1].at("success"), true);
}

TEST_F(RouteStatsTest, OnlyTheSuperAdministratorWithinLimits) {
  auto c = server.client();
  // Signing in by phone gives an ordinary account: known to the server, hence 403, whereas a
  // request without a token gets 401.
  const auto user = server.sign_in("13900000201");
  for (const char* path :
       {"overview?days=7", "daily?days=7", "members?days=7", "recent?limit=50"}) {
    EXPECT_EQ(c.get(std::string("/api/route-stats/") + path, user).status, 403u) << path;
    EXPECT_EQ(c.get(std::string("/api/route-stats/") + path).status, 401u) << path;
  }
  // Days run from 1 to 365 and the limit from 1 to 500, with both ends allowed. A value outside or
  // one that is no number is refused, not clamped, and a missing one falls back to a default.
  const struct {
    const char* target;
    unsigned status;
  } queries[] = {
      {"overview?days=0", 400}, {"overview?days=365", 200}, {"daily?days=366", 400},
      {"members?days=-1", 400}, {"daily?days=abc", 400},    {"overview", 200},
      {"recent?limit=0", 400},  {"recent?limit=500", 200},  {"recent?limit=501", 400},
      {"daily?days=1", 200},
  };
  for (const auto& q : queries) {
    EXPECT_EQ(c.get(std::string("/api/route-stats/") + q.target, token).status, q.status)
        << q.target;
  }
  // One entry per date even though only six records exist.
  EXPECT_EQ(data("/api/route-stats/daily?days=365").as_array().size(), 365u);
  // No period applies here, so the record from before the week is listed too.
  EXPECT_EQ(data("/api/route-stats/recent").as_array().size(), 6u);
}

TEST(RouteStatsDemoTest, SeedFillsSeveralWeeksConsistently) {
  // Port 0 lets the system pick a free port, so the gateway cannot clash with another process.
  PlatformServer server({"--demo", "--gateway-listen", "127.0.0.1:0"});
  const auto token = server.admin_token();
  auto c = server.client();
  const auto overview = c.get("/api/route-stats/overview?days=30", token).obj().at("data");
  const auto total = overview.at("total_requests").as_int64();
  EXPECT_GT(total, 100);
  EXPECT_GT(overview.at("openclaw_count").as_int64(), 0);
  EXPECT_GT(overview.at("direct_count").as_int64(), 0);
  EXPECT_GT(overview.at("saved_cost").to_number<double>(), 0);

  // The daily counts must add up to the total of the overview, as both cover the same thirty days.
  std::int64_t sum = 0;
  int active_days = 0;
  const auto daily = c.get("/api/route-stats/daily?days=30", token);
  for (const auto& d : daily.obj().at("data").as_array()) {
    const auto n = d.at("openclaw_count").as_int64() + d.at("direct_count").as_int64();
    sum += n;
    // The comparison adds 1 for a day with requests and 0 otherwise.
    active_days += n > 0;
  }
  EXPECT_EQ(sum, total);
  EXPECT_GE(active_days, 14);
  EXPECT_EQ(c.get("/api/route-stats/members?days=30", token).obj().at("data").as_array().size(),
            4u);

  server.restart();  // the seed is written once
  // The same total after a second start shows that no seed records were added again.
  const auto again = server.client().get("/api/route-stats/overview?days=30", server.admin_token());
  EXPECT_EQ(again.obj().at("data").at("total_requests").as_int64(), total);
}

}  // namespace
