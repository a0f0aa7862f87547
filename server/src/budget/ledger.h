// A group's ledger, read from the route records its calls left (those with a
// source; see store.h): totals, and the same totals by member, by model and
// by UTC day, for the chat and for the workflow apart.
#pragma once

#include <boost/json.hpp>
#include <cstdint>

#include "db/database.h"

namespace orvanta::budget {

// {"today_yuan", "total_yuan", "budget", "chat", "workflow"} (budget.h).
boost::json::object group_usage(db::Connection& c, std::int64_t group, std::int64_t now_ms);
// {"limit_yuan", "handoff_limit", "reached"}.
boost::json::object budget_json(db::Connection& c, std::int64_t group);

}  // namespace orvanta::budget
