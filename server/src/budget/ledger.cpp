/*
 * Builds the JSON of a group's spending by summing route records in SQL at each request; no
 * running totals are stored. One shared list of sum columns feeds the overall totals and every
 * breakdown, and one reader turns those columns into JSON, so the two must agree on order. The
 * chat and workflow ledgers each filter on their own source, while today's and the overall spend
 * take any record that names a source.
 */
#include "budget/ledger.h"

#include <cmath>
#include <string>

#include "agents/route_log.h"
#include "budget/store.h"

namespace orvanta::budget {

namespace json = boost::json;

namespace {

// Drops the noise of summed doubles at six decimals: 0.1 + 0.2 adds up to 0.30000000000000004 and
// is sent as 0.3.
double rounded(double v) { return std::round(v * 1e6) / 1e6; }

// The totals columns of a statement, from column `at` on.
json::object totals(const db::Statement& st, int at) {
  return json::object{{"input_tokens", st.int64(at)},
                      {"output_tokens", st.int64(at + 1)},
                      {"cost_yuan", rounded(st.real(at + 2))},
                      {"calls", st.int64(at + 3)}};
}

// SUM over no rows is NULL, so COALESCE makes an unused ledger show zeros. The order of these four
// columns is the one totals() reads.
constexpr const char* kSums =
    "COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
    "COALESCE(SUM(cost_yuan), 0), COUNT(*) ";
constexpr const char* kWhere = "FROM route_records WHERE group_id = ? AND source = ? ";

// One breakdown: `key` the grouping expression, named `name` in the entries.
json::array breakdown(db::Connection& c, std::int64_t group, const char* source, const char* key,
                      const char* name) {
  // `key` goes into the SQL text itself, so it must be a constant of this code, never request
  // input. GROUP BY 1 groups by that first column, and the totals follow from column 1.
  auto st =
      c.prepare(std::string("SELECT ") + key + ", " + kSums + kWhere + "GROUP BY 1 ORDER BY 1");
  st.bind_all(group, std::string(source));
  json::array out;
  while (st.step()) {
    auto entry = totals(st, 1);
    entry.emplace(name, st.text(0));
    out.push_back(std::move(entry));
  }
  return out;
}

// By member: its id, and the name of its latest record (the bare column of
// MAX(id) comes from that row).
json::array by_member(db::Connection& c, std::int64_t group, const char* source) {
  auto st = c.prepare(std::string("SELECT member_id, member_name, MAX(id), ") + kSums + kWhere +
                      "GROUP BY member_id ORDER BY member_id");
  st.bind_all(group, std::string(source));
  json::array out;
  while (st.step()) {
    // MAX(id) takes column 2 and is not sent, so the totals start at 3.
    auto entry = totals(st, 3);
    entry.emplace("member_id", st.text(0));
    entry.emplace("name", st.text(1));
    out.push_back(std::move(entry));
  }
  return out;
}

json::object ledger(db::Connection& c, std::int64_t group, const char* source) {
  auto st = c.prepare(std::string("SELECT ") + kSums + kWhere);
  st.bind_all(group, std::string(source));
  // An aggregate without GROUP BY yields exactly one row even when nothing matches, so the result
  // of step needs no test.
  st.step();
  auto out = totals(st, 0);
  out["by_member"] = by_member(c, group, source);
  out["by_model"] = breakdown(c, group, source, "model", "model");
  // The division turns milliseconds into whole seconds: 86399999 gives 86399, still the first UTC
  // day, and 86400000 opens the second.
  out["by_day"] = breakdown(c, group, source, "date(created_ms / 1000, 'unixepoch')", "day");
  return out;
}

double spent_since(db::Connection& c, std::int64_t group, std::int64_t from_ms) {
  auto st = c.prepare(
      "SELECT COALESCE(SUM(cost_yuan), 0) FROM route_records WHERE group_id = ? "
      "AND source IS NOT NULL AND created_ms >= ?");
  st.bind_all(group, from_ms);
  st.step();
  return rounded(st.real(0));
}

}  // namespace

json::object budget_json(db::Connection& c, std::int64_t group) {
  const auto b = load_group_budget(c, group);
  json::object out{{"handoff_limit", b.handoff_limit}, {"reached", group_limit_reached(c, group)}};
  out["limit_yuan"] = b.limit_yuan ? json::value(*b.limit_yuan) : json::value(nullptr);
  return out;
}

json::object group_usage(db::Connection& c, std::int64_t group, std::int64_t now_ms) {
  return json::object{{"today_yuan", spent_since(c, group, agents::period_start_ms(now_ms, 1))},
                      {"total_yuan", spent_since(c, group, 0)},
                      {"budget", budget_json(c, group)},
                      {"chat", ledger(c, group, "chat")},
                      {"workflow", ledger(c, group, "workflow")}};
}

}  // namespace orvanta::budget
