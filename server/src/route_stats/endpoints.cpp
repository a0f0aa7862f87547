/*
 * Serves four GET routes over the route records. Each handler reads its one query parameter first,
 * so a value out of range throws before the database is used, then runs a single query function
 * inside app.db.run and wraps the result with data(). The route lambdas hold the App by reference,
 * so it must outlive the router's use of them.
 */
#include "agents/prices.h"
#include "agents/route_log.h"
#include "app.h"
#include "modules.h"
#include "permissions/catalogue.h"
#include "route_stats/route_stats.h"

namespace orvanta {

namespace {

// The fallback goes through the same range check as a given value, so it must itself lie in
// 1..max. With max 365, 0 and 366 throw and 365 passes.
std::int64_t bounded_query(const Request& req, std::string_view name, std::int64_t fallback,
                           std::int64_t max) {
  const auto value = req.query_int(name).value_or(fallback);
  if (value < 1 || value > max) {
    throw http::bad_request("查询参数 " + std::string(name) + " 需要 1 到 " + std::to_string(max) +
                            " 之间的整数");
  }
  return value;
}

// The narrowing cast loses nothing, because the value is at most 365 by then.
int days_of(const Request& req) { return static_cast<int>(bounded_query(req, "days", 7, 365)); }

Response data(json::value value) {
  return Response::json(json::object{{"data", std::move(value)}});
}

Response overview(App& app, Request& req) {
  const auto days = days_of(req);
  const auto now = app.clock.now_ms();
  const auto price = agents::PriceTable::builtin().gateway_request_yuan();
  return data(
      app.db.run([&](db::Connection& c) { return agents::route_overview(c, now, days, price); }));
}

Response daily(App& app, Request& req) {
  const auto days = days_of(req);
  const auto now = app.clock.now_ms();
  return data(app.db.run([&](db::Connection& c) { return agents::route_daily(c, now, days); }));
}

Response members(App& app, Request& req) {
  const auto days = days_of(req);
  const auto now = app.clock.now_ms();
  return data(app.db.run([&](db::Connection& c) { return agents::route_members(c, now, days); }));
}

Response recent(App& app, Request& req) {
  // Bounded by a number of records, not by days, so no clock is read here.
  const auto limit = bounded_query(req, "limit", 50, 500);
  return data(app.db.run([&](db::Connection& c) { return agents::route_recent(c, limit); }));
}

}  // namespace

void install_route_stats(App& app) {
  auto& r = app.router;
  const auto read = Access::need(perm::kRouteStatsRead);
  r.get("/api/route-stats/overview", read, [&app](Request& req) { return overview(app, req); });
  r.get("/api/route-stats/daily", read, [&app](Request& req) { return daily(app, req); });
  r.get("/api/route-stats/members", read, [&app](Request& req) { return members(app, req); });
  r.get("/api/route-stats/recent", read, [&app](Request& req) { return recent(app, req); });
}

}  // namespace orvanta
