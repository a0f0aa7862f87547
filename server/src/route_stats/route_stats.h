// Route statistics (permission route_stats.read): /api/route-stats/overview,
// daily and members over the last `days` days (1–365, 7 when absent) and
// recent, the latest `limit` records (1–500, 50 when absent). Every answer is
// {"data": ...}; figures come from the route records (agents/route_log.h);
// the routes are in endpoints.cpp.
// Anyone without the permission gets 403; an out-of-range value 400.
#pragma once

namespace orvanta {

class App;

void install_route_stats(App& app);

}  // namespace orvanta
