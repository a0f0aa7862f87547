// Model configurations for other server modules (the routes live in
// model_configs.cpp, installed by install_model_configs in modules.h).
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "db/database.h"
#include "http/request.h"

namespace orvanta {

// The configurations `user` may see, the user's own first, then the platform
// ones, then those others share; each record carries its `api_key`. For
// server-side use only (agent routing): never answer these to a client.
std::vector<boost::json::object> model_configs_with_keys(db::Connection& c,
                                                         const http::AuthUser& user);

// The active configuration `id` with its `api_key` when `user` may use it: one
// that model_configs_with_keys would give them. Nothing for a configuration
// that does not exist, is switched off, or is hidden from the user (another
// user's private one, or a platform one whose allowed_roles leave out the
// user's role), so that a caller cannot tell these apart.
std::optional<boost::json::object> usable_model_config(db::Connection& c,
                                                       const http::AuthUser& user, std::int64_t id);

}  // namespace orvanta
