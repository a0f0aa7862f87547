// Demo seed of route records: three weeks of plausible routing decisions of
// the demo group's members, so that the route statistics have something to
// show on a fresh machine. The same records every time (fixed random seed).
#pragma once

#include <cstdint>

#include "db/database.h"

namespace orvanta {

// Writes the records for the 21 days up to `now_ms` for the user `owner`.
void seed_route_records(db::Connection& c, std::int64_t owner, std::int64_t group_id,
                        std::int64_t now_ms);

}  // namespace orvanta
