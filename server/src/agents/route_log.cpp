/*
 * Stores route records in SQLite and computes statistics from them. record_of() fills the routing
 * half of a record, and write_route_record() inserts the finished one into the table that
 * install_route_log() must have created. The overview, daily and member figures share
 * period_start_ms() as their lower bound, so they cover the same days for the same arguments.
 * Every figure is computed from the rows on request; no totals are kept.
 */
#include "agents/route_log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "clock.h"

namespace orvanta::agents {

namespace json = boost::json;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// Scales, rounds to the nearest integer with halves away from zero, and scales back: 1.23456 with
// 4 digits becomes 12345.6, then 12346, then 1.2346.
double rounded(double value, int digits) {
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

// The text must have the same form as SQLite's date(), because route_daily() looks its rows up by
// it.
std::string utc_date(std::int64_t unix_ms) {
  using namespace std::chrono;
  // floor goes down for negative times too, so -1 ms belongs to 1969-12-31 and not to the first
  // day of 1970.
  const auto day = floor<days>(sys_time<milliseconds>(milliseconds(unix_ms)));
  const year_month_day ymd(day);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return out;
}

}  // namespace

RouteRecord record_of(const RouteDecision& d, const RouteInput& in) {
  RouteRecord r;
  r.member_id = in.member_id;
  r.member_name = in.member_name;
  r.member_type = member_type_name(d.member_type);
  r.route = route_name(d.route);
  r.reason = d.reason;
  // The openclaw route may carry no model name and is then recorded under the route's own name. A
  // direct route with an empty model stays empty.
  r.model = d.model.empty() && d.route == Route::openclaw ? "openclaw" : d.model;
  r.provider = d.route == Route::direct && d.direct ? d.direct->config.provider : "openclaw";
  r.fallback = d.is_fallback;
  return r;
}

void install_route_log(db::Database& db) {
  // The index on created_ms serves the period filters and the newest-first listing below.
  db.migrate("route_records.1",
             {"CREATE TABLE route_records ("
              "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
              "  created_ms INTEGER NOT NULL,"
              "  created_at TEXT NOT NULL,"
              "  user_id INTEGER NOT NULL,"
              "  group_id INTEGER NOT NULL,"
              "  group_name TEXT NOT NULL DEFAULT '',"
              "  member_id TEXT NOT NULL DEFAULT '',"
              "  member_name TEXT NOT NULL DEFAULT '',"
              "  member_type TEXT NOT NULL,"
              "  route_decision TEXT NOT NULL,"
              "  route_reason TEXT NOT NULL,"
              "  model TEXT NOT NULL DEFAULT '',"
              "  provider TEXT NOT NULL DEFAULT '',"
              "  is_fallback INTEGER NOT NULL DEFAULT 0,"
              "  response_time_ms INTEGER NOT NULL,"
              "  success INTEGER NOT NULL,"
              "  error TEXT NOT NULL DEFAULT '',"
              "  input_tokens INTEGER NOT NULL DEFAULT 0,"
              "  output_tokens INTEGER NOT NULL DEFAULT 0,"
              "  cost_yuan REAL NOT NULL DEFAULT 0)",
              "CREATE INDEX route_records_created ON route_records(created_ms)"});
  // This step alters the table made by the first, so it has to come after it. The new column has
  // no default: rows from before hold null, the same value that an empty source is stored as.
  db.migrate("route_records.2",
             {"ALTER TABLE route_records ADD COLUMN source TEXT",
              "CREATE INDEX route_records_group ON route_records(group_id, created_ms)",
              "CREATE INDEX route_records_user ON route_records(user_id, created_ms)"});
}

// The values are bound by position and must keep the order of the column list. Both time columns
// come from the same now_ms, so they cannot disagree.
std::int64_t write_route_record(db::Connection& c, const RouteRecord& r, std::int64_t now_ms) {
  c.execute(
      "INSERT INTO route_records (created_ms, created_at, user_id, group_id, group_name, "
      "member_id, member_name, member_type, route_decision, route_reason, model, provider, "
      "is_fallback, response_time_ms, success, error, input_tokens, output_tokens, cost_yuan, "
      "source) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      now_ms, iso_utc(now_ms), r.user_id, r.group_id, r.group_name, r.member_id, r.member_name,
      r.member_type, r.route, r.reason, r.model, r.provider, r.fallback, r.response_time_ms,
      r.success, r.error, r.usage.input_tokens, r.usage.output_tokens, r.cost_yuan,
      r.source.empty() ? std::nullopt : std::optional<std::string>(r.source));
  // Has to be read on the same connection before another insert, or it would name a different row.
  return c.last_insert_id();
}

std::int64_t period_start_ms(std::int64_t now_ms, int days) {
  // The double remainder keeps the time of day between 0 and one day even for negative times: at
  // -1 ms it is 86,399,999, so midnight is -86,400,000. A single remainder would give -1 and round
  // up to 0.
  const auto midnight = now_ms - ((now_ms % kDayMs) + kDayMs) % kDayMs;
  // Today is one of the days, so 7 goes back 6 days. Zero or a negative count is treated as 1.
  return midnight - static_cast<std::int64_t>(days > 0 ? days - 1 : 0) * kDayMs;
}

json::object route_overview(db::Connection& c, std::int64_t now_ms, int days,
                            double gateway_request_yuan) {
  // SUM and AVG over no rows are null, hence the COALESCE around them; an empty period then reads
  // as zeros.
  auto st = c.prepare(
      "SELECT COUNT(*), COALESCE(SUM(route_decision = 'openclaw'), 0), "
      "COALESCE(SUM(cost_yuan), 0), COALESCE(AVG(response_time_ms), 0) "
      "FROM route_records WHERE created_ms >= ?");
  st.bind_all(period_start_ms(now_ms, days));
  // An aggregate without GROUP BY yields exactly one row, so a single step is enough.
  st.step();
  const auto total = st.int64(0);
  const auto openclaw = st.int64(1);
  const double cost = st.real(2);
  const double all_gateway = static_cast<double>(total) * gateway_request_yuan;
  // For example, 100 requests at 0.05 yuan would cost 5.00 through the gateway; a real cost of
  // 1.20 saves 3.80, a rate of 76 percent. When the real cost is higher, the saving is held at 0
  // instead of going negative. The rate is taken from the unrounded amounts and is 0 when there is
  // nothing to divide by.
  const double saved = std::max(0.0, all_gateway - cost);
  return json::object{
      {"total_requests", total},
      {"openclaw_count", openclaw},
      {"direct_count", total - openclaw},
      {"total_cost", rounded(cost, 4)},
      {"saved_cost", rounded(saved, 4)},
      {"cost_saving_rate", all_gateway > 0 ? rounded(saved / all_gateway * 100, 2) : 0.0},
      {"avg_response_time_ms", rounded(st.real(3), 1)}};
}

// SQL returns only the dates that have rows, so the counts are first collected by date and the
// calendar is then walked day by day to fill the gaps with zeros.
json::array route_daily(db::Connection& c, std::int64_t now_ms, int days) {
  const auto start = period_start_ms(now_ms, days);
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> counts;
  auto st = c.prepare(
      "SELECT date(created_ms / 1000, 'unixepoch'), "
      "SUM(route_decision = 'openclaw'), SUM(route_decision <> 'openclaw') "
      "FROM route_records WHERE created_ms >= ? GROUP BY 1");
  st.bind_all(start);
  while (st.step()) counts[st.text(0)] = {st.int64(1), st.int64(2)};
  json::array out;
  // The lower limit of 1 matches period_start_ms(), which also treats zero or fewer days as today
  // alone.
  for (int k = 0; k < std::max(days, 1); ++k) {
    // UTC days have no clock changes, so adding whole days to a midnight lands on the next
    // midnights.
    const auto date = utc_date(start + k * kDayMs);
    const auto it = counts.find(date);
    const auto [openclaw, direct] =
        it == counts.end() ? std::pair<std::int64_t, std::int64_t>{} : it->second;
    out.push_back(
        json::object{{"date", date}, {"openclaw_count", openclaw}, {"direct_count", direct}});
  }
  return out;
}

json::array route_members(db::Connection& c, std::int64_t now_ms, int days) {
  // member_type comes from the row of MAX(id): SQLite takes bare columns of
  // a min/max aggregate from that row.
  auto st = c.prepare(
      "SELECT member_name, member_type, MAX(id), COUNT(*), SUM(route_decision = 'openclaw'), "
      "AVG(response_time_ms) FROM route_records WHERE created_ms >= ? "
      "GROUP BY member_name ORDER BY COUNT(*) DESC, member_name");
  st.bind_all(period_start_ms(now_ms, days));
  json::array out;
  while (st.step()) {
    // A group exists only through its rows, so total is at least 1 and the division below cannot
    // be by zero.
    const auto total = st.int64(3);
    const auto openclaw = st.int64(4);
    // The ratio is a percentage with three decimals: 1 openclaw request out of 3 gives 33.333.
    out.push_back(json::object{
        {"member_name", st.text(0)},
        {"member_type", st.text(1)},
        {"total_requests", total},
        {"openclaw_count", openclaw},
        {"direct_count", total - openclaw},
        {"openclaw_ratio",
         rounded(100.0 * static_cast<double>(openclaw) / static_cast<double>(total), 3)},
        {"avg_response_time_ms", rounded(st.real(5), 1)}});
  }
  return out;
}

json::array route_recent(db::Connection& c, std::int64_t limit) {
  // The id breaks ties between records made in the same millisecond, so the order stays the same
  // from call to call. SQLite reads a negative LIMIT as no limit.
  auto st = c.prepare(
      "SELECT id, created_at, group_id, group_name, member_name, member_type, route_decision, "
      "route_reason, model, is_fallback, response_time_ms, success, error, input_tokens, "
      "output_tokens, cost_yuan FROM route_records ORDER BY created_ms DESC, id DESC LIMIT ?");
  st.bind_all(limit);
  json::array out;
  while (st.step()) {
    // The column numbers follow the SELECT list, so a column added there in the middle shifts all
    // those after it. Cost keeps six decimals here, against four in the overview, because single
    // calls can cost very little.
    out.push_back(json::object{{"id", st.int64(0)},
                               {"created_at", st.text(1)},
                               {"group_id", st.int64(2)},
                               {"group_name", st.text(3)},
                               {"member_name", st.text(4)},
                               {"member_type", st.text(5)},
                               {"route_decision", st.text(6)},
                               {"route_reason", st.text(7)},
                               {"model", st.text(8)},
                               {"is_fallback", st.boolean(9)},
                               {"response_time_ms", st.int64(10)},
                               {"success", st.boolean(11)},
                               {"error", st.text(12)},
                               {"input_tokens", st.int64(13)},
                               {"output_tokens", st.int64(14)},
                               {"cost_yuan", rounded(st.real(15), 6)}});
  }
  return out;
}

}  // namespace orvanta::agents
