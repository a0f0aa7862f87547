/*
 * Serves the HTTP endpoints that list, create, change, delete and share model configurations.
 * Handlers that take a body check it completely before they open a transaction, so a refused
 * request writes nothing. Changes to an existing record call manageable first, inside the same
 * transaction as the write, so permission and change apply to the same state. Create, update and
 * share then read the record back through visible and build the reply with answer.
 */
#include "app.h"
#include "model_configs/model_configs.h"
#include "model_configs/store.h"
#include "modules.h"
#include "outbound/headers.h"
#include "permissions/catalogue.h"
#include "permissions/store.h"

namespace orvanta {

namespace {

using model_configs::answer;
using model_configs::manageable;
using model_configs::visible;

// Both limits count bytes, not characters: 100 bytes hold 33 Chinese characters of three bytes
// each in UTF-8.
constexpr std::size_t kMaxName = 100;
constexpr std::size_t kMaxText = 2000;

// Returns an empty string for an absent value, so the result cannot tell absent from empty.
// Callers that need the difference keep their optional and call this only for its exception. A
// value of exactly `max` bytes passes.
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
  for (const auto& m : models) {
    if (m.is_string()) {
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
    // Reached by any element that is neither a string nor an object with a string id: 3, null and
    // {"name":"x"} all end here, and one such element refuses the whole list.
    throw http::bad_request("字段 models 必须是模型名称或带 id 的模型对象的列表");
  }
  // The list is stored as it was sent, so strings and objects stay mixed and further keys of an
  // object are kept.
  return json::serialize(models);
}

// Built-in or custom role names.
std::string checked_roles(const http::Fields& f, db::Database& db) {
  // An absent list becomes "[]", which places no limit on roles.
  auto roles = f.opt_string_list("allowed_roles").value_or(std::vector<std::string>{});
  json::array out;
  for (const auto& r : roles) {
    // Each name is looked up on its own, and the first unknown one refuses the request.
    if (!db.run([&](db::Connection& c) { return perm::role_exists(c, r); }))
      throw http::bad_request("allowed_roles 中的角色无效: " + r);
    out.emplace_back(r);
  }
  return json::serialize(out);
}

// Every field of a create body, checked before anything is written.
model_configs::NewConfig read_new(App& app, const Request& req) {
  const auto f = req.fields();
  model_configs::NewConfig n;
  n.name = checked(f.opt_string("name"), "name", kMaxName);
  if (n.name.empty()) throw http::bad_request("请输入配置名称");
  n.provider = checked(f.opt_string("provider"), "provider", kMaxName);
  if (n.provider.empty()) throw http::bad_request("缺少字段 provider");
  n.api_key = checked(f.opt_string("api_key"), "api_key", kMaxText);
  outbound::require_header_safe("api_key", n.api_key);
  n.base_url = checked_base_url(f);
  const json::array* models = f.opt_array("models");
  // opt_array gives a null pointer when the body has no models, and the stored text is then an
  // empty JSON list.
  n.models = models ? checked_models(*models) : "[]";
  n.default_model = checked(f.opt_string("default_model"), "default_model", kMaxName);
  outbound::require_header_safe("default_model", n.default_model);
  n.tools = f.opt_bool("enable_tools").value_or(true);
  n.thinking = f.opt_bool("enable_thinking").value_or(false);
  n.description = f.opt_string("description");
  // Called only for the length check. The result is dropped so that a missing description stays
  // unset instead of becoming an empty string.
  checked(n.description, "description", kMaxText);
  n.is_public = f.opt_bool("is_public").value_or(false);
  n.is_active = f.opt_bool("is_active").value_or(true);
  n.roles = checked_roles(f, app.db);
  const bool platform = f.opt_bool("is_platform").value_or(false);
  if (platform && !req.auth().can(perm::kModelConfigsPlatform))
    throw http::forbidden("只有管理员可以创建平台模型配置");
  // Leaving the owner unset is what makes this a platform configuration, so the permission check
  // above has to come first.
  if (!platform) n.owner = req.auth().id;
  return n;
}

// Every field of an update body, checked before anything is written.
model_configs::ConfigChanges read_changes(App& app, const Request& req) {
  // An optional left unset marks a field the body did not send, which differs from one sent as an
  // empty string. Name and provider may be missing but not empty.
  const auto f = req.fields();
  model_configs::ConfigChanges ch;
  ch.name = f.opt_string("name");
  if (ch.name && (ch.name->empty() || ch.name->size() > kMaxName))
    throw http::bad_request("配置名称无效");
  ch.provider = f.opt_string("provider");
  if (ch.provider && (ch.provider->empty() || ch.provider->size() > kMaxName))
    throw http::bad_request("提供商无效");
  ch.api_key = f.opt_string("api_key");
  checked(ch.api_key, "api_key", kMaxText);
  outbound::require_header_safe("api_key", ch.api_key);
  // The has() test is needed because checked_base_url returns an empty string for a missing field.
  // Without it, an update that only renames a configuration would also set its base URL to empty.
  if (f.has("base_url")) ch.base_url = checked_base_url(f);
  if (const json::array* m = f.opt_array("models")) ch.models = checked_models(*m);
  ch.default_model = f.opt_string("default_model");
  checked(ch.default_model, "default_model", kMaxName);
  outbound::require_header_safe("default_model", ch.default_model);
  ch.tools = f.opt_bool("enable_tools");
  ch.thinking = f.opt_bool("enable_thinking");
  ch.description = f.opt_string("description");
  checked(ch.description, "description", kMaxText);
  ch.is_public = f.opt_bool("is_public");
  ch.is_active = f.opt_bool("is_active");
  // Guarded for the same reason: a missing field would otherwise come back as "[]" and open a
  // restricted configuration to every role.
  if (f.has("allowed_roles")) ch.roles = checked_roles(f, app.db);
  return ch;
}

Response list(App& app, Request& req) {
  return Response::json(
      app.db.run([&](db::Connection& c) { return model_configs::list_for(c, req.auth()); }));
}

Response create(App& app, Request& req) {
  const auto n = read_new(app, req);
  const auto now = iso_utc(app.clock.now_ms());
  auto created = app.db.transaction([&](db::Connection& c) {
    return visible(c, req.auth(), model_configs::insert_config(c, n, now));
  });
  return Response::json(answer(req.auth(), created), 201);
}

Response update(App& app, Request& req) {
  const auto& user = req.auth();
  std::int64_t id = req.id_param();
  // The body is checked before the record is looked up, so an invalid body is refused as such even
  // when the id does not exist.
  const auto ch = read_changes(app, req);
  auto updated = app.db.transaction([&](db::Connection& c) {
    // Called for its exception, which leaves the transaction before anything is written; its
    // result is not used.
    manageable(c, user, id);
    model_configs::update_config(c, id, ch, iso_utc(app.clock.now_ms()));
    return visible(c, user, id);
  });
  return Response::json(answer(user, updated));
}

Response delete_one(App& app, Request& req) {
  std::int64_t id = req.id_param();
  app.db.transaction([&](db::Connection& c) {
    manageable(c, req.auth(), id);
    model_configs::delete_config(c, id);
  });
  return Response::message("模型配置已删除");
}

// Serves both share and unshare. `is_public` starts as what the route asks for, and only the share
// route reads a body.
Response share(App& app, Request& req, bool is_public) {
  const auto& user = req.auth();
  std::int64_t id = req.id_param();
  if (is_public) {
    // The body carries is_public = true; anything but a JSON object is refused.
    auto f = req.fields();
    // Compares an optional with false, so a missing field does not match: {} still shares, while
    // {"is_public":false} turns the call into an unshare, and the message below follows the final
    // value.
    if (f.opt_bool("is_public") == false) is_public = false;
  }
  auto updated = app.db.transaction([&](db::Connection& c) {
    manageable(c, user, id);
    model_configs::set_public(c, id, is_public, iso_utc(app.clock.now_ms()));
    return visible(c, user, id);
  });
  json::object o = answer(user, updated);
  o["message"] = is_public ? "已共享给其他用户" : "已取消共享";
  return Response::json(o);
}

}  // namespace

void install_model_configs(App& app) {
  // Runs before the routes are added, so the table is ready when the first handler uses it.
  model_configs::migrate(app.db);
  auto& r = app.router;
  const auto read = Access::need(perm::kModelConfigsRead);
  const auto write = Access::need(perm::kModelConfigsWrite);
  // The handlers hold `app` by reference, so it must outlive the router's use of them. Listing
  // needs the read permission and every other route the write one; ownership is checked later, in
  // the handlers.
  r.get("/api/model-configs", read, [&app](Request& req) { return list(app, req); });
  r.post("/api/model-configs", write, [&app](Request& req) { return create(app, req); });
  r.put("/api/model-configs/{id}", write, [&app](Request& req) { return update(app, req); });
  r.del("/api/model-configs/{id}", write, [&app](Request& req) { return delete_one(app, req); });
  r.post("/api/model-share/{id}/share", write,
         [&app](Request& req) { return share(app, req, true); });
  r.post("/api/model-share/{id}/unshare", write,
         [&app](Request& req) { return share(app, req, false); });
}

}  // namespace orvanta
