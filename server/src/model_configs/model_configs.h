// Model configurations: /api/model-configs and /api/model-share/{id}/{share,unshare}
// (endpoints.cpp; the table and who may see what in model_configs/store.h).
//
// A configuration belongs to a user (user_id) or, without an owner, to the
// platform. A user sees their own, the public ones of others and the platform
// ones, limited by allowed_roles when it is not empty (administrators see
// every platform configuration). Only the owner may change, delete, share or
// unshare a configuration; platform configurations are managed by
// administrators. A configuration the user cannot see answers 404; one they
// can see but not change answers 403. api_key is never sent back, to nobody:
// answers carry has_api_key instead, and an update without api_key keeps the
// stored one.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "db/database.h"
#include "http/request.h"

namespace orvanta {

class App;

void install_model_configs(App& app);

// For other server modules:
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
