// Model configurations: /api/model-configs and /api/model-share/{id}/{share,unshare}.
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
#include "api/model_configs.h"

#include <algorithm>

#include "modules.h"
#include "outbound/headers.h"
#include "permissions/catalogue.h"
#include "permissions/store.h"

namespace orvanta {

namespace {

// The limits are compared with std::string::size(), so they count bytes, not characters: a name in
// Chinese, at three UTF-8 bytes a character, reaches 100 after 33 characters.
constexpr std::size_t kMaxName = 100;
constexpr std::size_t kMaxText = 2000;

// read_config takes these columns by position, id at 0 up to updated_at at 15, so a column added
// or moved here has to be matched there. The trailing space lets callers append their WHERE
// directly.
constexpr const char* kColumns =
    "SELECT id, user_id, name, provider, api_key, base_url, models, default_model, "
    "enable_tools, enable_thinking, description, is_active, is_public, allowed_roles, "
    "created_at, updated_at FROM model_configs ";

// A NULL user_id is what marks a platform configuration. models and allowed_roles hold JSON text,
// and their default is '[]' rather than '' because read_config parses both columns on every read
// and an empty string is not valid JSON.
void install_schema(db::Database& db) {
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

// One row, split so that record can go into an answer as it is while the key stays outside it. The
// fields the access checks need are kept beside the record as typed values, so may_manage and
// may_see need no JSON lookups.
struct Config {
  std::int64_t id = 0;
  // Empty for a platform configuration.
  std::optional<std::int64_t> user_id;
  json::object record;  // everything but api_key
  std::string api_key;
  bool is_public = false;
  std::vector<std::string> allowed_roles;
};

Config read_config(const db::Statement& st) {
  Config c;
  c.id = st.int64(0);
  c.user_id = st.opt_int64(1);
  c.api_key = st.text(4);
  c.is_public = st.boolean(12);
  // checked_roles writes this column as an array of strings, and the loop below relies on that
  // shape. Anything else that writes allowed_roles must keep to it.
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
  o["is_platform"] = !c.user_id.has_value();
  o["allowed_roles"] = roles;
  o["created_at"] = st.text(14);
  o["updated_at"] = st.text(15);
  return c;
}

// Being public gives nobody the right to change a configuration, and the platform permission does
// not reach into personal ones. With user_id 7, user 7 gets true and user 8 gets false, even when
// user 8 may manage platform configurations.
bool may_manage(const http::AuthUser& u, const Config& c) {
  return c.user_id ? *c.user_id == u.id : u.can(perm::kModelConfigsPlatform);
}

// The order matters. Managers pass first, so an owner or administrator cannot lock themselves out
// through allowed_roles. Private configurations of others stop next. What remains, public or
// platform, is decided by role: a public configuration of user 7 limited to one role stays hidden
// from user 8 unless user 8 has that role.
bool may_see(const http::AuthUser& u, const Config& c) {
  if (may_manage(u, c)) return true;
  if (c.user_id && !c.is_public) return false;
  return c.allowed_roles.empty() ||
         std::find(c.allowed_roles.begin(), c.allowed_roles.end(), u.role) != c.allowed_roles.end();
}

// Starts from record, which read_config fills without the key, so has_api_key is all that a client
// learns about it. is_owner means "may manage" and is therefore also true for an administrator
// looking at a platform configuration.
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
  // is_active is not tested here: a configuration that is switched off must still be found, or its
  // owner could not switch it on again.
  auto st = conn.prepare(std::string(kColumns) + "WHERE id = ?");
  st.bind_all(id);
  if (st.step()) {
    Config c = read_config(st);
    if (may_see(u, c)) return c;
  }
  throw http::not_found("模型配置不存在");
}

// Goes through visible first, so a hidden configuration ends in 404 before the 403 below could
// reveal that it exists.
Config manageable(db::Connection& conn, const http::AuthUser& u, std::int64_t id) {
  Config c = visible(conn, u, id);
  if (!may_manage(u, c)) throw http::forbidden("无权修改此模型配置");
  return c;
}

// A value of exactly max bytes passes. An absent value comes back as "", so callers that must tell
// absent from empty, as the update does, call this for its check alone and keep their own
// optional.
std::string checked(std::optional<std::string> v, std::string_view key, std::size_t max) {
  if (v && v->size() > max) throw http::bad_request("字段 " + std::string(key) + " 过长");
  return v.value_or("");
}

std::string checked_base_url(const http::Fields& f) {
  std::string url = checked(f.opt_string("base_url"), "base_url", kMaxText);
  outbound::require_header_safe("base_url", url);
  if (!url.empty() && url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
    throw http::bad_request("Base URL 必须以 http:// 或 https:// 开头");
  return url;
}

// models: a list of model names or of objects {id, name, reasoning}.
// Model names reach gateways in a request header.
std::string checked_models(const json::array& models) {
  // The list is checked but not rewritten: objects are stored with all their members as sent, and
  // an empty list gives "[]".
  for (const auto& m : models) {
    if (m.is_string()) {
      // get_string does not check the kind of the value, so the is_string test must come before
      // it.
      const auto& name = m.get_string();
      outbound::require_header_safe("models", std::string_view(name.data(), name.size()));
      continue;
    }
    if (m.is_object()) {
      auto id = m.as_object().find("id");
      if (id != m.as_object().end() && id->value().is_string()) {
        const auto& name = id->value().get_string();
        outbound::require_header_safe("models", std::string_view(name.data(), name.size()));
        continue;
      }
    }
    throw http::bad_request("字段 models 必须是模型名称或带 id 的模型对象的列表");
  }
  return json::serialize(models);
}

// Built-in or custom role names.
std::string checked_roles(const http::Fields& f, db::Database& db) {
  // An absent field and an empty list both give "[]", which may_see reads as no limit on roles.
  auto roles = f.opt_string_list("allowed_roles").value_or(std::vector<std::string>{});
  json::array out;
  for (const auto& r : roles) {
    // Each lookup is its own db.run, which is why both callers finish this check before they open
    // their transaction.
    if (!db.run([&](db::Connection& c) { return perm::role_exists(c, r); }))
      throw http::bad_request("allowed_roles 中的角色无效: " + r);
    out.emplace_back(r);
  }
  return json::serialize(out);
}

// The SQL narrows the rows by owner and sharing; may_see then applies allowed_roles, which sits in
// a JSON column the query does not look into. Platform rows come first, then the rest by id.
// Configurations that are switched off are listed too.
json::array list_for(db::Connection& conn, const http::AuthUser& u) {
  json::array out;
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

}  // namespace

std::vector<json::object> model_configs_with_keys(db::Connection& c, const http::AuthUser& user) {
  std::vector<json::object> out;
  // The two sort keys are (1,0) for the user's own rows, (0,1) for platform rows and (0,0) for
  // shared ones. Without the IS NOT NULL test the first key of a platform row would be NULL, which
  // SQLite sorts below 0, and platform rows would fall behind the shared ones.
  auto st =
      c.prepare(std::string(kColumns) +
                "WHERE user_id = ? OR user_id IS NULL OR is_public = 1 "
                "ORDER BY (user_id IS NOT NULL AND user_id = ?) DESC, (user_id IS NULL) DESC, id");
  st.bind_all(user.id, user.id);
  while (st.step()) {
    Config config = read_config(st);
    if (!may_see(user, config)) continue;
    // The key has to go in before the record is moved out. Rows that are switched off are returned
    // as well, with is_active in the record for the caller to look at.
    config.record["api_key"] = config.api_key;
    out.push_back(std::move(config.record));
  }
  return out;
}

std::optional<json::object> usable_model_config(db::Connection& c, const http::AuthUser& user,
                                                std::int64_t id) {
  // Unlike visible, this query leaves out configurations that are switched off, because the result
  // is meant for use and not for editing.
  auto st = c.prepare(std::string(kColumns) + "WHERE id = ? AND is_active = 1");
  st.bind_all(id);
  if (!st.step()) return std::nullopt;
  Config config = read_config(st);
  if (!may_see(user, config)) return std::nullopt;
  config.record["api_key"] = config.api_key;
  // record is a member of a local, which a plain return would copy; the explicit move avoids that.
  return std::move(config.record);
}

// The table is created before any route that queries it is registered. The handlers keep a
// reference to app, so app must outlive them.
void install_model_configs(App& app) {
  install_schema(app.db);

  app.router.get("/api/model-configs", Access::need(perm::kModelConfigsRead), [&app](Request& req) {
    return Response::json(app.db.run([&](db::Connection& c) { return list_for(c, req.auth()); }));
  });

  app.router.post(
      "/api/model-configs", Access::need(perm::kModelConfigsWrite), [&app](Request& req) {
        const auto& user = req.auth();
        auto f = req.fields();
        std::string name = checked(f.opt_string("name"), "name", kMaxName);
        // checked turns a missing name into "", so this one test covers both missing and empty.
        if (name.empty()) throw http::bad_request("请输入配置名称");
        std::string provider = checked(f.opt_string("provider"), "provider", kMaxName);
        if (provider.empty()) throw http::bad_request("缺少字段 provider");
        std::string api_key = checked(f.opt_string("api_key"), "api_key", kMaxText);
        outbound::require_header_safe("api_key", api_key);
        std::string base_url = checked_base_url(f);
        const json::array* models = f.opt_array("models");
        std::string models_text = models ? checked_models(*models) : "[]";
        std::string default_model =
            checked(f.opt_string("default_model"), "default_model", kMaxName);
        outbound::require_header_safe("default_model", default_model);
        bool tools = f.opt_bool("enable_tools").value_or(true);
        bool thinking = f.opt_bool("enable_thinking").value_or(false);
        auto description = f.opt_string("description");
        // Called for the length check alone. The optional itself is stored, so an absent
        // description stays NULL instead of becoming "".
        checked(description, "description", kMaxText);
        bool is_public = f.opt_bool("is_public").value_or(false);
        bool is_active = f.opt_bool("is_active").value_or(true);
        std::string roles = checked_roles(f, app.db);
        bool platform = f.opt_bool("is_platform").value_or(false);
        // Refused outright, so the request does not quietly end up as a personal configuration.
        if (platform && !user.can(perm::kModelConfigsPlatform))
          throw http::forbidden("只有管理员可以创建平台模型配置");

        // Read once, so created_at and updated_at of a new row are equal.
        std::string now = iso_utc(app.clock.now_ms());
        // Left empty for a platform configuration, which stores NULL in user_id.
        std::optional<std::int64_t> owner;
        if (!platform) owner = user.id;
        auto created = app.db.transaction([&](db::Connection& c) {
          c.execute(
              "INSERT INTO model_configs(user_id, name, provider, api_key, base_url, models, "
              "default_model, enable_tools, enable_thinking, description, is_active, is_public, "
              "allowed_roles, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
              "?, "
              "?, ?)",
              owner, name, provider, api_key, base_url, models_text, default_model, tools, thinking,
              description, is_active, is_public, roles, now, now);
          // Reads the row back in the same transaction, so the answer shows what was stored. The
          // creator may manage the new row, so may_see lets it through whatever allowed_roles
          // says.
          return visible(c, user, c.last_insert_id());
        });
        return Response::json(answer(user, created), 201);
      });

  app.router.put(
      "/api/model-configs/{id}", Access::need(perm::kModelConfigsWrite), [&app](Request& req) {
        const auto& user = req.auth();
        std::int64_t id = req.id_param();
        auto f = req.fields();
        // Read and check every field before anything is written.
        auto name = f.opt_string("name");
        if (name && (name->empty() || name->size() > kMaxName))
          throw http::bad_request("配置名称无效");
        auto provider = f.opt_string("provider");
        if (provider && (provider->empty() || provider->size() > kMaxName))
          throw http::bad_request("提供商无效");
        // An absent key binds NULL and COALESCE keeps the stored one. An empty string is not NULL,
        // so it would replace the key and has_api_key would turn false.
        auto api_key = f.opt_string("api_key");
        checked(api_key, "api_key", kMaxText);
        outbound::require_header_safe("api_key", api_key);
        std::optional<std::string> base_url;
        // The has test is needed because checked_base_url returns "" for an absent field, and
        // COALESCE would then write that over the stored URL.
        if (f.has("base_url")) base_url = checked_base_url(f);
        std::optional<std::string> models;
        if (const json::array* m = f.opt_array("models")) models = checked_models(*m);
        auto default_model = f.opt_string("default_model");
        checked(default_model, "default_model", kMaxName);
        outbound::require_header_safe("default_model", default_model);
        auto tools = f.opt_bool("enable_tools");
        auto thinking = f.opt_bool("enable_thinking");
        auto description = f.opt_string("description");
        checked(description, "description", kMaxText);
        auto is_public = f.opt_bool("is_public");
        auto is_active = f.opt_bool("is_active");
        std::optional<std::string> roles;
        // Without the has test, an update that does not mention allowed_roles would store "[]" and
        // open the configuration to every role.
        if (f.has("allowed_roles")) roles = checked_roles(f, app.db);

        auto updated = app.db.transaction([&](db::Connection& c) {
          // Runs in the same transaction as the write and throws before it, so nothing changes for
          // a user who may not manage the row. The UPDATE does not set user_id: a personal
          // configuration cannot become a platform one here, nor the reverse.
          manageable(c, user, id);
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
              name, provider, api_key, base_url, models, default_model, tools, thinking,
              description, is_public, is_active, roles, iso_utc(app.clock.now_ms()), id);
          return visible(c, user, id);
        });
        return Response::json(answer(user, updated));
      });

  app.router.del("/api/model-configs/{id}", Access::need(perm::kModelConfigsWrite),
                 [&app](Request& req) {
                   std::int64_t id = req.id_param();
                   app.db.transaction([&](db::Connection& c) {
                     // A DELETE that matches no row is not an error in SQL, so this call is what
                     // produces the 404 or 403.
                     manageable(c, req.auth(), id);
                     c.execute("DELETE FROM model_configs WHERE id = ?", id);
                   });
                   return Response::message("模型配置已删除");
                 });

  // Serves both routes below. is_public is a by-value copy because the body of a share request may
  // still turn it off; an unshare request never reads its body.
  auto set_public = [&app](Request& req, bool is_public) {
    const auto& user = req.auth();
    std::int64_t id = req.id_param();
    if (is_public) {
      // The body carries is_public = true; anything but a JSON object is refused.
      auto f = req.fields();
      // An empty optional does not equal false, so {} still shares, while {"is_public": false}
      // sent to the share route unshares.
      if (f.opt_bool("is_public") == false) is_public = false;
    }
    auto updated = app.db.transaction([&](db::Connection& c) {
      manageable(c, user, id);
      // For a platform configuration the flag is stored but does not change who sees it, since
      // may_see looks at is_public when there is an owner.
      c.execute("UPDATE model_configs SET is_public = ?, updated_at = ? WHERE id = ?", is_public,
                iso_utc(app.clock.now_ms()), id);
      return visible(c, user, id);
    });
    json::object o = answer(user, updated);
    // Follows the final value of is_public, not the route that was called.
    o["message"] = is_public ? "已共享给其他用户" : "已取消共享";
    return Response::json(o);
  };
  // set_public is captured by copy because it is a local that ends with this function, while the
  // handlers live on in the router.
  app.router.post("/api/model-share/{id}/share", Access::need(perm::kModelConfigsWrite),
                  [set_public](Request& req) { return set_public(req, true); });
  app.router.post("/api/model-share/{id}/unshare", Access::need(perm::kModelConfigsWrite),
                  [set_public](Request& req) { return set_public(req, false); });
}

}  // namespace orvanta
