/*
 * Decides whether a model call may start under the limits of its group and its user, and keeps the
 * rows this needs. A call passes through reserve, which checks and books an estimate in one
 * transaction, and later through settle, which removes the booking once the real cost stands in
 * the route records. Spend is computed at each check from those records plus the live bookings. A
 * second, separate path holds the usage of a chat reply until its message is stored, whichever of
 * the two comes first.
 */
#include "budget/store.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "groups/groups.h"

namespace orvanta::budget {

namespace json = boost::json;

namespace {

// A reservation older than this belongs to a call that can no longer be
// running (the longest call limit is far shorter); it counts no more.
constexpr std::int64_t kReservationMs = 60 * 60 * 1000;
// Kept reply usage whose message never arrived is dropped after a day.
constexpr std::int64_t kKeptUsageMs = 24 * 60 * 60 * 1000;

// Works in UTC: any time on the 15th gives 00:00 UTC on the 1st of that month, so monthly limits
// start afresh at UTC midnight and not at local midnight.
std::int64_t month_start_ms(std::int64_t now_ms) {
  using namespace std::chrono;
  const auto day = floor<days>(sys_time<milliseconds>(milliseconds(now_ms)));
  const year_month_day ymd(day);
  const sys_days first{ymd.year() / ymd.month() / 1};
  return duration_cast<milliseconds>(first.time_since_epoch()).count();
}

// SUM and AVG over no rows give one row holding NULL, which counts as 0 here. The statement is
// taken by value, so callers move theirs in.
double sum_of(db::Statement st) {
  st.step();
  return st.is_null(0) ? 0.0 : st.real(0);
}

// Settled cost plus in-flight estimates of a group, or of a user this month.
double group_spend(db::Connection& c, std::int64_t group, std::int64_t now_ms) {
  auto settled = c.prepare(
      "SELECT SUM(cost_yuan) FROM route_records WHERE group_id = ? AND source IS NOT NULL");
  settled.bind_all(group);
  auto flying = c.prepare(
      "SELECT SUM(estimate_yuan) FROM budget_reservations WHERE group_id = ? AND created_ms > ?");
  // The comparison is strict, so a reservation exactly one hour old has already stopped counting.
  flying.bind_all(group, now_ms - kReservationMs);
  return sum_of(std::move(settled)) + sum_of(std::move(flying));
}

// The month bounds only the settled part. A call reserved shortly before the month's end still
// weighs on the new month while its reservation is live.
double user_spend(db::Connection& c, std::int64_t user, std::int64_t now_ms) {
  auto settled = c.prepare(
      "SELECT SUM(cost_yuan) FROM route_records WHERE user_id = ? AND source IS NOT NULL "
      "AND created_ms >= ?");
  settled.bind_all(user, month_start_ms(now_ms));
  auto flying = c.prepare(
      "SELECT SUM(estimate_yuan) FROM budget_reservations WHERE user_id = ? AND created_ms > ?");
  flying.bind_all(user, now_ms - kReservationMs);
  return sum_of(std::move(settled)) + sum_of(std::move(flying));
}

// What a call about to start is expected to cost: the average of the
// earlier priced calls of its group (of the user's calls outside groups).
double estimate(db::Connection& c, const Scope& s) {
  // Calls that cost 0 are left out so that they don't pull the average down: costs of 0, 0.02 and
  // 0.04 give 0.03. With no priced call yet, the estimate is 0.
  auto st = s.group > 0 ? c.prepare(
                              "SELECT AVG(cost_yuan) FROM route_records WHERE group_id = ? "
                              "AND source IS NOT NULL AND cost_yuan > 0")
                        : c.prepare(
                              "SELECT AVG(cost_yuan) FROM route_records WHERE user_id = ? "
                              "AND group_id = 0 AND source IS NOT NULL AND cost_yuan > 0");
  st.bind_all(s.group > 0 ? s.group : s.user);
  return sum_of(std::move(st));
}

}  // namespace

void migrate(db::Database& db) {
  // Reservations carry no foreign keys, unlike the other tables, because group_id 0 stands for a
  // call outside any group and matches no group row. The default of 20 repeats
  // kDefaultHandoffLimit.
  db.migrate("budget.1", {"CREATE TABLE group_budgets ("
                          "  group_id INTEGER PRIMARY KEY REFERENCES groups(id) ON DELETE CASCADE,"
                          "  limit_yuan REAL,"
                          "  handoff_limit INTEGER NOT NULL DEFAULT 20)",
                          "CREATE TABLE user_budgets ("
                          "  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                          "  monthly_yuan REAL NOT NULL)",
                          "CREATE TABLE budget_reservations ("
                          "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                          "  group_id INTEGER NOT NULL,"
                          "  user_id INTEGER NOT NULL,"
                          "  estimate_yuan REAL NOT NULL,"
                          "  created_ms INTEGER NOT NULL)",
                          "CREATE TABLE reply_usage ("
                          "  group_id INTEGER NOT NULL REFERENCES groups(id) ON DELETE CASCADE,"
                          "  message_id TEXT NOT NULL,"
                          "  usage TEXT NOT NULL,"
                          "  created_ms INTEGER NOT NULL,"
                          "  PRIMARY KEY (group_id, message_id))"});
  // Calls cut by a stop never settle: their reservations end with the process.
  db.run([](db::Connection& c) { c.execute("DELETE FROM budget_reservations"); });
}

// A group without a row gets the defaults of GroupBudget. A row with a NULL limit also means no
// limit, but its own hand-off cap applies.
GroupBudget load_group_budget(db::Connection& c, std::int64_t group) {
  auto st = c.prepare("SELECT limit_yuan, handoff_limit FROM group_budgets WHERE group_id = ?");
  st.bind_all(group);
  GroupBudget b;
  if (!st.step()) return b;
  if (!st.is_null(0)) b.limit_yuan = st.real(0);
  b.handoff_limit = static_cast<int>(st.int64(1));
  return b;
}

void save_group_budget(db::Connection& c, std::int64_t group, const GroupBudget& b) {
  // Both columns are overwritten, so a caller that changes one value must pass the other as
  // loaded.
  c.execute(
      "INSERT INTO group_budgets (group_id, limit_yuan, handoff_limit) VALUES (?, ?, ?) "
      "ON CONFLICT(group_id) DO UPDATE SET limit_yuan = excluded.limit_yuan, "
      "handoff_limit = excluded.handoff_limit",
      group, b.limit_yuan, b.handoff_limit);
}

std::optional<double> monthly_budget(db::Connection& c, std::int64_t user) {
  auto st = c.prepare("SELECT monthly_yuan FROM user_budgets WHERE user_id = ?");
  st.bind_all(user);
  if (!st.step()) return std::nullopt;
  return st.real(0);
}

// Having no limit is stored as having no row, which monthly_budget reads back as nullopt; the
// column itself can't be NULL. A budget of 0 is kept as a row and refuses every call.
void set_monthly_budget(db::Connection& c, std::int64_t user, std::optional<double> yuan) {
  if (!yuan) return c.execute("DELETE FROM user_budgets WHERE user_id = ?", user);
  c.execute(
      "INSERT INTO user_budgets (user_id, monthly_yuan) VALUES (?, ?) "
      "ON CONFLICT(user_id) DO UPDATE SET monthly_yuan = excluded.monthly_yuan",
      user, *yuan);
}

// Prints four decimals, then strips the tail: 2.5 becomes "2.5000" and then "2.5"; 100 becomes
// "100.0000", then "100." and "100". The point stops the stripping, so the zeros of the whole part
// survive.
std::string yuan_text(double yuan) {
  char out[48];
  std::snprintf(out, sizeof out, "%.4f", std::round(yuan * 10000) / 10000);
  std::string s = out;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return "¥" + s;
}

// The group's limit is tested first, so its refusal is the one returned when both limits are
// reached. A spend equal to the limit already refuses. Confirming past the group's limit skips
// only the first test.
std::optional<Refusal> check(db::Connection& c, const Scope& s, std::int64_t now_ms) {
  if (s.group > 0 && !s.over_group_limit) {
    const auto b = load_group_budget(c, s.group);
    if (b.limit_yuan && group_spend(c, s.group, now_ms) >= *b.limit_yuan) {
      const auto limit = yuan_text(*b.limit_yuan);
      return Refusal{"budget_reached", "本群已达到预算上限（" + limit + "）", limit};
    }
  }
  if (const auto monthly = monthly_budget(c, s.user);
      monthly && user_spend(c, s.user, now_ms) >= *monthly) {
    const auto limit = yuan_text(*monthly);
    return Refusal{"user_budget_reached",
                   "已达到用户每月预算上限（" + limit + "），请联系管理员提高预算", limit};
  }
  return std::nullopt;
}

std::string workflow_reason(const Refusal& r) {
  // Only the group's refusal is reworded, since a run can be continued by hand past that limit;
  // the user's text is passed on unchanged.
  if (r.code != "budget_reached") return r.detail;
  return "已达到预算上限（" + r.limit + "），请提高预算或手动继续";
}

// The check runs before the insert, so a call's own estimate never counts against it. With a limit
// of 1.00, 0.95 settled and an estimate of 0.06, the first call passes and books 0.06; a second
// one then sees 1.01 and is refused.
Reserved reserve(db::Database& db, const Scope& s, std::int64_t now_ms) {
  return db.transaction([&](db::Connection& c) {
    Reserved out;
    out.refusal = check(c, s, now_ms);
    if (out.refusal) return out;
    c.execute(
        "INSERT INTO budget_reservations (group_id, user_id, estimate_yuan, created_ms) "
        "VALUES (?, ?, ?, ?)",
        s.group, s.user, estimate(c, s), now_ms);
    // AUTOINCREMENT ids start at 1, which leaves 0 to mean that nothing was reserved.
    out.id = c.last_insert_id();
    return out;
  });
}

// Takes the caller's connection so that it can share a transaction with the writing of the call's
// records. Apart, the call would count twice, or for a moment not at all. An id of 0 does nothing.
void settle(db::Connection& c, std::int64_t reservation) {
  if (reservation > 0) c.execute("DELETE FROM budget_reservations WHERE id = ?", reservation);
}

// Leaves out calls in flight, unlike check: with a limit of 1.00, 0.95 settled and 0.06 reserved,
// this says false while check refuses.
bool group_limit_reached(db::Connection& c, std::int64_t group) {
  const auto b = load_group_budget(c, group);
  if (!b.limit_yuan) return false;
  auto st = c.prepare(
      "SELECT SUM(cost_yuan) FROM route_records WHERE group_id = ? AND source IS NOT NULL");
  st.bind_all(group);
  return sum_of(std::move(st)) >= *b.limit_yuan;
}

void keep_reply_usage(db::Connection& c, std::int64_t group, std::string_view message_id,
                      const json::object& usage, std::int64_t now_ms) {
  if (message_id.empty()) return;
  // When the message is already stored, its usage is set there and no row is kept.
  if (auto stored = find_group_message(c, group, message_id)) {
    (*stored)["usage"] = usage;
    return replace_group_message(c, group, message_id, *stored);
  }
  // Each newly kept usage first clears expired rows of all groups, so the table needs no cleanup
  // job.
  c.execute("DELETE FROM reply_usage WHERE created_ms < ?", now_ms - kKeptUsageMs);
  // A second usage for the same message replaces the first and restarts its day.
  c.execute(
      "INSERT OR REPLACE INTO reply_usage (group_id, message_id, usage, created_ms) "
      "VALUES (?, ?, ?, ?)",
      group, std::string(message_id), json::serialize(usage), now_ms);
}

void attach_reply_usage(db::Connection& c, std::int64_t group, json::array& added) {
  for (auto& v : added) {
    auto* msg = v.if_object();
    const auto* id = msg ? msg->if_contains("id") : nullptr;
    // Entries that aren't objects or have no usable id can't match a kept row, so they stay
    // untouched.
    if (!id || !id->is_string() || id->get_string().empty()) continue;
    const std::string message_id(id->get_string());
    auto st = c.prepare("SELECT usage FROM reply_usage WHERE group_id = ? AND message_id = ?");
    st.bind_all(group, message_id);
    std::optional<json::value> kept;
    if (st.step()) {
      boost::system::error_code ec;
      auto parsed = json::parse(st.text(0), ec);
      // Kept text that doesn't parse to an object is treated as if nothing had been kept.
      if (!ec && parsed.is_object()) kept = std::move(parsed);
    }
    // With nothing kept and no `usage` on the message, the stored copy is already right and the
    // write is skipped.
    if (!kept && !msg->contains("usage")) continue;
    if (kept) {
      (*msg)["usage"] = *kept;
    } else {
      msg->erase("usage");
    }
    // `msg` points into `added`, so the caller's array and the stored message end up the same. The
    // kept row is then deleted, having served its one use.
    replace_group_message(c, group, message_id, *msg);
    c.execute("DELETE FROM reply_usage WHERE group_id = ? AND message_id = ?", group, message_id);
  }
}

}  // namespace orvanta::budget
