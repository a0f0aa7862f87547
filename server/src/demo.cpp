/*
 * Starts the demo gateway and keeps a set of demo records in the database pointing at it. The
 * table demo_state maps a seed key to the id it created, and that is how a later start tells a
 * record to create from one to refresh and one the user deleted. A start runs in a fixed order:
 * the table, the stored token, the listener, and then the seed, which needs the port the listener
 * got. The seed runs in one transaction, so a failure leaves none of its records half made.
 */
#include "demo.h"

#include <boost/json.hpp>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "app.h"
#include "demo_route_records.h"
#include "gateway/gateway_host.h"

namespace orvanta {

namespace json = boost::json;

namespace {

// One demo instance and the group member that speaks for it. The key is the row's name in
// demo_state, so changing it makes the next start create a second instance. The tasks are JSON
// text, stored as they stand.
struct SeedInstance {
  const char* key;
  const char* name;
  const char* group;
  const char* role_key;
  const char* role_name;
  const char* icon;
  const char* tasks;
};

constexpr SeedInstance kSeedInstances[] = {
    {"instance.product", "产品经理助手", "主控制", "product", "产品经理", "📋",
     R"(["需求分析","产品规划"])"},
    {"instance.architect", "架构师助手", "开发环境", "architect", "架构师", "🏗️",
     R"(["技术方案","架构评审"])"},
    {"instance.developer", "开发工程师助手", "开发环境", "backend", "开发工程师", "💻",
     R"(["编码实现","代码评审"])"},
    {"instance.tester", "测试工程师助手", "测试环境", "tester", "测试工程师", "🧪",
     R"(["测试计划","缺陷验证"])"},
};

std::optional<std::string> state(db::Connection& c, const std::string& key) {
  auto st = c.prepare("SELECT value FROM demo_state WHERE key = ?");
  st.bind_all(key);
  if (st.step()) return st.text(0);
  return std::nullopt;
}

// Inserts or overwrites, so a key can be set again without a uniqueness error.
void set_state(db::Connection& c, const std::string& key, const std::string& value) {
  c.execute(
      "INSERT INTO demo_state (key, value) VALUES (?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

// The id a seed key created earlier, when that record still exists; nothing
// when it was never created; 0 when the user deleted it since.
std::optional<std::int64_t> seeded(db::Connection& c, const std::string& key,
                                   const char* exists_sql) {
  // Three outcomes from two lookups: no stored key gives nullopt, a stored id whose row is found
  // gives that id, and a stored id without a row gives 0. Callers must test for 0 before they use
  // the value as an id.
  auto id_text = state(c, key);
  if (!id_text) return std::nullopt;
  const std::int64_t id = std::stoll(*id_text);
  auto st = c.prepare(exists_sql);
  st.bind_all(id);
  return st.step() ? id : 0;
}

// The values shared by the records of one start, read once so that they carry the same time, port
// and token.
struct SeedTarget {
  std::int64_t owner;
  std::string now;       // ISO time of the records created now
  std::string base_url;  // the demo gateway's OpenAI-compatible address
  std::uint16_t port;
  std::string token;
};

// The two demo model configurations (the owner's own and a shared one), pointed at the gateway
// as it listens now. Returns the owner's own one, unless the user deleted it.
std::optional<std::int64_t> seed_model_configs(db::Connection& c, const SeedTarget& t) {
  std::optional<std::int64_t> own_config;
  struct SeedConfig {
    const char* key;
    const char* name;
    bool platform;
  };
  const SeedConfig configs[] = {{"model_config.own", "演示网关模型", false},
                                {"model_config.platform", "平台演示模型", true}};
  for (const auto& m : configs) {
    auto id = seeded(c, m.key, "SELECT 1 FROM model_configs WHERE id = ?");
    // The user deleted this one. Skipping it also leaves own_config empty when it was the owner's
    // own, and instances created later are then bound to no configuration.
    if (id && *id == 0) continue;
    if (id) {
      // Only the address and the key are refreshed, as the port may differ after a restart; a name
      // or model the user edited stays.
      c.execute("UPDATE model_configs SET base_url = ?, api_key = ? WHERE id = ?", t.base_url,
                t.token, *id);
      if (!m.platform) own_config = *id;
      continue;
    }
    // The platform configuration is stored with a NULL user_id, the other one under the owner.
    const std::optional<std::int64_t> user =
        m.platform ? std::nullopt : std::optional<std::int64_t>(t.owner);
    c.execute(
        "INSERT INTO model_configs (user_id, name, provider, api_key, base_url, models, "
        "default_model, enable_tools, enable_thinking, description, is_active, is_public, "
        "allowed_roles, created_at, updated_at) VALUES (?, ?, 'openai', ?, ?, "
        "'[{\"id\":\"orvanta-demo\",\"name\":\"orvanta-demo\"},"
        "{\"id\":\"orvanta-demo-fast\",\"name\":\"orvanta-demo-fast\"}]', "
        "'orvanta-demo', 1, 0, '本机演示网关提供的脚本化模型', 1, ?, '[]', ?, ?)",
        user, m.name, t.token, t.base_url, m.platform, t.now, t.now);
    set_state(c, m.key, std::to_string(c.last_insert_id()));
    if (!m.platform) own_config = c.last_insert_id();
  }
  return own_config;
}

// The member entry kept in the group's JSON. Its id derives from the seed key, as in
// "instance.product-member", and the instance id is written as a string.
json::object seed_member(const SeedInstance& s, std::int64_t instance_id) {
  return json::object{{"id", std::string(s.key) + "-member"},
                      {"instance_id", std::to_string(instance_id)},
                      {"role", s.role_key},
                      {"roleName", s.role_name},
                      {"roleIcon", s.icon},
                      {"name", s.role_name},
                      {"nickname", s.name},
                      {"is_active", true},
                      {"instanceName", s.name},
                      {"system_prompt", std::string("你是团队中的") + s.role_name + "，请从" +
                                            s.role_name + "的角度回答问题。"}};
}

// The demo instances on the gateway (bound to `own_config` when there is one); answers the
// demo group's members, one per instance the user still has.
json::array seed_instances(db::Connection& c, const SeedTarget& t,
                           std::optional<std::int64_t> own_config) {
  json::array members;
  for (const auto& s : kSeedInstances) {
    auto id = seeded(c, s.key, "SELECT 1 FROM instances WHERE id = ?");
    if (id && *id == 0) continue;
    if (id) {
      c.execute("UPDATE instances SET host = '127.0.0.1', port = ?, token = ? WHERE id = ?", t.port,
                t.token, *id);
    } else {
      // The binding is stored in two forms: for id 7, the list column gets "[7]" and the single
      // column "7"; without a configuration they get "[]" and NULL.
      const auto bound = own_config ? std::optional(std::to_string(*own_config)) : std::nullopt;
      c.execute(
          "INSERT INTO instances (owner_id, name, host, port, token, connection_mode, "
          "group_name, tasks, resource, model_config_ids, bound_model_config_id, status, "
          "created_at, updated_at) VALUES (?, ?, '127.0.0.1', ?, ?, 'host-port', ?, ?, "
          "'演示网关', ?, ?, 'offline', ?, ?)",
          t.owner, s.name, t.port, t.token, s.group, s.tasks,
          bound ? "[" + *bound + "]" : std::string("[]"), bound, t.now, t.now);
      // Read before set_state, whose own insert would change last_insert_id.
      id = c.last_insert_id();
      set_state(c, s.key, std::to_string(*id));
    }
    members.push_back(seed_member(s, *id));
  }
  return members;
}

void seed(App& app, std::uint16_t port, const std::string& token) {
  const SeedTarget t{app.super_admin_id(), iso_utc(app.clock.now_ms()),
                     "http://127.0.0.1:" + std::to_string(port) + "/v1", port, token};
  // Everything inside works on c: another call on app.db from here would lock its non-recursive
  // mutex a second time.
  app.db.transaction([&](db::Connection& c) {
    // The configurations are seeded first, as the argument, because new instances refer to one of
    // them.
    const auto members = seed_instances(c, t, seed_model_configs(c, t));
    // Only the key is checked, not the row, so a group the user deleted is not made again. The
    // members are written at creation alone; later starts leave the stored list untouched.
    if (!state(c, "group.demo")) {
      c.execute(
          "INSERT INTO groups (owner_id, name, description, members, tasks, status, chat_mode, "
          "created_at, updated_at) VALUES (?, '演示协作群', '由演示网关上的四个角色组成的协作群', "
          "?, '[]', 'active', 'turn-based', ?, ?)",
          t.owner, json::serialize(members), t.now, t.now);
      set_state(c, "group.demo", std::to_string(c.last_insert_id()));
    }
    if (!state(c, "route_records.demo")) {
      // The key is present by now, from an earlier start or from the block above, so the optional
      // holds a value.
      const auto group = std::stoll(*state(c, "group.demo"));
      seed_route_records(c, t.owner, group, app.clock.now_ms());
      set_state(c, "route_records.demo", "1");
    }
  });
}

}  // namespace

void install_demo(App& app, GatewayHost& host) {
  app.db.migrate("demo.1", {"CREATE TABLE demo_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)"});
  // Pacing and test controls are applied before the demo option is looked at, so they take effect
  // without the demo seed too.
  host.gateway().set_stream_interval(
      std::chrono::milliseconds(app.options.gateway_stream_interval_ms));
  if (app.options.gateway_test_controls) host.gateway().enable_test_controls();
  if (!app.options.demo) return;
  // The token is made once and reused, so records seeded by an earlier start still match after a
  // restart. This transaction must end before seed opens its own.
  auto token = app.db.transaction([&](db::Connection& c) {
    if (auto existing = state(c, "gateway.token")) return *existing;
    auto fresh = random_token();
    set_state(c, "gateway.token", fresh);
    return fresh;
  });
  // The gateway listens on loopback only, whatever host was asked for.
  if (!probe::is_loopback_host(app.options.gateway_host)) {
    std::cerr << "orvanta-platform: the demo gateway listens on 127.0.0.1 only" << std::endl;
  }
  // The seed uses the port returned here rather than the one in the options.
  const auto port = host.serve(app.options.gateway_port, token);
  seed(app, port, token);
  std::cout << "demo gateway listening on http://127.0.0.1:" << port << std::endl;
}

}  // namespace orvanta
