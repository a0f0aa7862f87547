// The `model_configs` table: configurations, who may see and change them, and
// the records the endpoints answer (model_configs/model_configs.h).
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "http/request.h"

namespace orvanta::model_configs {

void migrate(db::Database& db);

struct Config {
  std::int64_t id = 0;
  std::optional<std::int64_t> user_id;
  boost::json::object record;  // everything but api_key
  std::string api_key;
  bool is_public = false;
  std::vector<std::string> allowed_roles;
};

bool may_see(const http::AuthUser& u, const Config& c);

// The record as the user gets it: has_api_key and is_owner, never the key.
boost::json::object answer(const http::AuthUser& u, const Config& c);

// The configuration if the user may see it; 404 otherwise (also when it
// exists but belongs to someone else privately).
Config visible(db::Connection& conn, const http::AuthUser& u, std::int64_t id);
// As visible; 403 for one the user may see but not change.
Config manageable(db::Connection& conn, const http::AuthUser& u, std::int64_t id);

// The configurations the user may see, as they are answered.
boost::json::array list_for(db::Connection& conn, const http::AuthUser& u);

// The column values of a new configuration, checked; `models` and
// `allowed_roles` as JSON text.
struct NewConfig {
  std::optional<std::int64_t> owner;  // none: a platform configuration
  std::string name, provider, api_key, base_url, models, default_model, roles;
  bool tools = true, thinking = false, is_public = false, is_active = true;
  std::optional<std::string> description;
};
std::int64_t insert_config(db::Connection& c, const NewConfig& n, const std::string& now);

// The fields an update changes; a field left empty keeps its stored value.
struct ConfigChanges {
  std::optional<std::string> name, provider, api_key, base_url, models, default_model, roles,
      description;
  std::optional<bool> tools, thinking, is_public, is_active;
};
void update_config(db::Connection& c, std::int64_t id, const ConfigChanges& ch,
                   const std::string& now);
void set_public(db::Connection& c, std::int64_t id, bool is_public, const std::string& now);
void delete_config(db::Connection& c, std::int64_t id);

}  // namespace orvanta::model_configs
