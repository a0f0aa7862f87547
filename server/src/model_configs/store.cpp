/*
 * Reads and writes the rows of model_configs and decides, user by user, which of them are handed
 * out and in what form. Reads select with kColumns, turn each row into a Config with read_config
 * and pass it through may_see, which builds on may_manage. The API key travels beside the record:
 * answer tells whether there is one, while model_configs_with_keys and usable_model_config put the
 * key itself into what they return. The functions that update and delete rows check no permission
 * themselves; manageable is the check to make before calling them.
 */
#include "model_configs/store.h"

#include <algorithm>

#include "model_configs/model_configs.h"
#include "permissions/catalogue.h"

namespace orvanta {

namespace json = boost::json;

namespace model_configs {

namespace {

// read_config fetches these columns by position, id being 0 and updated_at 15, so a column added
// in the middle shifts every index after it. The text ends in a space because callers append their
// WHERE clause directly.
constexpr const char* kColumns =
    "SELECT id, user_id, name, provider, api_key, base_url, models, default_model, "
    "enable_tools, enable_thinking, description, is_active, is_public, allowed_roles, "
    "created_at, updated_at FROM model_configs ";

// Needs a statement that has stepped onto a row selected with kColumns. models and allowed_roles
// hold JSON text, and json::parse throws on text that isn't JSON, so one malformed row fails the
// whole read, a list included.
Config read_config(const db::Statement& st) {
  Config c;
  c.id = st.int64(0);
  c.user_id = st.opt_int64(1);
  c.api_key = st.text(4);
  c.is_public = st.boolean(12);
  json::value roles = json::parse(st.text(13));
  for (const auto& r : roles.as_array()) c.allowed_roles.emplace_back(r.as_string());
  json::object& o = c.record;
  o["id"] = c.id;
  o["user_id"] = c.user_id ? json::value(*c.user_id) : json::value(nullptr);
  o["name"] = st.text(2);
  o["provider"] = st.text(3);
  o["base_url"] = st.text(5);
  o["models"] = json::parse(st.text(6));
  o["default_model"] = st.text(7);
  o["enable_tools"] = st.boolean(8);
  o["enable_thinking"] = st.boolean(9);
  o["description"] = st.is_null(10) ? json::value(nullptr) : json::value(st.text(10));
  o["is_active"] = st.boolean(11);
  o["is_public"] = c.is_public;
  // Derived rather than stored: a row without an owner is a platform configuration, so the flag
  // can't disagree with user_id.
  o["is_platform"] = !c.user_id.has_value();
  o["allowed_roles"] = roles;
  o["created_at"] = st.text(14);
  o["updated_at"] = st.text(15);
  return c;
}

// An owned configuration is managed by its owner alone; the platform permission doesn't extend to
// it and counts just for rows without an owner.
bool may_manage(const http::AuthUser& u, const Config& c) {
  return c.user_id ? *c.user_id == u.id : u.can(perm::kModelConfigsPlatform);
}

}  // namespace

void migrate(db::Database& db) {
  // A NULL user_id marks a platform configuration. Rows go with their user through the cascade,
  // and AUTOINCREMENT keeps the id of a deleted row from being given to a new one.
  db.migrate("model_configs.1", {"CREATE TABLE model_configs ("
                                 "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                 "  user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,"
                                 "  name TEXT NOT NULL,"
                                 "  provider TEXT NOT NULL,"
                                 "  api_key TEXT NOT NULL DEFAULT '',"
                                 "  base_url TEXT NOT NULL DEFAULT '',"
                                 "  models TEXT NOT NULL DEFAULT '[]',"
                                 "  default_model TEXT NOT NULL DEFAULT '',"
                                 "  enable_tools INTEGER NOT NULL DEFAULT 1,"
                                 "  enable_thinking INTEGER NOT NULL DEFAULT 0,"
                                 "  description TEXT,"
                                 "  is_active INTEGER NOT NULL DEFAULT 1,"
                                 "  is_public INTEGER NOT NULL DEFAULT 0,"
                                 "  allowed_roles TEXT NOT NULL DEFAULT '[]',"
                                 "  created_at TEXT NOT NULL,"
                                 "  updated_at TEXT NOT NULL)",
                                 "CREATE INDEX model_configs_user ON model_configs(user_id)"});
}

bool may_see(const http::AuthUser& u, const Config& c) {
  // Tested first so that owners see their own configuration even when allowed_roles leaves out
  // their role.
  if (may_manage(u, c)) return true;
  // Platform rows pass this test whatever their is_public says; for them the roles alone decide.
  if (c.user_id && !c.is_public) return false;
  // An empty list admits every role. With ["editor"], a user whose role is "viewer" is refused.
  return c.allowed_roles.empty() ||
         std::find(c.allowed_roles.begin(), c.allowed_roles.end(), u.role) != c.allowed_roles.end();
}

json::object answer(const http::AuthUser& u, const Config& c) {
  json::object o = c.record;
  bool owner = may_manage(u, c);
  o["has_api_key"] = !c.api_key.empty();
  o["is_owner"] = owner;
  return o;
}

// The configuration if the user may see it; 404 otherwise (also when it
// exists but belongs to someone else privately).
Config visible(db::Connection& conn, const http::AuthUser& u, std::int64_t id) {
  auto st = conn.prepare(std::string(kColumns) + "WHERE id = ?");
  st.bind_all(id);
  if (st.step()) {
    Config c = read_config(st);
    if (may_see(u, c)) return c;
  }
  throw http::not_found("模型配置不存在");
}

Config manageable(db::Connection& conn, const http::AuthUser& u, std::int64_t id) {
  // Running visible first means a hidden id ends in the same 404 as an unknown one; the 403 below
  // is reached just for configurations the user can already see.
  Config c = visible(conn, u, id);
  if (!may_manage(u, c)) throw http::forbidden("无权修改此模型配置");
  return c;
}

json::array list_for(db::Connection& conn, const http::AuthUser& u) {
  json::array out;
  // The WHERE clause is a first cut that knows nothing of roles; may_see below makes the final
  // choice. user_id IS NULL yields 1 for platform rows, so DESC puts them ahead of the owned ones.
  auto st = conn.prepare(std::string(kColumns) +
                         "WHERE user_id = ? OR user_id IS NULL OR is_public = 1 "
                         "ORDER BY (user_id IS NULL) DESC, id");
  st.bind_all(u.id);
  while (st.step()) {
    Config c = read_config(st);
    if (may_see(u, c)) out.push_back(answer(u, c));
  }
  return out;
}

std::int64_t insert_config(db::Connection& c, const NewConfig& n, const std::string& now) {
  // The arguments follow the column list one by one, and now fills both timestamps.
  c.execute(
      "INSERT INTO model_configs(user_id, name, provider, api_key, base_url, models, "
      "default_model, enable_tools, enable_thinking, description, is_active, is_public, "
      "allowed_roles, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, "
      "?, ?)",
      n.owner, n.name, n.provider, n.api_key, n.base_url, n.models, n.default_model, n.tools,
      n.thinking, n.description, n.is_active, n.is_public, n.roles, now, now);
  return c.last_insert_id();
}

void update_config(db::Connection& c, std::int64_t id, const ConfigChanges& ch,
                   const std::string& now) {
  // COALESCE takes the first value that isn't NULL, so a NULL argument keeps the column while an
  // empty string replaces it. For the same reason a description can't be set back to NULL here.
  // Note the order: is_public comes before is_active, the reverse of insert_config.
  c.execute(
      "UPDATE model_configs SET name = COALESCE(?, name), provider = COALESCE(?, "
      "provider), "
      "api_key = COALESCE(?, api_key), base_url = COALESCE(?, base_url), "
      "models = COALESCE(?, models), default_model = COALESCE(?, default_model), "
      "enable_tools = COALESCE(?, enable_tools), "
      "enable_thinking = COALESCE(?, enable_thinking), "
      "description = COALESCE(?, description), is_public = COALESCE(?, is_public), "
      "is_active = COALESCE(?, is_active), allowed_roles = COALESCE(?, allowed_roles), "
      "updated_at = ? WHERE id = ?",
      ch.name, ch.provider, ch.api_key, ch.base_url, ch.models, ch.default_model, ch.tools,
      ch.thinking, ch.description, ch.is_public, ch.is_active, ch.roles, now, id);
}

void set_public(db::Connection& c, std::int64_t id, bool is_public, const std::string& now) {
  c.execute("UPDATE model_configs SET is_public = ?, updated_at = ? WHERE id = ?", is_public, now,
            id);
}

// An id without a row matches nothing, which SQL doesn't count as an error.
void delete_config(db::Connection& c, std::int64_t id) {
  c.execute("DELETE FROM model_configs WHERE id = ?", id);
}

}  // namespace model_configs

std::vector<json::object> model_configs_with_keys(db::Connection& c, const http::AuthUser& user) {
  std::vector<json::object> out;
  // Sorts in three groups: the user's own rows, then platform rows, then public rows of others,
  // each by id. For a platform row the first key is 0 and the second 1; for someone else's row
  // both are 0.
  auto st =
      c.prepare(std::string(model_configs::kColumns) +
                "WHERE user_id = ? OR user_id IS NULL OR is_public = 1 "
                "ORDER BY (user_id IS NOT NULL AND user_id = ?) DESC, (user_id IS NULL) DESC, id");
  // The id is bound twice, once for the WHERE clause and once for the ordering.
  st.bind_all(user.id, user.id);
  while (st.step()) {
    model_configs::Config config = model_configs::read_config(st);
    if (!model_configs::may_see(user, config)) continue;
    config.record["api_key"] = config.api_key;
    out.push_back(std::move(config.record));
  }
  return out;
}

// An unknown id, an inactive configuration and one the user may not see all give nullopt, so the
// caller can't tell them apart.
std::optional<json::object> usable_model_config(db::Connection& c, const http::AuthUser& user,
                                                std::int64_t id) {
  auto st = c.prepare(std::string(model_configs::kColumns) + "WHERE id = ? AND is_active = 1");
  st.bind_all(id);
  if (!st.step()) return std::nullopt;
  model_configs::Config config = model_configs::read_config(st);
  if (!model_configs::may_see(user, config)) return std::nullopt;
  config.record["api_key"] = config.api_key;
  return std::move(config.record);
}

}  // namespace orvanta
