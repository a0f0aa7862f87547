/*
 * Answers read-only statistics queries: a handler validates its query parameter, gathers what the
 * query needs, runs one read through the database and wraps the result under "data". The period
 * queries get the current time from the application's clock, so a shifted test clock moves their
 * window too.
 */
#include "api/route_stats.h"

#include "agents/prices.h"
#include "agents/route_log.h"
#include "app.h"
#include "permissions/catalogue.h"

namespace orvanta {

namespace json = boost::json;
using http::Access;
using http::Request;
using http::Response;

namespace {

// The fallback passes the same range check as a sent value, so it must itself lie between 1 and
// max. With max 365, days=365 is accepted and days=366 throws.
std::int64_t bounded_query(const Request& req, std::string_view name, std::int64_t fallback,
                           std::int64_t max) {
  const auto value = req.query_int(name).value_or(fallback);
  if (value < 1 || value > max) {
    throw http::bad_request("查询参数 " + std::string(name) + " 需要 1 到 " + std::to_string(max) +
                            " 之间的整数");
  }
  return value;
}

// The cast cannot lose anything, as the value is at most 365.
int days_of(const Request& req) { return static_cast<int>(bounded_query(req, "days", 7, 365)); }

Response data(json::value value) {
  return Response::json(json::object{{"data", std::move(value)}});
}

}  // namespace

void install_route_stats(App& app) {
  auto& r = app.router;
  r.get("/api/route-stats/overview", Access::need(perm::kRouteStatsRead), [&app](Request& req) {
    const auto days = days_of(req);
    const auto now = app.clock.now_ms();
    // Only the overview takes a price; it is fetched before the database call and handed in.
    const auto price = agents::PriceTable::builtin().gateway_request_yuan();
    return data(
        app.db.run([&](db::Connection& c) { return agents::route_overview(c, now, days, price); }));
  });
  r.get("/api/route-stats/daily", Access::need(perm::kRouteStatsRead), [&app](Request& req) {
    const auto days = days_of(req);
    const auto now = app.clock.now_ms();
    return data(app.db.run([&](db::Connection& c) { return agents::route_daily(c, now, days); }));
  });
  r.get("/api/route-stats/members", Access::need(perm::kRouteStatsRead), [&app](Request& req) {
    const auto days = days_of(req);
    const auto now = app.clock.now_ms();
    return data(app.db.run([&](db::Connection& c) { return agents::route_members(c, now, days); }));
  });
  r.get("/api/route-stats/recent", Access::need(perm::kRouteStatsRead), [&app](Request& req) {
    const auto limit = bounded_query(req, "limit", 50, 500);
    return data(app.db.run([&](db::Connection& c) { return agents::route_recent(c, limit); }));
  });
}

}  // namespace orvanta
