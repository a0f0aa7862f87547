// Reads what the routing decision needs about a group member from storage.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <vector>

#include "agents/routing.h"
#include "db/database.h"
#include "http/request.h"

namespace orvanta::agents {

// The member's role, model and instance (looked up among the owner's own
// instances only: a member naming another user's instance has none), and the
// configurations the owner may use, most preferred first: the instance's
// bound configuration, then those the instance lists, then the rest.
RouteInput load_route_input(db::Connection& c, const http::AuthUser& owner,
                            const boost::json::object& member);

// The configuration ids an instance record names: its bound configuration,
// then those it lists (numbers or decimal texts; anything else is skipped).
std::vector<std::int64_t> instance_config_ids(const boost::json::object& record);

// A stored model configuration record (with its api_key) as routing reads it.
ModelConfigKey config_key(const boost::json::object& record);

}  // namespace orvanta::agents
