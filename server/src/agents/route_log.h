// Route records: one row per routing attempt of a group member's request
// (a fallback is a second attempt with a record of its own), and the figures
// the route statistics read from them.
//
// Periods are whole UTC days: "the last N days" starts at midnight (UTC)
// N-1 days before today, and daily figures are keyed by that calendar date
// ("2026-12-15").
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <string>

#include "agents/routing.h"
#include "agents/stream_parser.h"
#include "db/database.h"

namespace orvanta::agents {

struct RouteRecord {
  std::int64_t user_id = 0;  // who asked
  std::int64_t group_id = 0;
  std::string group_name;
  std::string member_id;
  std::string member_name;
  std::string member_type;  // "executor", "advisor", "hybrid"
  std::string route;        // "openclaw", "direct"
  std::string reason;
  std::string model;
  std::string provider;  // of the direct route's configuration; "openclaw" otherwise
  bool fallback = false;
  std::int64_t response_time_ms = 0;
  bool success = false;
  std::string error;
  Usage usage;
  double cost_yuan = 0;
  // What the call was for: "chat", "workflow", "instance"; empty: nothing a
  // ledger or a budget counts (stored as null).
  std::string source;
  bool usage_reported = false;  // the upstream reported the tokens (not stored)
};

// A record of `decision` with the member, route, reason, model and provider
// filled in; the caller adds group, user, outcome, time, usage and cost.
RouteRecord record_of(const RouteDecision& decision, const RouteInput& input);

// Creates the table (migration steps of its own).
void install_route_log(db::Database& db);

// Stores a record made at `now_ms`; returns its id.
std::int64_t write_route_record(db::Connection& c, const RouteRecord& record, std::int64_t now_ms);

// Midnight (UTC) that starts the last `days` days, in ms since the epoch.
std::int64_t period_start_ms(std::int64_t now_ms, int days);

// total_requests, openclaw_count, direct_count, total_cost, saved_cost,
// cost_saving_rate (percent), avg_response_time_ms. The saving compares with
// every request going through a gateway at `gateway_request_yuan` each.
boost::json::object route_overview(db::Connection& c, std::int64_t now_ms, int days,
                                   double gateway_request_yuan);
// One entry per date of the period, oldest first, days without records
// included: date, openclaw_count, direct_count.
boost::json::array route_daily(db::Connection& c, std::int64_t now_ms, int days);
// Per member name, busiest first: member_name, member_type (of the latest
// record), total_requests, openclaw_count, direct_count, openclaw_ratio,
// avg_response_time_ms.
boost::json::array route_members(db::Connection& c, std::int64_t now_ms, int days);
// The latest `limit` records, newest first.
boost::json::array route_recent(db::Connection& c, std::int64_t limit);

}  // namespace orvanta::agents
