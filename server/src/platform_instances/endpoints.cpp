#include <boost/asio/post.hpp>

#include "app.h"
#include "gateway/gateway_host.h"
#include "model_configs/model_configs.h"
#include "outbound/headers.h"
#include "permissions/catalogue.h"
#include "platform_instances/listeners.h"
#include "platform_instances/platform_instances.h"
#include "platform_instances/relay.h"
#include "platform_instances/serving.h"
#include "platform_instances/store.h"
#include "probe/tcp_probe.h"
#include "text/fields.h"

namespace orvanta {

namespace json = boost::json;

namespace {

using namespace platform_instances;

struct CreateBody {
  std::string name, provider, base_url, default_model;
  std::optional<std::int64_t> model_config_id;
  json::array models;
};

CreateBody read_create(db::Connection& c, const http::Request& req) {
  const auto f = req.fields();
  CreateBody b;
  b.name = limited_text(f, "name", 100).value_or("");
  if (b.name.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw http::bad_request("请输入实例名称");
  }
  b.provider = limited_text(f, "model_provider", 50).value_or("");
  if (b.provider.empty()) throw http::bad_request("请选择模型提供商");
  if (b.provider == "shared") {
    const auto& obj = f.object();
    const auto* id = obj.if_contains("model_config_id");
    if (id && id->is_string()) {
      try {
        b.model_config_id = std::stoll(std::string(id->get_string()));
      } catch (const std::exception&) {
        throw http::bad_request("共享模型不存在");
      }
    } else {
      b.model_config_id = f.opt_integer("model_config_id");
    }
    if (!b.model_config_id) throw http::bad_request("请选择共享模型");
    // A configuration hidden from the caller answers as one that does not exist.
    const auto config = usable_model_config(c, req.auth(), *b.model_config_id);
    if (!config) throw http::bad_request("共享模型不存在或不可用");
    b.base_url = text::field(*config, "base_url");
    b.default_model = text::field(*config, "default_model");
    if (const auto* models = config->if_contains("models"); models && models->is_array()) {
      for (const auto& m : models->as_array()) {
        if (m.is_string()) b.models.push_back(m);
        if (const auto* o = m.if_object(); o && o->contains("id")) b.models.push_back(o->at("id"));
      }
    }
    return b;
  }
  // The provider key is checked for presence only: the managed instance runs
  // on the platform's own gateway and the key is not kept.
  const auto api_key = limited_text(f, "api_key", 1024).value_or("");
  if (api_key.empty()) throw http::bad_request("请输入 API Key");
  outbound::require_header_safe("api_key", api_key);
  b.base_url = limited_text(f, "base_url", 2048).value_or("");
  outbound::require_header_safe("base_url", b.base_url);
  if (b.base_url.rfind("http://", 0) != 0 && b.base_url.rfind("https://", 0) != 0) {
    throw http::bad_request("Base URL 必须以 http:// 或 https:// 开头");
  }
  for (const auto& m : f.opt_string_list("models").value_or(std::vector<std::string>{})) {
    outbound::require_header_safe("models", m);
    b.models.emplace_back(m);
  }
  b.default_model = limited_text(f, "default_model", 200).value_or("");
  outbound::require_header_safe("default_model", b.default_model);
  return b;
}

}  // namespace

OwnManaged install_platform_instances(App& app, GatewayHost& host) {
  migrate(app.db);

  auto usage = std::make_shared<ListenerBook>(host.gateway());
  keep_usage_saved(app, usage);
  remove_with_accounts(app, host, usage);
  serve_again_on_start(app, host, usage);

  auto& r = app.router;
  using http::Access;
  using http::Request;
  using http::Response;

  r.get("/api/platform-instances", Access::need(perm::kPlatformInstancesRead),
        [&app, &host, usage](Request& req) {
          const auto& user = req.auth();
          json::array out;
          app.db.run([&](db::Connection& c) {
            auto st = c.prepare(std::string(kColumns) + "WHERE ? OR p.owner_id = ? ORDER BY p.id");
            st.bind_all(user.can(perm::kPlatformInstancesAll), user.id);
            while (st.step()) out.push_back(read_managed(st, *usage).record);
          });
          return Response::json(out);
        });

  r.get("/api/platform-instances/port-status", Access::need(perm::kPlatformInstancesRead),
        [&app](Request&) {
          const std::int64_t total = app.options.pool_last - app.options.pool_first + 1;
          const auto used = app.db.run([&](db::Connection& c) {
            auto st = c.prepare(
                "SELECT DISTINCT port FROM platform_instances WHERE port BETWEEN ? AND ? ORDER BY "
                "port");
            st.bind_all(static_cast<std::int64_t>(app.options.pool_first),
                        static_cast<std::int64_t>(app.options.pool_last));
            json::array ports;
            while (st.step()) ports.push_back(st.int64(0));
            return ports;
          });
          const auto allocated = static_cast<std::int64_t>(used.size());
          return Response::json(json::object{
              {"total", total},
              {"available", total - allocated},
              {"allocated", allocated},
              {"used_ports", used},
              {"port_range", json::array{app.options.pool_first, app.options.pool_last}}});
        });

  r.post("/api/platform-instances", Access::need(perm::kPlatformInstancesWrite),
         [&app, &host, usage](Request& req) {
           const auto token = random_token();
           const auto now = iso_utc(app.clock.now_ms());
           const auto [id, port] = app.db.transaction([&](db::Connection& c) {
             const auto b = read_create(c, req);
             check_quota(c, req.auth().id, app.options.instance_quota);
             const auto port = free_port(c, app.options);
             if (!port) throw http::conflict("端口池已满，暂时无法创建新的平台实例");
             c.execute(
                 "INSERT INTO platform_instances (owner_id, name, model_provider, model_config_id, "
                 "base_url, models, default_model, port, token, status, created_at, updated_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'creating', ?, ?)",
                 req.auth().id, b.name, b.provider, b.model_config_id, b.base_url,
                 json::serialize(b.models), b.default_model, static_cast<std::int64_t>(*port),
                 token, now, now);
             return std::pair{c.last_insert_id(), *port};
           });
           boost::asio::post(app.io(), [&app, &host, usage, id, port, token] {
             bring_up(app, host, *usage, id, port, token);
           });
           req.params["id"] = std::to_string(id);
           auto record = visible(app, *usage, req).record;
           record["message"] = "平台实例创建中";
           return Response::json(record, 201);
         });

  r.get("/api/platform-instances/{id}", Access::need(perm::kPlatformInstancesRead),
        [&app, &host, usage](Request& req) {
          return Response::json(visible(app, *usage, req).record);
        });

  r.put("/api/platform-instances/{id}", Access::need(perm::kPlatformInstancesWrite),
        [&app, &host, usage](Request& req) {
          const auto m = visible(app, *usage, req);
          const auto f = req.fields();
          const auto name = limited_text(f, "name", 100);
          if (name && name->find_first_not_of(" \t\r\n") == std::string::npos) {
            throw http::bad_request("请输入实例名称");
          }
          const auto default_model = limited_text(f, "default_model", 200);
          outbound::require_header_safe("default_model", default_model);
          const auto models = f.opt_string_list("models");
          for (const auto& model : models.value_or(std::vector<std::string>{})) {
            outbound::require_header_safe("models", model);
          }
          const auto now = iso_utc(app.clock.now_ms());
          app.db.transaction([&](db::Connection& c) {
            if (name) c.execute("UPDATE platform_instances SET name = ? WHERE id = ?", *name, m.id);
            if (default_model) {
              c.execute("UPDATE platform_instances SET default_model = ? WHERE id = ?",
                        *default_model, m.id);
            }
            if (models) {
              json::array list(models->begin(), models->end());
              c.execute("UPDATE platform_instances SET models = ? WHERE id = ?",
                        json::serialize(list), m.id);
            }
            c.execute("UPDATE platform_instances SET updated_at = ? WHERE id = ?", now, m.id);
          });
          return Response::json(visible(app, *usage, req).record);
        });

  r.del("/api/platform-instances/{id}", Access::need(perm::kPlatformInstancesWrite),
        [&app, &host, usage](Request& req) {
          const auto m = visible(app, *usage, req);
          host.release(m.port);
          usage->forget(m.port);
          usage->clear_failure(m.id);
          app.db.run([&](db::Connection& c) {
            c.execute("DELETE FROM platform_instances WHERE id = ?", m.id);
          });
          return Response::message("平台实例已删除");
        });

  r.post("/api/platform-instances/{id}/stop", Access::need(perm::kPlatformInstancesWrite),
         [&app, &host, usage](Request& req) {
           const auto m = visible(app, *usage, req);
           if (m.status != "running" ||
               !usage->stop(app.db, m.id, m.port, iso_utc(app.clock.now_ms()))) {
             throw http::conflict("实例当前不在运行，无需停止");
           }
           host.release(m.port);
           usage->forget(m.port);
           return Response::message("实例已停止");
         });

  r.post_async(
      "/api/platform-instances/{id}/start", Access::need(perm::kPlatformInstancesWrite),
      [&app, &host, usage](Request& req, http::Responder res) {
        const auto m = visible(app, *usage, req);
        if (m.status == "running" && host.serving(m.port)) {
          throw http::conflict("实例已在运行");
        }
        if (m.status == "creating") throw http::conflict("实例正在创建中，请稍后再试");
        bring_up(app, host, *usage, m.id, m.port, m.token, [&app, usage, res] {
          res.answer([&] {
            const auto after = visible(app, *usage, res.request());
            if (after.status != "running") {
              throw http::HttpError(
                  503, "启动失败：" + std::string(after.record.at("error_message").as_string()));
            }
            return Response::message("实例已启动");
          });
        });
      });

  r.get_async("/api/platform-instances/{id}/health", Access::need(perm::kPlatformInstancesRead),
              [&app, &host, usage](Request& req, http::Responder res) {
                const auto m = visible(app, *usage, req);
                std::vector<probe::ProbeTarget> targets;
                if (m.status == "running") targets.push_back({"127.0.0.1", m.port});
                probe::probe_all_async(
                    app.io().get_executor(), std::move(targets), probe::kConnectLimit, 1,
                    [res, id = m.id, status = m.status](std::vector<probe::ProbeResult> outcome) {
                      const bool healthy = !outcome.empty() && outcome.front().reachable;
                      res.send(Response::json(
                          json::object{{"id", id}, {"status", status}, {"healthy", healthy}}));
                    });
              });

  // Calls relayed to the instance (platform_instances/relay.h).
  auto relay = [&app, &host, usage](Request& req, http::Responder res, const std::string& method,
                                    const std::string& target) {
    const auto m = visible(app, *usage, req);
    if (m.status != "running") throw http::conflict("实例当前不在运行");
    if (method == "POST") req.fields();  // 400 unless the body is a JSON object
    probe::InstanceAddress address;
    address.host = "127.0.0.1";
    address.port = m.port;
    address.token = m.token;
    relay_to_instance(app, res, address, method, target, req.body);
  };
  r.get_async("/api/platform-instances/{id}/v1/models", Access::need(perm::kPlatformInstancesRead),
              [relay](Request& req, http::Responder res) { relay(req, res, "GET", "/v1/models"); });
  r.post_async("/api/platform-instances/{id}/v1/chat/completions",
               Access::need(perm::kPlatformInstancesWrite),
               [relay](Request& req, http::Responder res) {
                 relay(req, res, "POST", "/v1/chat/completions");
               });

  return [&app, usage](std::int64_t owner) {
    json::array out;
    app.db.run([&](db::Connection& c) {
      auto st = c.prepare(std::string(kColumns) + "WHERE p.owner_id = ? ORDER BY p.id");
      st.bind_all(owner);
      while (st.step()) out.push_back(read_managed(st, *usage).record);
    });
    return out;
  };
}

}  // namespace orvanta
