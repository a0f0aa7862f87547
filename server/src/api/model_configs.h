// Model configurations for other server modules (the routes live in
// model_configs.cpp, installed by install_model_configs in modules.h).
#pragma once

#include <boost/json.hpp>
#include <vector>

#include "db/database.h"
#include "http/request.h"

namespace orvanta {

// The configurations `user` may see, the user's own first, then the platform
// ones, then those others share; each record carries its `api_key`. For
// server-side use only (agent routing): never answer these to a client.
std::vector<boost::json::object> model_configs_with_keys(db::Connection& c,
                                                         const http::AuthUser& user);

}  // namespace orvanta
